// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMAND_NAMES, EVENT_NAMES, FACILITY_CALLS } from '../../../src/contract';

const SCRIPT = resolve(__dirname, '../../../scripts/contract-json.mjs');

describe('the contract name lists', () => {
  // Each list must also be in a form the shell accepts: it sends names that
  // start with "plugin:" to its facilities, splits those at the bar, and
  // refuses event names with other characters.
  it.each<[string, readonly string[], RegExp]>([
    ['commands', COMMAND_NAMES, /^[a-z][a-z0-9_]*$/],
    ['events', EVENT_NAMES, /^[A-Za-z0-9\-/:_]+$/],
    ['facilities', FACILITY_CALLS, /^plugin:[a-z_]+\|[a-z_]+$/],
  ])('%s: each name once, in the form the shell routes', (_, names, form) => {
    expect(names.filter((name, i) => names.indexOf(name) !== i)).toEqual([]);
    expect(names.filter((name) => !form.test(name))).toEqual([]);
  });
});

describe('scripts/contract-json.mjs', () => {
  it('prints the three lists as one line of JSON, from any working folder', () => {
    const out = execFileSync(process.execPath, [SCRIPT], {
      cwd: tmpdir(),
      encoding: 'utf8',
    });
    expect(out.endsWith('\n')).toBe(true);
    expect(out.trimEnd()).not.toContain('\n');
    expect(JSON.parse(out)).toEqual({
      commands: [...COMMAND_NAMES],
      events: [...EVENT_NAMES],
      facilities: [...FACILITY_CALLS],
    });
  });
});
