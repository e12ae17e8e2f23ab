// Typings for sharedmem_addon: named 1596-byte parameter blocks shared with
// the game process, a wait for the game to clear one, and waits for a
// process to exit.

declare global {
  // The host's AbortSignal (@types/node or the DOM library); this empty
  // declaration only merges with it, and names the type where neither is in
  // the program.
  interface AbortSignal {}
}

/**
 * What writeGameShr puts into the block. Only shrName is required; a property
 * that is absent or of another type leaves its field zero. Texts are stored as
 * UTF-8 and cut to their field's width less one byte (and at a zero character,
 * except authKey, whose first 519 bytes are copied as they are).
 */
export interface GameShrParams {
  /** The mapping's name, as the game opens it. */
  shrName: string;
  /** szAuthKey, up to 519 bytes. */
  authKey?: string | undefined;
  /** szIP, up to 19 bytes. */
  ip?: string | undefined;
  /** szPort, up to 9 bytes. */
  port?: string | undefined;
  /** szAuthCom, up to 259 bytes. */
  authCom?: string | undefined;
  /** Stored as a little-endian 32-bit integer (ToInt32: fractions dropped, wrapped). */
  iExtendParam?: number | undefined;
  /** szExtendParam, up to 259 bytes. */
  extendParam?: string | undefined;
  /** szWebParam, up to 259 bytes. */
  webParam?: string | undefined;
  /** szPlistParam, up to 259 bytes. */
  plistParam?: string | undefined;
}

/** A block's fields as readGameShr gives them; texts end at their first zero byte. */
export interface GameShrValues {
  authKey: string;
  ip: string;
  port: string;
  authCom: string;
  iExtendParam: number;
  extendParam: string;
  webParam: string;
  plistParam: string;
}

/** Byte offsets of the fields within the block. */
export interface GameShrOffsets {
  szAuthKey: number;
  szIP: number;
  szPort: number;
  szAuthCom: number;
  iExtendParam: number;
  szExtendParam: number;
  szWebParam: number;
  szPlistParam: number;
}

/** The block's layout, as other processes read it. */
export interface GameShrStructInfo {
  /** 1596. */
  structSize: number;
  offsets: GameShrOffsets;
}

/**
 * Opens (or creates) the named mapping and zeroes the block, reads every
 * parameter of params (each twice: a getter runs twice), then writes the
 * whole block in one copy, holding the block's write lock meanwhile, so a
 * game that copies under the lock never finds it part written; a getter
 * that throws leaves it all zero. The module keeps it open until
 * closeGameShr or closeAll. A block the module already holds under that
 * name is written anew, and its lock taken while it is still held.
 * @returns true when the block was written; false when the mapping could not
 * be opened, created or mapped (e.g. another kind of object holds the name),
 * when another user's mapping or lock holds the name, or when another process
 * kept the block's write lock for more than a second: a block held before
 * under the name then stays as it was; with options.exclusive, also when
 * another process made or holds a block under the name.
 * @throws TypeError when params is not an object or shrName is not a string.
 */
export declare function writeGameShr(params: GameShrParams, options?: WriteOptions): boolean;

/** What writeGameShr takes as its second argument. */
export interface WriteOptions {
  /**
   * Writes only into a block of the module's own: false, and the block left
   * as it was, when another process made or holds a block under the name
   * (another launcher's), which a write without it would go into. A block
   * that this process holds under the name counts as its own, whoever else
   * holds it too (its game, say).
   */
  exclusive?: boolean | undefined;
}

/**
 * @returns true when the block held under the name reads as empty (no text
 * but plistParam has a first byte, iExtendParam is 0), and also when the
 * module holds no such block or the call is wrong; false when it has values.
 */
export declare function isGameShrCleared(shrName: string): boolean;

/** Zeroes all of the held block's bytes; does nothing when none is held under the name. */
export declare function zeroGameShr(shrName: string): void;

/**
 * Unmaps and closes the block held under the name; does nothing when none is held.
 * @throws TypeError when shrName is not a string.
 */
export declare function closeGameShr(shrName: string): void;

/**
 * @returns a fresh object with the values of the block this module holds under
 * the name; null when it holds none (blocks of other processes are not opened)
 * or the call is wrong.
 */
export declare function readGameShr(shrName: string): GameShrValues | null;

/**
 * What the waits take as their third argument. Anything else, or a member
 * of another type, is ignored (NODE_DEBUG=sharedmem_addon says so).
 */
export interface WaitOptions {
  /**
   * Calls the wait off: when it aborts, the wait stops at once and the
   * promise rejects with `signal.reason` (an AbortError
   * DOMException when abort() was given none). A signal that has aborted
   * already rejects at once and starts no wait. No other listener on it
   * keeps the wait from its abort.
   */
  signal?: AbortSignal | undefined;
  /**
   * Waits until the process and every process started from it (directly
   * or through others, also after the wait began, also once their parent
   * has ended) have ended: for a game started through a stub that starts
   * the real game and ends. On Windows they are held in a job object, and
   * a process that leaves it as it starts (CREATE_BREAKAWAY_FROM_JOB) is
   * found by its parent and followed still; on Linux in a cgroup where the
   * launcher may make one (as root, or in a group delegated to its user),
   * which no new session or double fork leaves, and otherwise followed by
   * the session the process leads, so start the stub with `detached: true`.
   * On both systems wait right after its 'spawn' event: what a stub starts
   * and leaves before the wait has taken it in is not seen.
   */
  tree?: boolean | undefined;
  /** true (DetailedWaitOptions) settles with a ProcessExitDetails object instead of a boolean. */
  details?: false | undefined;
}

/** A process a wait saw end, and how it ended. */
export interface ProcessExitMember {
  pid: number;
  /** Its exit code (on Windows the 32-bit code as an unsigned number); null when unknown or ended by a signal. */
  exitCode: number | null;
  /** On Linux, the signal that ended it ('SIGSEGV'); otherwise null. */
  signal: string | null;
}

/** Why a wait settled as it did. */
export type ProcessExitReason = 'exited' | 'not-running' | 'never-started' | 'timeout' | 'failed';

/** What a wait with details: true settles with. */
export interface ProcessExitDetails {
  /** What the same wait without details resolves to. */
  ended: boolean;
  /**
   * 'exited': the process (with tree, its whole tree) was seen to end;
   * 'not-running': none ran at the call (no process of the name and no
   * startTimeoutMs, an id no process has, 0 or -1); 'never-started': none of
   * the name started within startTimeoutMs; 'timeout': timeoutMs passed
   * first (ended is false); 'failed': the wait could not watch (error says
   * why; ended is what the wait gives for that case).
   */
  reason: ProcessExitReason;
  /** The process waited on: the id given (as ToUint32 reads it), or the one the name found; null for none. */
  pid: number | null;
  /** Its exit code (on Windows the 32-bit code as an unsigned number, 3221225477 not -1073741819); null when unknown. */
  exitCode: number | null;
  /** On Linux, the signal that ended it ('SIGSEGV'); otherwise null. */
  signal: string | null;
  /** With tree: the member seen to end last (it may be the root); otherwise null. */
  last: ProcessExitMember | null;
  /** With 'failed': what failed, as the debug log says it; otherwise null. */
  error: string | null;
}

/** What the wait by name takes as its third argument. */
export interface WaitByNameOptions extends WaitOptions {
  /**
   * When no process of the name runs at the call: how long to wait, in
   * milliseconds, for one to start (Infinity or -1: without a limit), then
   * for it to end. None starting in time gives true. Omitted or 0: true at
   * once, as nothing of that name runs.
   */
  startTimeoutMs?: number | undefined;
}

/**
 * The waits' options with details: true: the wait settles with how it ended
 * (a ProcessExitDetails object) instead of a boolean: whether the game ended
 * or never ran, its exit code, and with `tree` the member that ended last.
 */
export interface DetailedWaitOptions extends Omit<WaitOptions, 'details'> {
  details: true;
}

/** The wait by name's options with details: true. */
export interface DetailedWaitByNameOptions extends Omit<WaitByNameOptions, 'details'> {
  details: true;
}

/**
 * Waits for the first running process that goes by exeName ("A"-"Z" match
 * "a"-"z"): on Windows its executable's file name (no directory); on Linux
 * that, or the file name of the path it was started by. Only the caller's
 * own processes count: on Windows those in its session whose token's user
 * is its user, on Linux those of its real user id; another user's process
 * of the name is as if none ran, for the wait, its wait for a start and a
 * tree's root.
 * @param timeoutMs how long to wait once the process is found; omitted, Infinity, -1 (or not a number) means no limit.
 * @param options.signal an AbortSignal that calls the wait off.
 * @param options.tree wait for every process started from it too.
 * @param options.startTimeoutMs how long to wait for one to start.
 * @param options.details settle with a ProcessExitDetails object instead.
 * @returns a promise of true when no such process runs (or none started in
 * time), it ended in time or is gone (not ours to see); false on time-out,
 * when the process list cannot be read, or when the process cannot be
 * opened for lack of resources (descriptors, handles, memory). It rejects
 * only when options.signal aborts before it settles, with the signal's
 * reason.
 * @throws TypeError, at the call, when exeName is not a string.
 */
export declare function waitForProcessExit(
  exeName: string,
  timeoutMs: number | undefined,
  options: DetailedWaitByNameOptions,
): Promise<ProcessExitDetails>;
export declare function waitForProcessExit(exeName: string, timeoutMs?: number, options?: WaitByNameOptions): Promise<boolean>;

/**
 * Waits for the process with that id.
 * @param timeoutMs how long to wait; omitted, Infinity, -1 (or not a number) means no limit.
 * @param options.signal an AbortSignal that calls the wait off.
 * @param options.tree wait for every process started from it too.
 * @param options.details settle with a ProcessExitDetails object instead.
 * @returns a promise of true when the process (with tree, and every process
 * started from it) ended in time, or is gone (never there, not ours to
 * see); false on time-out, or when it cannot be opened for lack of
 * resources (descriptors, handles, memory). It rejects only when
 * options.signal aborts before it settles, with the signal's reason.
 * @throws TypeError, at the call, when pid is not a number.
 */
export declare function waitForProcessExitByPid(
  pid: number,
  timeoutMs: number | undefined,
  options: DetailedWaitOptions,
): Promise<ProcessExitDetails>;
export declare function waitForProcessExitByPid(pid: number, timeoutMs?: number, options?: WaitOptions): Promise<boolean>;

/** What waitForGameShrCleared takes as its third argument. */
export interface ClearWaitOptions {
  /** Calls the wait off, as it calls off the waits of WaitOptions. */
  signal?: AbortSignal | undefined;
}

/**
 * Waits until the block this module holds under the name reads as cleared,
 * by isGameShrCleared's rule: the game has taken its parameters and cleared
 * the block (or the launcher zeroed or closed it meanwhile). The module
 * looks at the block on a thread of its own about every 10 ms, one look for
 * every pending call; a pending call keeps the process (or the worker)
 * from ending, as an exit wait does.
 * @param timeoutMs how long to wait; omitted, Infinity, -1 (or not a number) means no limit.
 * @param options.signal an AbortSignal that calls the wait off.
 * @returns a promise of true once the block reads as cleared, and at once
 * when the module holds no block of that name; false when the time-out
 * passed first (the block still holds what was written: zeroGameShr wipes
 * it). A block whose file another process shrank (on Linux) never reads as
 * cleared. It rejects only when options.signal aborts before it settles,
 * with the signal's reason.
 * @throws TypeError, at the call, when shrName is not a string.
 */
export declare function waitForGameShrCleared(shrName: string, timeoutMs?: number, options?: ClearWaitOptions): Promise<boolean>;

/** @returns the block's size and field offsets, as new objects on every call. */
export declare function getStructInfo(): GameShrStructInfo;

/** @returns how many blocks the module holds open in this process (all threads). */
export declare function getActiveCount(): number;

/** Releases every block the module holds. */
export declare function closeAll(): void;
