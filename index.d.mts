// Typings of the ES module entry: the same declarations as index.d.ts, and
// the module object as the default export.
import binding from './index.js';

export * from './index.js';
export default binding;
