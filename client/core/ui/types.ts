// Shared shapes of the admin kit: table columns, form fields and select options are plain data so that a
// page declares them once and the generic components render them.

/** One column of a DataTable. `value` formats the cell as text; a page that needs markup instead provides
 *  a slot named `cell-{key}`, which then wins over `value`. */
export interface Column<T> {
  key: string;
  label: string;
  width?: string;
  align?: 'left' | 'center' | 'right';
  /** Cell text. Defaults to `row[key]`; null, undefined and '' show `empty` of the table ("-"). */
  value?: (row: T) => string | number | null | undefined;
  /** Tooltip of the cell. */
  title?: (row: T) => string | undefined;
  /** Extra class of the cell (e.g. 'bold'). */
  cellClass?: string;
}

export interface Option {
  value: string | number | null;
  label: string;
  disabled?: boolean;
}

export type FieldType = 'text' | 'password' | 'textarea' | 'select' | 'checkbox' | 'number' | 'email' | 'tel';

/** One input of a FormFields block, bound to `model[key]`. */
export interface FieldDef {
  key: string;
  label?: string;
  type?: FieldType;
  placeholder?: string;
  maxlength?: number;
  rows?: number;
  options?: Option[];
  disabled?: boolean;
  /** Tooltip of the input. */
  title?: string;
  /** Shows a red "*" after the label. */
  required?: boolean;
  /** Small note under the input. */
  hint?: string;
  /** Hide the field without removing it from the list. */
  hidden?: boolean;
}

/** A page of records as the CRUD composable keeps it. */
export interface PageOf<T> {
  items: T[];
  total: number;
}
