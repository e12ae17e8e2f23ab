// A launcher as it would use the module: hand the game its parameters, wait
// for the game to end, clear up. test/types.test.js compiles it; it never runs.
import * as shr from 'sharedmem_addon';
import { readGameShr, writeGameShr } from 'sharedmem_addon';
import type { GameShrOffsets, GameShrParams, GameShrStructInfo, GameShrValues, WaitOptions } from 'sharedmem_addon';

interface LaunchConfig {
  shrName: string;
  authKey: string;
  server?: { ip: string; port: number };
  webUrl?: string;
  channel?: number;
}

// Spawning is the host's business; the launcher only needs the pid.
declare function startGame(args: readonly string[]): number;
// The launcher's own shutdown, an AbortController's signal in the host.
declare const closing: AbortSignal;

export function paramsFor(config: LaunchConfig): GameShrParams {
  // Optional settings go in as undefined, which leaves their fields zero.
  return {
    shrName: config.shrName,
    authKey: config.authKey,
    ip: config.server?.ip,
    port: config.server ? String(config.server.port) : undefined,
    iExtendParam: config.channel,
    webParam: config.webUrl,
  };
}

export async function launch(config: LaunchConfig): Promise<boolean> {
  if (!writeGameShr(paramsFor(config))) return false;
  const values = readGameShr(config.shrName);
  if (values === null || values.authKey !== config.authKey) {
    shr.closeGameShr(config.shrName);
    return false;
  }
  const pid = startGame(['-shr', config.shrName]);
  let exited = await shr.waitForProcessExitByPid(pid, 60_000, { signal: closing });
  if (!exited) exited = await shr.waitForProcessExit('Game.exe', Infinity, { signal: closing });
  if (!exited) exited = await shr.waitForProcessExit('Game.exe', undefined, { signal: undefined });
  if (!shr.isGameShrCleared(config.shrName)) shr.zeroGameShr(config.shrName);
  shr.closeGameShr(config.shrName);
  return exited;
}

export function describeBlock(values: GameShrValues): string {
  return `${values.ip}:${values.port} #${values.iExtendParam.toFixed(0)} ${values.extendParam} ${values.plistParam}`;
}

// Where each field sits, for a reader written in another language.
export function layout(): { size: number; fields: Array<[keyof GameShrOffsets, number]> } {
  const info: GameShrStructInfo = shr.getStructInfo();
  const names = Object.keys(info.offsets) as Array<keyof GameShrOffsets>;
  return { size: info.structSize, fields: names.map((name) => [name, info.offsets[name]]) };
}

export function shutdown(): number {
  shr.closeAll();
  return shr.getActiveCount();
}

// The signatures exactly, so that a loose declaration (any, a missing null)
// fails here instead of in a launcher.
type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
export const exact: [
  Equal<typeof shr.writeGameShr, (params: GameShrParams) => boolean>,
  Equal<typeof shr.isGameShrCleared, (shrName: string) => boolean>,
  Equal<typeof shr.zeroGameShr, (shrName: string) => void>,
  Equal<typeof shr.closeGameShr, (shrName: string) => void>,
  Equal<typeof shr.readGameShr, (shrName: string) => GameShrValues | null>,
  Equal<typeof shr.waitForProcessExit, (exeName: string, timeoutMs?: number, options?: WaitOptions) => Promise<boolean>>,
  Equal<typeof shr.waitForProcessExitByPid, (pid: number, timeoutMs?: number, options?: WaitOptions) => Promise<boolean>>,
  Equal<WaitOptions, { signal?: AbortSignal | undefined }>,
  Equal<typeof shr.getStructInfo, () => GameShrStructInfo>,
  Equal<typeof shr.getActiveCount, () => number>,
  Equal<typeof shr.closeAll, () => void>,
  Equal<GameShrValues[keyof GameShrValues], string | number>,
  Equal<GameShrOffsets[keyof GameShrOffsets], number>,
] = [true, true, true, true, true, true, true, true, true, true, true, true, true];
