import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import UploadImage from './UploadImage.vue';
import { driveKit } from '../core/ui/testing';

// Replaces the network under the Service client: records what was sent and answers like the service.
function stubFetch(answer: (body: FormData) => Response) {
  const sent: { url: string; body: FormData }[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    sent.push({ url, body: init.body as FormData });
    return answer(init.body as FormData);
  });
  return sent;
}

function pick(w: ReturnType<typeof mount>, file: File) {
  const input = w.find('input[type=file]');
  Object.defineProperty(input.element, 'files', { value: [file], configurable: true });
  return input.trigger('change');
}

afterEach(() => vi.unstubAllGlobals());

describe('UploadImage', () => {
  it.each([
    ['a file that is not an image', new File(['x'], 'a.txt', { type: 'text/plain' }), '请选择图片文件'],
    ['a 6 MB image', new File([new Uint8Array(6 * 1024 * 1024)], 'big.png', { type: 'image/png' }), '图片不能超过 5MB'],
  ])('refuses %s before any request', async (_n, file, message) => {
    const kit = driveKit();
    const sent = stubFetch(() => new Response('{}'));
    const w = mount(UploadImage, { props: { modelValue: '' } });
    await pick(w, file);
    await flushPromises();
    expect(kit.errors).toEqual([message]);
    expect(kit.browserDialogs).toEqual([]);
    expect(sent).toHaveLength(0);
    expect(w.emitted('update:modelValue')).toBeUndefined();
  });

  it('uploads to the folder, takes the answered address and clears the picker', async () => {
    const kit = driveKit();
    const sent = stubFetch(() => new Response(JSON.stringify({ url: '/api/files/avatar/x.png' }), { status: 200 }));
    const w = mount(UploadImage, { props: { modelValue: '', folder: 'avatar' } });
    await pick(w, new File([new Uint8Array(5 * 1024 * 1024)], 'ok.png', { type: 'image/png' }));
    await flushPromises();
    expect(sent[0].url).toBe('/api/upload?folder=avatar');
    expect((sent[0].body.get('file') as File).name).toBe('ok.png');
    expect(w.emitted('update:modelValue')).toEqual([['/api/files/avatar/x.png']]);
    expect((w.find('input[type=file]').element as HTMLInputElement).value).toBe('');
    expect(kit.toasts).toEqual([]);
  });

  it('shows the service message as an error toast on failure and keeps the value', async () => {
    const kit = driveKit();
    stubFetch(() => new Response(JSON.stringify({ detail: '仅支持 PNG、JPEG、GIF、WEBP 图片' }), { status: 400 }));
    const w = mount(UploadImage, { props: { modelValue: '/old.png' } });
    await pick(w, new File(['GIF89a'], 'x.png', { type: 'image/png' }));
    await flushPromises();
    expect(kit.errors).toEqual(['仅支持 PNG、JPEG、GIF、WEBP 图片']);
    expect(kit.browserDialogs).toEqual([]);
    expect(w.emitted('update:modelValue')).toBeUndefined();
    expect(w.find('img').attributes('src')).toBe('/old.png');
  });

  it('"移除" only with a value, and it empties the value', async () => {
    const w = mount(UploadImage, { props: { modelValue: '' } });
    expect(w.text()).not.toContain('移除');
    await w.setProps({ modelValue: '/a.png' });
    await w.findAll('button').find((b) => b.text() === '移除')!.trigger('click');
    expect(w.emitted('update:modelValue')).toEqual([['']]);
  });
});
