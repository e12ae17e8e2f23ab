// A launcher whose program has the DOM's AbortSignal (or Node's): the
// typings' own declaration merges with it, and the signal option takes
// only a real signal. test/types.test.js compiles it with lib.dom.
import { waitForProcessExit, waitForProcessExitByPid } from 'sharedmem_addon';

export async function waitOrClose(pid: number, quit: AbortController): Promise<boolean> {
  const byPid = waitForProcessExitByPid(pid, Infinity, { signal: quit.signal });
  const byName = waitForProcessExit('Game.exe', 30_000, { signal: AbortSignal.timeout(30_000) });
  // @ts-expect-error a signal, not its reason
  void waitForProcessExitByPid(pid, Infinity, { signal: 'stop' });
  // @ts-expect-error a signal, not its controller
  void waitForProcessExitByPid(pid, Infinity, { signal: quit });
  const [a, b] = await Promise.all([byPid, byName]);
  return a && b;
}
