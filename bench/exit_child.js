'use strict';
// A wait target that knows its own exit moment: after DELAY ms it writes the
// shared monotonic clock (CLOCK_MONOTONIC on Linux, QueryPerformanceCounter on
// Windows, both system-wide) to FILE and kills itself at once, so nothing of
// Node's teardown runs between the stamp and the end of the process.
//   node exit_child.js FILE DELAY
const fs = require('node:fs');

setTimeout(() => {
  fs.writeFileSync(process.argv[2], String(process.hrtime.bigint()));
  process.kill(process.pid, 'SIGKILL');
}, Number(process.argv[3]));
