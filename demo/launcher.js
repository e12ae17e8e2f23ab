'use strict';
// The module's main job, end to end: a launcher writes a parameter block,
// starts the game client, which reads the block by name in its own process,
// and waits for the client to exit, by name and by id.
const { spawn } = require('node:child_process');
const path = require('node:path');
const shm = require('..');

const isWindows = process.platform === 'win32';
const clientFile = isWindows ? 'shr_client.exe' : 'shr_client';
const client = path.join(__dirname, '..', 'prebuilds', `${process.platform}-${process.arch}`, clientFile);
const shrName = `GameLauncher_Params_${process.pid}`;

async function main() {
  console.log(`launcher: node ${process.version} on ${process.platform}-${process.arch}`);
  const params = {
    shrName,
    authKey: 'a1b2c3d4-session-token',
    ip: '203.0.113.17',
    port: '7777',
    authCom: 'launcher=1.4.2',
    iExtendParam: -2,
    extendParam: 'region=eu',
    webParam: 'https://example.invalid/news',
    plistParam: 'profile=default',
  };
  console.log(`launcher: writeGameShr(${shrName}) -> ${shm.writeGameShr(params)}`);
  console.log(`launcher: getActiveCount() -> ${shm.getActiveCount()}, isGameShrCleared -> ${shm.isGameShrCleared(shrName)}`);

  const started = performance.now();
  const game = spawn(client, ['read', shrName, '--hold', '1500'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let seen = '';
  game.stdout.on('data', (chunk) => { seen += chunk; });
  await new Promise((resolve) => game.once('spawn', resolve));
  console.log(`launcher: started the client ${clientFile} (pid ${game.pid}); waiting for it to exit`);

  const [byName, byPid] = await Promise.all([
    shm.waitForProcessExit(clientFile, 30000),
    shm.waitForProcessExitByPid(game.pid, 30000),
  ]);
  await new Promise((resolve) => (game.exitCode === null ? game.once('exit', resolve) : resolve()));
  const elapsed = ((performance.now() - started) / 1000).toFixed(2);
  console.log('launcher: the client read, in its own process:');
  for (const line of seen.trimEnd().split('\n')) console.log(`  | ${line}`);
  console.log(`launcher: waitForProcessExit(${clientFile}) -> ${byName}, waitForProcessExitByPid(${game.pid}) -> ${byPid} after ${elapsed} s`);

  const ok = seen.includes(params.authKey) && seen.includes(params.ip) && seen.includes('-2') && byName && byPid;
  shm.zeroGameShr(shrName);
  console.log(`launcher: zeroGameShr -> isGameShrCleared ${shm.isGameShrCleared(shrName)}; closeGameShr`);
  shm.closeGameShr(shrName);
  console.log(ok ? 'demo: OK' : 'demo: FAILED');
  process.exitCode = ok ? 0 : 1;
}

main();
