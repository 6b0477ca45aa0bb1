// Pictures of the launcher's X window. WebDriver's own screenshot hangs when
// the web view draws without compositing, so the X server is asked instead.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

/** The id of the visible top-level window titled exactly `title`. */
export function findWindow(env, title = 'Marrowkeeper', timeoutMs = 20000) {
  const found = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', `^${title}$`], {
    env,
    timeout: timeoutMs,
  });
  return found.toString().trim().split('\n')[0];
}

/** Saves the window's current picture as `folder/name.png` and answers the file's path. */
export function captureWindow(env, folder, name) {
  mkdirSync(folder, { recursive: true });
  const file = join(folder, `${name}.png`);
  execFileSync('import', ['-window', findWindow(env), file], { env, timeout: 20000 });
  return file;
}

/** The build folder of the launcher under test (its executable lives in `bin/` there). */
export function buildFolder(launcherPath) {
  return dirname(dirname(launcherPath));
}
