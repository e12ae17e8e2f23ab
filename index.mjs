// The ES module entry: the CommonJS loader's one instance, under its own
// names and as the default export. Loaded through require rather than a
// static import, so a missing binary rejects only the import itself (a
// static import of a throwing CommonJS module also leaves an unhandled
// rejection on Node 20).
import { createRequire } from 'node:module';

const binding = createRequire(import.meta.url)('./index.js');

export const {
  writeGameShr,
  isGameShrCleared,
  zeroGameShr,
  closeGameShr,
  readGameShr,
  waitForProcessExit,
  waitForProcessExitByPid,
  getStructInfo,
  getActiveCount,
  closeAll,
} = binding;
export default binding;
