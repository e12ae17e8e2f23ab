'use strict';
// One CPU window in a fresh process.   node --expose-gc cpu_worker.js WAY MS OUT.json
const fs = require('node:fs');
const { cpuWindow } = require('./waits');

cpuWindow(process.argv[2], Number(process.argv[3])).then((r) => fs.writeFileSync(process.argv[4], JSON.stringify(r)));
