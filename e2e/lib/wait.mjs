// Polling for conditions that no event announces.

/** Calls `check` every 150 ms until it answers something truthy (which it answers), or fails after `timeout`. */
export async function until(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}
