// Inside the desktop host the pages come from the host's own scheme, so every picture the service stores
// must be loaded from the service address: the admin uploader, the workbench and the chat page alike.
import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';

vi.mock('./flags', async (original) => ({ ...(await original<typeof import('./flags')>()), serviceAddress: 'http://192.168.1.20:8000' }));

const UPLOAD = '/api/uploads/1/avatar/a.png';
const RESOLVED = `http://192.168.1.20:8000${UPLOAD}`;

describe('service-relative pictures inside the desktop host', () => {
  it.each([
    ['admin uploader (agent avatars)', async () => mount((await import('../admin/UploadImage.vue')).default, { props: { modelValue: UPLOAD } })],
    [
      'workbench message',
      async () =>
        mount((await import('../agent/components/MessageItem.vue')).default, {
          props: { message: { sender: 'customer', media_type: 'image', media_url: UPLOAD }, showAgentName: false },
        }),
    ],
    [
      'chat page message',
      async () =>
        mount((await import('../visitor/components/MessageItem.vue')).default, {
          props: {
            message: { key: 1, sender: 'agent', content: '', time: '10:00', media_type: 'image', media_url: UPLOAD, file_name: 'a.png' },
            sendingText: '',
            failedText: '',
            retryText: '',
          },
        }),
    ],
  ])('%s loads the picture from the service', async (_name, mountIt) => {
    const w = await mountIt();
    expect(w.find('img').attributes('src')).toBe(RESOLVED);
  });
});
