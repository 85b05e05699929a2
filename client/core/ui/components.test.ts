import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { defineComponent, h, nextTick, reactive } from 'vue';
import Modal from './Modal.vue';
import DataTable from './DataTable.vue';
import FormFields from './FormFields.vue';
import Pager from './Pager.vue';
import ToastHost from './ToastHost.vue';
import AskHost from './AskHost.vue';
import { askConfirm, askText, openQuestion } from './ask';
import { showToast, toasts, TOAST_MS } from './toast';
import type { Column, FieldDef } from './types';

describe('Modal', () => {
  it('closes on a click on the dimmed page, not inside the card, nor after a drag out of the card', async () => {
    const w = mount(Modal, { props: { open: true, title: '编辑' }, slots: { default: '<input class="inner" />' } });
    const mask = w.find('.qvo-modal-mask');
    await w.find('.inner').trigger('mousedown');
    await w.find('.inner').trigger('click');
    // released over the mask after pressing inside: the click lands on the mask, but must not close
    await mask.trigger('click');
    expect(w.emitted('close')).toBeUndefined();
    await mask.trigger('mousedown');
    await mask.trigger('click');
    expect(w.emitted('close')).toHaveLength(1);
  });

  it('closes on Esc while open, and only then', async () => {
    const w = mount(Modal, { props: { open: false, title: '小结' }, slots: { default: 'x' } });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(w.emitted('close')).toBeUndefined();
    await w.setProps({ open: true });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    const closes = w.emitted('close')!;
    expect(closes).toHaveLength(1);
    w.unmount();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(closes).toHaveLength(1);
  });

  it('renders nothing while closed', () => {
    const w = mount(Modal, { props: { open: false }, slots: { default: 'x' } });
    expect(w.find('.qvo-modal-mask').exists()).toBe(false);
  });
});

describe('AskHost', () => {
  it.each([
    ['a confirm accepted', () => askConfirm('确认强制接管该会话？'), '确定', undefined, true],
    ['a confirm cancelled', () => askConfirm('确认强制接管该会话？'), '取消', undefined, false],
    ['a prompt answered with the edited text', () => askText('请输入消息：', '您好'), '确定', '您好，在吗', '您好，在吗'],
    ['a prompt cancelled', () => askText('请输入消息：', '您好'), '取消', '改了', null],
  ] as const)('%s', async (_name, ask, button, typed, expected) => {
    const w = mount(AskHost, { attachTo: document.body });
    const answer = ask();
    await nextTick();
    if (typed !== undefined) {
      expect((document.querySelector('textarea') as HTMLTextAreaElement).value).toBe('您好');
      const area = w.find('textarea');
      await area.setValue(typed);
    }
    const target = w.findAll('button').find((b) => b.text() === button)!;
    await target.trigger('click');
    expect(await answer).toBe(expected);
    await nextTick();
    expect(w.find('.qvo-modal-mask').exists()).toBe(false);
    w.unmount();
  });

  it('a second question answers the first as refused', async () => {
    const first = askConfirm('一');
    const second = askConfirm('二');
    expect(await first).toBe(false);
    openQuestion().value?.answer(true);
    expect(await second).toBe(true);
  });
});

describe('DataTable', () => {
  interface Row { id: number; name: string; mobile: string }
  // mount() loses the component's type parameter, so the fixture is typed against `object`
  const key = (r: object) => (r as Row).id;
  const columns: Column<object>[] = [
    { key: 'name', label: '名称' },
    { key: 'mobile', label: '手机号' },
    { key: 'ops', label: '操作' },
  ];

  it('renders text cells (with "-" for empty) and lets a cell slot replace a column', () => {
    const w = mount(DataTable, {
      props: { columns, rows: [{ id: 1, name: '<b>小王</b>', mobile: '' }], rowKey: key },
      slots: { 'cell-ops': (p: { row: object }) => h('button', `编辑${key(p.row)}`) },
    });
    const cells = w.findAll('tbody td').map((c) => c.text());
    expect(cells).toEqual(['<b>小王</b>', '-', '编辑1']);
    expect(w.find('tbody b').exists()).toBe(false); // text, never markup
  });

  it('shows the empty text when there are no rows', () => {
    const w = mount(DataTable, { props: { columns, rows: [], rowKey: key, emptyText: '暂无座席' } });
    expect(w.find('tbody').text()).toBe('暂无座席');
  });
});

describe('FormFields', () => {
  it('binds text, select and checkbox fields to the model and submits on Enter', async () => {
    const fields: FieldDef[] = [
      { key: 'name', label: '名称', required: true },
      { key: 'leader_id', label: '组长', type: 'select', options: [{ value: null, label: '不设组长' }, { value: 7, label: '小王' }] },
      { key: 'active', label: '启用', type: 'checkbox' },
    ];
    const model = reactive<Record<string, unknown>>({ name: '', leader_id: null, active: false });
    const Host = defineComponent(() => () => h(FormFields, { fields, modelValue: model, onSubmit: () => submitted++ }));
    let submitted = 0;
    const w = mount(Host);
    await w.find('input[type=text]').setValue('售后组');
    await w.find('select').setValue('小王');
    await w.find('input[type=checkbox]').setValue(true);
    await w.find('input[type=text]').trigger('keydown', { key: 'Enter' });
    expect({ ...model }).toEqual({ name: '售后组', leader_id: 7, active: true });
    expect(submitted).toBe(1);
    expect(w.find('.qvo-required').text()).toBe('*');
  });
});

describe('Pager', () => {
  it('moves within 1..pages and disables the ends', async () => {
    const w = mount(Pager, { props: { page: 1, pageSize: 20, total: 41 } });
    expect(w.text()).toContain('1 / 3');
    const [prev, next] = w.findAll('button');
    expect(prev.attributes('disabled')).toBeDefined();
    await next.trigger('click');
    expect(w.emitted('update:page')).toEqual([[2]]);
  });
});

describe('toasts', () => {
  afterEach(() => vi.useRealTimers());

  it(`stay ${TOAST_MS} ms`, async () => {
    vi.useFakeTimers();
    const w = mount(ToastHost);
    showToast('密码修改成功，请使用新密码重新登录');
    await nextTick();
    expect(w.text()).toContain('密码修改成功');
    vi.advanceTimersByTime(TOAST_MS - 1);
    await nextTick();
    expect(toasts().value).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await nextTick();
    expect(w.text()).toBe('');
  });
});
