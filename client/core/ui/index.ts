// The admin kit: import everything a list page needs from here (this also loads the kit's style sheet).
import './kit.css';

export { default as Modal } from './Modal.vue';
export { default as DataTable } from './DataTable.vue';
export { default as FormFields } from './FormFields.vue';
export { default as Pager } from './Pager.vue';
export { default as ToastHost } from './ToastHost.vue';
export { default as AskHost } from './AskHost.vue';
export { askConfirm, askText } from './ask';
export { showToast, dismissToast, toasts, TOAST_MS } from './toast';
export { confirmAndAct } from './confirmAct';
export { useCrud } from './useCrud';
export { errorMessage, failureText } from './errors';
export type { Column, FieldDef, FieldType, Option, PageOf } from './types';
export type { Crud, CrudOptions, CrudQuery } from './useCrud';
export type { ConfirmActOptions } from './confirmAct';
export { default as ConfirmDialog } from './ConfirmDialog.vue';
export { useConfirm } from './useConfirm';
export type { ConfirmState } from './useConfirm';
