// Writes the page's side of the contract with the native side as one line of
// JSON to the file named by the first argument (standard output without one),
// for the native tests to hold against the command table, the events sent and
// the capability file:
//   {"commands":{"<name>":{"args":{"<key>":"<word>",...},"result":<word or {"<key>":"<word>",...}>},...},
//    "events":[...],"facilities":[...]}
// A word is "string", "number", "boolean" or "null", or "T|null".
// Node 22 loads contract.ts by stripping its types.
import { writeFileSync } from 'node:fs';
import { COMMAND_NAMES, COMMAND_SHAPES, EVENT_NAMES, FACILITY_CALLS } from '../src/contract.ts';

// Type stripping runs no type check, so a shape missing from contract.ts would
// otherwise just drop the command from the output.
const commands = Object.fromEntries(
  COMMAND_NAMES.map((name) => {
    if (!Object.hasOwn(COMMAND_SHAPES, name)) throw new Error(`src/contract.ts: ${name} has no entry in COMMAND_SHAPES`);
    return [name, COMMAND_SHAPES[name]];
  }),
);
const text = `${JSON.stringify({ commands, events: EVENT_NAMES, facilities: FACILITY_CALLS })}\n`;
if (process.argv[2]) writeFileSync(process.argv[2], text);
else process.stdout.write(text);
