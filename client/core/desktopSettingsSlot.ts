// One import point for the desktop settings gear placed on the sign-in cards, the admin top bar and the workbench.
export { default as DesktopSettings } from './DesktopSettings.vue';
