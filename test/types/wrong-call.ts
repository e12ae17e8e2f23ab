// Calls the typings must refuse. Each wrong line names the error it must give
// (// TSnnnn, then words its message must hold); test/types.test.js checks
// exactly those, line by line.
import * as shr from 'sharedmem_addon';

declare const closing: AbortSignal;

export async function wrong(): Promise<void> {
  shr.writeGameShr({ ip: '10.0.0.1', port: '7000' }); // TS2345 shrName
  shr.writeGameShr(); // TS2554
  shr.writeGameShr({ shrName: 'game', iExtendParam: '5' }); // TS2322
  shr.writeGameShr({ shrName: 'game', authkey: 'k' }); // TS2561
  shr.writeGameShr('game'); // TS2345
  void shr.waitForProcessExit(42); // TS2345
  void shr.waitForProcessExitByPid('1234'); // TS2345
  void shr.waitForProcessExit('game.exe', '1000'); // TS2345
  const ended: boolean = shr.waitForProcessExit('game.exe'); // TS2322
  void shr.waitForProcessExit('game.exe', 1000, { sigal: closing }); // TS2561 signal
  void shr.waitForProcessExitByPid(1234, 1000, { signal: null }); // TS2322
  void shr.waitForProcessExitByPid(1234, 1000, 'stop'); // TS2559
  void shr.waitForProcessExitByPid(1234, { signal: closing }); // TS2345
  const values = shr.readGameShr('game');
  const ip: string = values.ip; // TS18047
  shr.closeGameShr(); // TS2554
  if (shr.zeroGameShr('game')) return; // TS1345
  const count: string = shr.getActiveCount(); // TS2322
  const offset = shr.getStructInfo().offsets.szPassword; // TS2339
  shr.closeAll(true); // TS2554
  void [ended, ip, count, offset];
}
