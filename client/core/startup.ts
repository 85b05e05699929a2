import { startUpdateScheduler } from './updates';

/** Client-wide services the frame starts once the desktop set-up is done. */
export function startFrameServices(): void {
  startUpdateScheduler();
}
