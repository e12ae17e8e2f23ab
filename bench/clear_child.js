'use strict';
// A game's clear that knows its own moment: for each line "NAME DELAY" on
// stdin it opens the block NAME as a game does (through koffi), waits DELAY
// ms, zeroes all of it, and writes the shared monotonic clock
// (process.hrtime: CLOCK_MONOTONIC on Linux, QueryPerformanceCounter on
// Windows, both system-wide) right after as one line.
//   node clear_child.js
const readline = require('node:readline');
const { osCalls, BLOCK_SIZE } = require('./common');

const os = osCalls();
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const [name, delay] = line.split(' ');
  const mapped = os.openView(name);
  if (!mapped) {
    process.stdout.write('none\n');
    return;
  }
  const block = Buffer.from(os.koffi.view(mapped.view, BLOCK_SIZE));
  setTimeout(() => {
    block.fill(0);
    const at = process.hrtime.bigint();
    mapped.close();
    process.stdout.write(`${at}\n`);
  }, Number(delay));
});
