/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
interface ImportMetaEnv {
  /** Default service address of a desktop build (the host loads the client from its own scheme). */
  readonly VITE_QVO_DEFAULT_API?: string;
  /** Product web-site address. */
  readonly VITE_QVO_HOME_URL?: string;
}
