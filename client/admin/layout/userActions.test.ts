import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { AskHost } from '../../core/ui';
import { driveKit } from '../../core/ui/testing';
import { CLEAR_CACHE_QUESTION, clearCache } from './userActions';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
  document.body.innerHTML = '';
});

describe('clearing the cache', () => {
  it('asks in the kit dialog; "取消" keeps everything, "确定" clears all but the session and reloads', async () => {
    const kit = driveKit({ byHand: true });
    const reload = vi.fn();
    vi.spyOn(window, 'location', 'get').mockReturnValue({ ...window.location, reload } as Location);
    localStorage.setItem('qvo_token', 't');
    localStorage.setItem('qvo_page_cache', 'x');
    const host = mount(AskHost, { attachTo: document.body });
    const click = async (label: string) => {
      await host.findAll('button').find((b) => b.text() === label)!.trigger('click');
      await flushPromises();
    };

    const refused = clearCache();
    await flushPromises();
    expect(host.find('.qvo-ask-text').text()).toBe(CLEAR_CACHE_QUESTION);
    await click('取消');
    expect(await refused).toBe(false);
    expect(localStorage.getItem('qvo_page_cache')).toBe('x');
    expect(reload).not.toHaveBeenCalled();

    const agreed = clearCache();
    await flushPromises();
    await click('确定');
    expect(await agreed).toBe(true);
    expect(localStorage.getItem('qvo_page_cache')).toBeNull();
    expect(localStorage.getItem('qvo_token')).toBe('t');
    expect(reload).toHaveBeenCalledTimes(1);
    expect(kit.confirms).toEqual([CLEAR_CACHE_QUESTION, CLEAR_CACHE_QUESTION]);
    expect(kit.browserDialogs).toEqual([]);
    host.unmount();
  });
});
