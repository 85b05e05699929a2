import { describe, expect, it } from 'vitest';
import { mediaUrl } from './mediaUrl';

describe('mediaUrl', () => {
  it.each([
    ['a service path in a browser stays on the page origin', '/api/uploads/avatar/a.png', '', '/api/uploads/avatar/a.png'],
    ['a service path inside the host goes to the service', '/api/uploads/a.png', 'http://192.168.1.20:8000', 'http://192.168.1.20:8000/api/uploads/a.png'],
    ['a trailing slash of the address is not doubled', '/api/uploads/a.png', 'http://svc.example:8000/', 'http://svc.example:8000/api/uploads/a.png'],
    ['a web address is kept', 'https://cdn.example.com/x.png', 'http://svc:8000', 'https://cdn.example.com/x.png'],
    ['blanks around the address are dropped', '  /api/uploads/b.png ', 'http://svc:8000', 'http://svc:8000/api/uploads/b.png'],
    ['a script address is refused', 'javascript:alert(1)', '', ''],
    ['a protocol-relative address is refused', '//evil.example/x.png', 'http://svc:8000', ''],
    ['a backslash address is refused', '/\\evil.example/x.png', 'http://svc:8000', ''],
    ['a data address is refused', 'data:image/png;base64,AAAA', '', ''],
    ['empty stays empty', '', 'http://svc:8000', ''],
    ['missing stays empty', undefined, 'http://svc:8000', ''],
  ])('%s', (_name, url, base, expected) => {
    expect(mediaUrl(url, base)).toBe(expected);
  });
});
