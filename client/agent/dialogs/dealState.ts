import { ref } from 'vue';
import type { DealStats } from './dialogApi';

/** The last loaded figures of the agent's deals (the tool button is highlighted while some expire soon). */
export const dealStats = ref<DealStats | null>(null);

/** The deal an opened notice is about: the deals dialog marks it and scrolls to it. */
export const focusedDeal = ref<number | null>(null);
