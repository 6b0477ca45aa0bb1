// Runs `work` once, just after the next frame has been painted. A page that is
// not being drawn (a hidden or minimised window gets no animation frames) runs
// it after `fallbackMs` instead, so the work never waits on the screen.
export function afterFirstPaint(work: () => void, fallbackMs = 250): void {
  let done = false;
  const once = (): void => {
    if (done) return;
    done = true;
    clearTimeout(fallback);
    work();
  };
  const fallback = setTimeout(once, fallbackMs);
  // A frame's callbacks run before its paint; a task queued from them runs after it.
  requestAnimationFrame(() => setTimeout(once, 0));
}
