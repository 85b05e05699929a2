import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, UPLOAD_TIMEOUT_MS } from '../core/api';
import { uploadFile } from './api';

afterEach(() => vi.restoreAllMocks());

describe('visitor uploads', () => {
  it('take the long upload time-out (50 MB cannot pass in 15 s) and report progress', async () => {
    const post = vi.spyOn(api, 'post').mockResolvedValue({ media_type: 'image', url: '/api/uploads/a.png' });
    const progress: number[] = [];
    await uploadFile(new File(['x'], 'a.png', { type: 'image/png' }), (f) => progress.push(f), 'conv-1');
    const [path, body, options] = post.mock.calls[0];
    expect(path).toBe('/chat/upload');
    expect((body as FormData).get('file')).toBeInstanceOf(File);
    expect((body as FormData).get('session_id')).toBe('conv-1');
    expect(options?.timeout).toBe(UPLOAD_TIMEOUT_MS);
    expect(UPLOAD_TIMEOUT_MS).toBeGreaterThanOrEqual(120_000);
    options?.onUploadProgress?.(0.5);
    expect(progress).toEqual([0.5]);
  });
});
