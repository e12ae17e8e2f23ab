'use strict';
// What the bench sections share: the module, paths, statistics, a timing
// loop and the OS calls through koffi that stand for what a user would write.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { BLOCK_SIZE, FIELDS } = require('../bin/fields');

const root = path.join(__dirname, '..');
const addon = require(root);
const isWindows = process.platform === 'win32';
const prebuilds = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`);
// A process to wait on, from the tests' fixtures (scripts/build-fixtures.sh).
const sleeperPath = path.join(root, 'build', 'fixtures', `${process.platform}-${process.arch}`, isWindows ? 'sleeper.exe' : 'sleeper');
const scratch = path.join(root, '.cache', 'bench');
fs.mkdirSync(scratch, { recursive: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const now = () => performance.now();

function quantile(values, q) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}
const median = (values) => quantile(values, 0.5);

const summary = (values) => ({ median: median(values), p95: quantile(values, 0.95), n: values.length });

// The system-wide monotonic clock (CLOCK_MONOTONIC on Linux,
// QueryPerformanceCounter on Windows), so a child's stamp compares with it.
const clock = () => process.hrtime.bigint();
const msBetween = (from, to) => Number(to - from) / 1e6;

function log(...args) {
  console.log(`[${process.platform}-${process.arch}]`, ...args);
}

// A process to wait on that lives until it is killed (ten minutes at most).
function startSleeper() {
  const child = spawn(sleeperPath, ['600000'], { stdio: 'ignore' });
  return new Promise((resolve, reject) => {
    child.once('spawn', () => resolve(child));
    child.once('error', reject);
  });
}

// Runs `node NODE_ARGS SCRIPT ARGS OUT.json` in a fresh process with the
// host's default pool (UV_THREADPOOL_SIZE unset), so nothing the other
// sections did or left is in its figures; gives what it wrote to OUT.json,
// or null.
function inFreshProcess(script, args, nodeArgs = []) {
  const name = path.basename(script, '.js');
  const file = path.join(scratch, `${name}-${process.pid}-${Math.random().toString(36).slice(2)}.json`);
  const env = { ...process.env };
  delete env.UV_THREADPOOL_SIZE;
  const child = spawn(process.execPath, [...nodeArgs, script, ...args.map(String), file], { env, stdio: 'inherit' });
  return new Promise((resolve) => {
    child.once('exit', (code) => {
      let result = null;
      try {
        result = JSON.parse(fs.readFileSync(file, 'utf8'));
      } catch {
        log(`${name} exited ${code} with no result`);
      }
      fs.rmSync(file, { force: true });
      resolve(result);
    });
  });
}

// Where each call's result goes, so that no engine drops the call as unused.
let sink; // eslint-disable-line no-unused-vars -- written, never read, on purpose
// Median cost in ns of one call of each case. Batches of the cases run in
// turn, so drift and noise from other processes hit every case alike.
function timeCalls(cases, { batches = 31, batchMs = 4 } = {}) {
  const sizes = cases.map((c) => {
    for (let i = 0; i < 200; i++) sink = c.fn();
    let n = 1;
    for (;;) {
      const t = now();
      for (let i = 0; i < n; i++) sink = c.fn();
      if (now() - t >= batchMs || n >= 1 << 24) return n;
      n *= 2;
    }
  });
  const samples = cases.map(() => []);
  for (let b = 0; b < batches; b++) {
    for (let k = 0; k < cases.length; k++) {
      const j = (k + b) % cases.length;
      const fn = cases[j].fn;
      const n = sizes[j];
      const t = now();
      for (let i = 0; i < n; i++) sink = fn();
      samples[j].push(((now() - t) * 1e6) / n);
    }
  }
  const out = {};
  cases.forEach((c, j) => {
    out[c.id] = { ns: median(samples[j]), p90: quantile(samples[j], 0.9), calls: sizes[j] * batches };
  });
  return out;
}

// The block's layout as koffi sees it; char arrays decode as strings.
function blockType(koffi) {
  const members = {};
  for (const { record, kind, width } of FIELDS) members[record] = kind === 'int32' ? 'int32_t' : koffi.array('char', width);
  return koffi.struct('GameShrBlock', members);
}

// The Linux object name of a mapping name: [A-Za-z0-9._-] as is, every other
// UTF-16 unit as %XXXX, behind the module's prefix.
function posixObjectName(name) {
  let out = 'sharedmem_addon-';
  for (let i = 0; i < name.length; i++) {
    const ch = name[i];
    out += /[A-Za-z0-9._-]/.test(ch) ? ch : `%${name.charCodeAt(i).toString(16).padStart(4, '0')}`;
  }
  return out;
}

// The port's sequence for a rewrite of a name it holds alone: release the
// held object (the last holder removes the name), look for the name (which
// is free now), make a new unnamed object, reserve its pages
// (which sizes it), take a holder's lock, note its identity, map it, fill
// it, and only then link it under the name. With steps, each call's time is added to its
// row (the timer's own cost falls on the rows too).
function portSequence(koffi, libc, mapFd) {
  const AT_EMPTY_PATH = 0x1000;
  const O_TMPFILE_RW = 0o20200002; // O_TMPFILE | O_RDWR
  const O_CLOEXEC = 0o2000000;
  const O_OPEN = 0o2 | O_CLOEXEC | 0o400000 | 0o4000; // O_RDWR | O_NOFOLLOW | O_NONBLOCK
  const [LOCK_SH, LOCK_EX, LOCK_NB] = [1, 2, 4];
  const openat = libc.func('int openat(int dir, str path, int flags, ...)');
  const fallocate = libc.func('int fallocate(int fd, int mode, int64_t offset, int64_t length)');
  const flock = libc.func('int flock(int fd, int op)');
  const fstat = libc.func('int fstat(int fd, _Out_ uint8_t *st)');
  const fstatat = libc.func('int fstatat(int dir, str path, _Out_ uint8_t *st, int flags)');
  const linkat = libc.func('int linkat(int olddir, str oldpath, int newdir, str newpath, int flags)');
  const unlinkat = libc.func('int unlinkat(int dir, str path, int flags)');
  const munmap = libc.func('int munmap(void *addr, size_t length)');
  const close = libc.func('int close(int fd)');
  const dir = openat(-100, '/dev/shm', 0o200000 | O_CLOEXEC, 'int', 0); // O_DIRECTORY
  const st = Buffer.alloc(256);
  const held = new Map(); // name -> { fd, view }
  const labels = [
    'munmap (release the view)',
    'flock(LOCK_EX \\| LOCK_NB): the last holder?',
    'fstatat: the name is still this object?',
    'unlinkat: remove the name',
    'close',
    'openat: the name, not there',
    'openat(O_TMPFILE): a new unnamed object',
    'fallocate: its pages reserved, and so its size',
    'flock(LOCK_SH): a holder\'s lock',
    'fstat: the object\'s identity',
    'mmap',
    'linkat(AT_EMPTY_PATH): link it under the name, once written',
  ];
  return {
    portSteps: () => labels.map((label) => ({ label, total: 0, count: 0 })),
    portCycle(name, fill, steps) {
      const file = posixObjectName(name);
      let k = 0;
      let t = steps ? performance.now() : 0;
      const step = () => {
        if (!steps) return;
        const now = performance.now();
        steps[k].total += (now - t) * 1e6;
        steps[k].count += 1;
        k += 1;
        t = performance.now();
      };
      const old = held.get(file);
      if (old) {
        munmap(old.view, BLOCK_SIZE), step();
        flock(old.fd, LOCK_EX | LOCK_NB), step();
        fstatat(dir, file, st, 0x100), step(); // AT_SYMLINK_NOFOLLOW
        unlinkat(dir, file, 0), step();
        close(old.fd), step();
      } else {
        k = 5;
        t = steps ? performance.now() : 0;
      }
      openat(dir, file, O_OPEN, 'int', 0), step();
      const fd = openat(dir, '.', O_TMPFILE_RW | O_CLOEXEC, 'uint32_t', 0o600);
      step();
      fallocate(fd, 0, 0, BLOCK_SIZE), step();
      flock(fd, LOCK_SH), step();
      fstat(fd, st), step();
      const view = mapFd(fd);
      step();
      if (fill) fill(view);
      linkat(fd, '', dir, file, AT_EMPTY_PATH), step();
      held.set(file, { fd, view });
    },
    portRelease() {
      for (const [file, { fd, view }] of held) {
        munmap(view, BLOCK_SIZE);
        unlinkat(dir, file, 0);
        close(fd);
      }
      held.clear();
    },
  };
}

// What a user would bind to reach a named mapping without the module.
function osCalls() {
  const koffi = require('koffi');
  if (isWindows) {
    const k32 = koffi.load('kernel32.dll');
    const FILE_MAP_RW = 0x0006;
    const PAGE_READWRITE = 0x04;
    const OpenFileMappingW = k32.func('void * __stdcall OpenFileMappingW(uint32_t access, int inherit, str16 name)');
    // hFile is INVALID_HANDLE_VALUE (-1), so it is declared as an integer.
    const CreateFileMappingW = k32.func(
      'void * __stdcall CreateFileMappingW(intptr_t file, void *attrs, uint32_t protect, uint32_t high, uint32_t low, str16 name)'
    );
    const MapViewOfFile = k32.func(
      'void * __stdcall MapViewOfFile(void *mapping, uint32_t access, uint32_t high, uint32_t low, uintptr_t bytes)'
    );
    const UnmapViewOfFile = k32.func('int __stdcall UnmapViewOfFile(void *view)');
    const CloseHandle = k32.func('int __stdcall CloseHandle(void *handle)');
    const CreateMutexW = k32.func('void * __stdcall CreateMutexW(void *attrs, int owned, str16 name)');
    const ReleaseMutex = k32.func('int __stdcall ReleaseMutex(void *mutex)');
    const noop = k32.func('uint32_t __stdcall GetLastError()');
    return {
      koffi,
      noop,
      noopLabel: 'kernel32 GetLastError()',
      // Opens an existing mapping and maps it; null when there is none.
      openView(name) {
        const h = OpenFileMappingW(FILE_MAP_RW, 0, name);
        if (!h) return null;
        const view = MapViewOfFile(h, FILE_MAP_RW, 0, 0, BLOCK_SIZE);
        if (!view) {
          CloseHandle(h);
          return null;
        }
        return { view, close: () => (UnmapViewOfFile(view), CloseHandle(h)) };
      },
      // The sequence writeGameShr cannot avoid: open or create, map, unmap, close.
      cycle(name, fill) {
        let h = OpenFileMappingW(FILE_MAP_RW, 0, name);
        if (!h) h = CreateFileMappingW(-1, null, PAGE_READWRITE, 0, BLOCK_SIZE, name);
        const view = MapViewOfFile(h, FILE_MAP_RW, 0, 0, BLOCK_SIZE);
        if (fill) fill(view);
        UnmapViewOfFile(view);
        CloseHandle(h);
      },
      cycleLabel: 'OpenFileMappingW, CreateFileMappingW, MapViewOfFile, UnmapViewOfFile, CloseHandle',
      // The same with the block's write lock as writeGameShr takes it for a
      // new block: made owned before the mapping (which then needs no open
      // first), let go after the copy, closed with the block.
      lockedCycle(name, fill) {
        const lock = CreateMutexW(null, 1, `${name}#sharedmem_addon.lock`);
        const h = CreateFileMappingW(-1, null, PAGE_READWRITE, 0, BLOCK_SIZE, name);
        const view = MapViewOfFile(h, FILE_MAP_RW, 0, 0, BLOCK_SIZE);
        if (fill) fill(view);
        ReleaseMutex(lock);
        UnmapViewOfFile(view);
        CloseHandle(h);
        CloseHandle(lock);
      },
      lockedCycleLabel: 'CreateMutexW (owned), CreateFileMappingW, MapViewOfFile, ReleaseMutex, UnmapViewOfFile, CloseHandle, CloseHandle',
    };
  }
  const libc = koffi.load('libc.so.6');
  const O_RDWR = 0o2;
  const O_CREAT = 0o100;
  const O_CLOEXEC = 0o2000000;
  const PROT_RW = 0x3;
  const MAP_SHARED = 0x1;
  const open = libc.func('int open(str path, int flags, ...)');
  const ftruncate = libc.func('int ftruncate(int fd, int64_t length)');
  const mmap = libc.func('void * mmap(void *addr, size_t length, int prot, int flags, int fd, int64_t offset)');
  const munmap = libc.func('int munmap(void *addr, size_t length)');
  const close = libc.func('int close(int fd)');
  const unlink = libc.func('int unlink(str path)');
  const noop = libc.func('int getpagesize()');
  // struct flock: l_type, l_whence, l_start 0, l_len 1596, l_pid.
  const fcntl = libc.func('int fcntl(int fd, int cmd, uint8_t *range)');
  const F_OFD_SETLK = 37;
  const range = Buffer.alloc(32);
  range.writeBigInt64LE(BigInt(BLOCK_SIZE), 16);
  const mapFd = (fd) => {
    const view = mmap(null, BLOCK_SIZE, PROT_RW, MAP_SHARED, fd, 0);
    return koffi.address(view) === 0xffffffffffffffffn ? null : view;
  };
  return {
    koffi,
    noop,
    noopLabel: 'libc getpagesize()',
    openView(name) {
      const fd = open(`/dev/shm/${posixObjectName(name)}`, O_RDWR | O_CLOEXEC, 'int', 0);
      if (fd < 0) return null;
      const view = mapFd(fd);
      if (!view) {
        close(fd);
        return null;
      }
      return { view, close: () => (munmap(view, BLOCK_SIZE), close(fd)) };
    },
    // unlink stands in for Windows destroying the section with its last handle.
    cycle(name, fill) {
      const file = `/dev/shm/${posixObjectName(name)}`;
      const fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 'uint32_t', 0o600);
      ftruncate(fd, BLOCK_SIZE);
      const view = mapFd(fd);
      if (fill) fill(view);
      munmap(view, BLOCK_SIZE);
      close(fd);
      unlink(file);
    },
    cycleLabel: 'open(O_CREAT), ftruncate, mmap, munmap, close, unlink',
    // The same with the block's write lock around the copy, as writeGameShr
    // takes it for a block that exists (a new one needs none).
    lockedCycle(name, fill) {
      const file = `/dev/shm/${posixObjectName(name)}`;
      const fd = open(file, O_RDWR | O_CREAT | O_CLOEXEC, 'uint32_t', 0o600);
      ftruncate(fd, BLOCK_SIZE);
      const view = mapFd(fd);
      range.writeInt16LE(1, 0); // F_WRLCK
      fcntl(fd, F_OFD_SETLK, range);
      if (fill) fill(view);
      range.writeInt16LE(2, 0); // F_UNLCK
      fcntl(fd, F_OFD_SETLK, range);
      munmap(view, BLOCK_SIZE);
      close(fd);
      unlink(file);
    },
    lockedCycleLabel: 'open(O_CREAT), ftruncate, mmap, fcntl(F_OFD_SETLK, F_WRLCK), fcntl(F_OFD_SETLK, F_UNLCK), munmap, close, unlink',
    ...portSequence(koffi, libc, mapFd),
  };
}

module.exports = {
  root,
  addon,
  isWindows,
  prebuilds,
  sleeperPath,
  scratch,
  sleep,
  now,
  quantile,
  median,
  summary,
  clock,
  msBetween,
  log,
  startSleeper,
  inFreshProcess,
  timeCalls,
  blockType,
  BLOCK_SIZE,
  posixObjectName,
  osCalls,
};
