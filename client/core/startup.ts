// Client-wide services the frame starts once the desktop set-up is done.
const updateModules = import.meta.glob<{ startUpdateScheduler?: () => void }>('./updates/index.ts');

export function startFrameServices(): void {
  const load = updateModules['./updates/index.ts'];
  if (!load) return;
  void load().then((m) => m.startUpdateScheduler?.());
}
