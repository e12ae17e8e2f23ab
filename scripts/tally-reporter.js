'use strict';
// A reporter for node --test (Node 20 and later, node.exe too) that writes one
// line of JSON for each test as it ends, for scripts/tally-count.js:
//   {"name": ..., "depth": 1, "outcome": "passed"|"failed"|"skipped"|"todo", "cause": ...}
// The outcome follows Node's own counts: a suite is not a test; a skip comes
// before a todo, a todo before a failure; a cancelled test has failed. The
// depth is 1 for a file's top-level tests; "cause" is a failure's
// failureType. Lines, not one document at the end, so that a run cut short
// still counts what it ran.
const path = require('node:path');

module.exports = async function* tallyReporter(source) {
  for await (const { type, data } of source) {
    if (type !== 'test:pass' && type !== 'test:fail') continue;
    if (data.details?.type === 'suite') continue;
    const outcome =
      data.skip !== undefined ? 'skipped' : data.todo !== undefined ? 'todo' : type === 'test:fail' ? 'failed' : 'passed';
    const test = { name: fileRelative(data), depth: data.nesting + 1, outcome };
    if (type === 'test:fail') test.cause = data.details?.error?.failureType;
    yield `${JSON.stringify(test)}\n`;
  }
};

// A file that fails outside any test is a test named by the file, which
// Node 20 gives as an absolute path and Windows with backslashes: here it
// is the path from the working folder, with slashes.
function fileRelative({ name, file }) {
  if (!file || path.resolve(name) !== path.resolve(file)) return name;
  return path.relative(process.cwd(), file).split(path.sep).join('/');
}
