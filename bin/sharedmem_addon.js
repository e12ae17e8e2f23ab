#!/usr/bin/env node
'use strict';
// The inspector: shows a live parameter block by name, as the game would see
// it, through the client program shipped for this platform and arch.
//   sharedmem_addon read NAME [--json]
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const usage = 'usage: sharedmem_addon read NAME [--json]';
// The block's texts: where each starts and how wide it is; iExtendParam is a
// little-endian int32 at 812. The names are readGameShr's.
const blockSize = 1596;
const texts = [
  ['szAuthKey', 'authKey', 0, 520],
  ['szIP', 'ip', 520, 20],
  ['szPort', 'port', 540, 10],
  ['szAuthCom', 'authCom', 550, 260],
  ['iExtendParam', 'iExtendParam', 812, 4],
  ['szExtendParam', 'extendParam', 816, 260],
  ['szWebParam', 'webParam', 1076, 260],
  ['szPlistParam', 'plistParam', 1336, 260],
];

function fail(status, reason) {
  process.stderr.write(`sharedmem_addon: ${reason}\n`);
  process.exit(status);
}

// A text ends at its first zero byte, never past its field.
function field(bytes, offset, width) {
  const raw = bytes.subarray(offset, offset + width);
  const end = raw.indexOf(0);
  return end < 0 ? raw : raw.subarray(0, end);
}

function main(args) {
  const json = args.includes('--json');
  const rest = args.filter((a) => a !== '--json');
  if (rest.length !== 2 || rest[0] !== 'read') fail(64, usage);
  const name = rest[1];
  const client = path.join(
    __dirname,
    '..',
    'prebuilds',
    `${process.platform}-${process.arch}`,
    process.platform === 'win32' ? 'shr_client.exe' : 'shr_client',
  );
  // The name goes as the hex of its UTF-8 bytes, so any name passes whole.
  const run = spawnSync(client, ['read', `hex:${Buffer.from(name, 'utf8').toString('hex')}`, '--raw'], {
    encoding: 'latin1',
    windowsHide: true,
  });
  if (run.error) fail(1, `cannot run ${client}: ${run.error.message}`);
  if (run.status === 2) fail(2, `no block named ${JSON.stringify(name)}: no process holds a mapping of that name`);
  const bytes = Buffer.from(run.stdout.trim(), 'hex');
  if (run.status !== 0 || bytes.length !== blockSize) {
    const said = run.stderr.trim().split(/\r?\n/).pop();
    fail(1, `${path.basename(client)} could not read ${JSON.stringify(name)} (exit ${run.status}${said ? `: ${said}` : ''})`);
  }
  if (json) {
    const values = {};
    for (const [, key, offset, width] of texts)
      values[key] = key === 'iExtendParam' ? bytes.readInt32LE(offset) : field(bytes, offset, width).toString('utf8');
    process.stdout.write(`${JSON.stringify(values)}\n`);
    return;
  }
  // As the client prints them: the field's name, then its bytes.
  const lines = texts.map(([label, key, offset, width]) =>
    Buffer.concat([
      Buffer.from(label.padEnd(15)),
      key === 'iExtendParam' ? Buffer.from(String(bytes.readInt32LE(offset))) : field(bytes, offset, width),
      Buffer.from('\n'),
    ]),
  );
  process.stdout.write(Buffer.concat(lines));
}

main(process.argv.slice(2));
