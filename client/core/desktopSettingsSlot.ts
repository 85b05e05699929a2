import type { Component } from 'vue';
import EmptyView from './EmptyView.vue';

// The settings panel is part of desktop builds; resolve it once so sign-in pages can place it.
const found = import.meta.glob<{ default: Component }>('./DesktopSettings.vue', { eager: true });
export const DesktopSettings: Component = found['./DesktopSettings.vue']?.default ?? EmptyView;
