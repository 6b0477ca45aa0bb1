// Writes the page's side of the contract with the native side as one line of
// JSON, {"commands":[...],"events":[...],"facilities":[...]}, to the file named
// by the first argument (standard output without one), for the native tests to
// hold against the command table, the events sent and the capability file.
// Node 22 loads contract.ts by stripping its types.
import { writeFileSync } from 'node:fs';
import { COMMAND_NAMES, EVENT_NAMES, FACILITY_CALLS } from '../src/contract.ts';

const text = `${JSON.stringify({ commands: COMMAND_NAMES, events: EVENT_NAMES, facilities: FACILITY_CALLS })}\n`;
if (process.argv[2]) writeFileSync(process.argv[2], text);
else process.stdout.write(text);
