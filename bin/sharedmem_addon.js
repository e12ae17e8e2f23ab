#!/usr/bin/env node
'use strict';
// The inspector: shows a live parameter block by name, as the game would see
// it, through the client program shipped for this platform and arch.
//   sharedmem_addon read NAME [--json]
//   sharedmem_addon --help | --version
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { BLOCK_SIZE, decodeFields } = require('./fields');

const usage = 'usage: sharedmem_addon read NAME [--json] | --help | --version';
const help = `${usage}

Shows the parameter block that a process holds under NAME, as a game opens it
by that name: one field a line, or with --json one JSON object, both under
readGameShr's names. It prints the auth key too: keep its output out of logs.
Control characters in the block are shown escaped (\\n, \\u001b).

  --json         one JSON object instead of one field a line
  -h, --help     this text
  --version      the package's version
  --             the end of the options, for a NAME that starts with -

Exit status: 0 when it printed the block, 2 when no process holds a block of
that name, 1 when the client program cannot run, 64 for a wrong command line.
`;

// C0 and C1 controls and DEL, which a terminal may obey.
// eslint-disable-next-line no-control-regex -- the controls are what it finds
const controls = /[\u0000-\u001f\u007f-\u009f]/g;
const escapes = { '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };
const escaped = (c) => escapes[c] || `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`;
// A text as a terminal may show it: its controls escaped, the rest as it is.
const shown = (text) => text.replace(controls, escaped);
// JSON, with DEL and the C1 controls escaped as well as JSON's own.
const json = (value) => JSON.stringify(value).replace(controls, escaped);

function fail(status, reason) {
  process.stderr.write(`sharedmem_addon: ${reason}\n`);
  process.exit(status);
}

// The command line: options anywhere before "--", then read and the name.
function parse(args) {
  const words = [];
  let asJson = false;
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    if (arg === '--') {
      words.push(...args.slice(i + 1));
      break;
    }
    if (arg === '-h' || arg === '--help') return { help: true };
    if (arg === '--version') return { version: true };
    if (arg === '--json') asJson = true;
    else if (arg.startsWith('-') && arg !== '-') fail(64, `unknown option ${json(arg)}; ${usage}`);
    else words.push(arg);
  }
  if (words.length !== 2 || words[0] !== 'read') fail(64, usage);
  return { name: words[1], asJson };
}

// The block's 1596 bytes as the client reads them by name.
function readBlock(name) {
  const client = path.join(
    __dirname,
    '..',
    'prebuilds',
    `${process.platform}-${process.arch}`,
    process.platform === 'win32' ? 'shr_client.exe' : 'shr_client',
  );
  // The name goes as its UTF-8 bytes on the client's standard input, so any
  // name passes whole, whatever its length: a command line has a limit.
  const run = spawnSync(client, ['read', '-', '--raw'], {
    input: Buffer.from(name, 'utf8'),
    encoding: 'latin1',
    windowsHide: true,
  });
  if (run.error) fail(1, `cannot run ${client}: ${run.error.message}`);
  if (run.status === 2) fail(2, `no block named ${json(name)}: no process holds a mapping of that name`);
  const bytes = Buffer.from(run.stdout.trim(), 'hex');
  if (run.status !== 0 || bytes.length !== BLOCK_SIZE) {
    const said = run.stderr.trim().split(/\r?\n/).pop();
    fail(1, `${path.basename(client)} could not read ${json(name)} (exit ${run.status}${said ? `: ${shown(said)}` : ''})`);
  }
  return bytes;
}

function main(args) {
  const command = parse(args);
  if (command.help) return process.stdout.write(help);
  if (command.version) return process.stdout.write(`${require('../package.json').version}\n`);
  const bytes = readBlock(command.name);
  const values = decodeFields(bytes);
  if (command.asJson) return process.stdout.write(`${json(values)}\n`);
  const lines = Object.entries(values).map(([key, value]) => `${key.padEnd(12)} ${shown(String(value))}\n`);
  process.stdout.write(lines.join(''));
}

main(process.argv.slice(2));
