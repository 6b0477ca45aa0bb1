// @vitest-environment node
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, expectTypeOf, it } from 'vitest';
import {
  COMMAND_NAMES,
  COMMAND_SHAPES,
  EVENT_NAMES,
  FACILITY_CALLS,
  type CommandName,
  type Commands,
  type NoArgs,
  type ShapeMismatches,
  type SystemSpecs,
} from '../../../src/contract';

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
  let out = '';
  beforeAll(() => {
    out = execFileSync(process.execPath, [SCRIPT], { cwd: tmpdir(), encoding: 'utf8' });
  });

  it('prints the command shapes and the two lists as one line of JSON, from any working folder', () => {
    expect(out.endsWith('\n')).toBe(true);
    expect(out.trimEnd()).not.toContain('\n');
    const printed = JSON.parse(out);
    expect(Object.keys(printed.commands)).toEqual([...COMMAND_NAMES]);
    expect(printed).toEqual({
      commands: COMMAND_SHAPES,
      events: [...EVENT_NAMES],
      facilities: [...FACILITY_CALLS],
    });
  });

  // The forms the native side reads: an object result one level deep with
  // nullable members, a union of literals as its base type, no arguments.
  it.each([
    [
      'get_game_status',
      {
        args: { token: 'string' },
        result: { remoteVersion: 'string|null', installedVersion: 'string|null', exePresent: 'boolean', updateAvailable: 'boolean' },
      },
    ],
    ['launch_game', { args: { dx: 'string', token: 'string' }, result: 'null' }],
    ['saved_dir_exists', { args: {}, result: 'boolean' }],
  ])('describes %s', (name, shape) => {
    expect(JSON.parse(out).commands[name]).toEqual(shape);
  });
});

type Shapes = typeof COMMAND_SHAPES;
/** The interface with one command's entry replaced, as if it had drifted. */
type DeclaredAs<C extends CommandName, Entry> = Omit<Commands, C> & { [K in C]: Entry };
/** The shapes with one command's entry replaced. */
type DescribedAs<C extends CommandName, Shape> = Omit<Shapes, C> & { [K in C]: Shape };

// These run in the type checker (npm run build type-checks the tests); at run
// time expectTypeOf does nothing.
describe('ShapeMismatches', () => {
  it('finds nothing between the interface and the shapes as they are', () => {
    expectTypeOf<ShapeMismatches<Commands, Shapes>>().toBeNever();
  });

  it('names each key renamed, added or dropped on either side', () => {
    type RenamedInInterface = DeclaredAs<'launch_game', { args: { dx: '11' | '12'; tok: string }; result: null }>;
    expectTypeOf<ShapeMismatches<RenamedInInterface, Shapes>>().toEqualTypeOf<'launch_game.args.tok' | 'launch_game.args.token'>();

    type RenamedInShapes = DescribedAs<'launch_game', { args: { dx: 'string'; tok: 'string' }; result: 'null' }>;
    expectTypeOf<ShapeMismatches<Commands, RenamedInShapes>>().toEqualTypeOf<'launch_game.args.tok' | 'launch_game.args.token'>();

    type ResultKeyAdded = DeclaredAs<'get_system_specs', { args: NoArgs; result: SystemSpecs & { vramGb: number } }>;
    expectTypeOf<ShapeMismatches<ResultKeyAdded, Shapes>>().toEqualTypeOf<'get_system_specs.result.vramGb'>();

    type ResultKeyDropped = DescribedAs<
      'get_game_status',
      { args: { token: 'string' }; result: { remoteVersion: 'string|null'; installedVersion: 'string|null'; exePresent: 'boolean' } }
    >;
    expectTypeOf<ShapeMismatches<Commands, ResultKeyDropped>>().toEqualTypeOf<'get_game_status.result.updateAvailable'>();

    // A command without arguments gaining one, on either side.
    type ArgsGained = DeclaredAs<'saved_dir_exists', { args: { force: boolean }; result: boolean }>;
    expectTypeOf<ShapeMismatches<ArgsGained, Shapes>>().toEqualTypeOf<'saved_dir_exists.args.force'>();
    type ArgsDescribed = DescribedAs<'saved_dir_exists', { args: { force: 'boolean' }; result: 'boolean' }>;
    expectTypeOf<ShapeMismatches<Commands, ArgsDescribed>>().toEqualTypeOf<'saved_dir_exists.args.force'>();
  });

  it('names a command on one side only', () => {
    type Added = Commands & { remove_game: { args: { token: string }; result: null } };
    expectTypeOf<ShapeMismatches<Added, Shapes>>().toEqualTypeOf<'remove_game'>();
    expectTypeOf<ShapeMismatches<Commands, Omit<Shapes, 'extract_game'>>>().toEqualTypeOf<'extract_game'>();
  });

  it('names each word that is not exactly the one the declared type calls for', () => {
    type NumberAsString = DeclaredAs<
      'get_system_specs',
      { args: NoArgs; result: Omit<SystemSpecs, 'ramTotalGb'> & { ramTotalGb: string } }
    >;
    expectTypeOf<ShapeMismatches<NumberAsString, Shapes>>().toEqualTypeOf<'get_system_specs.result.ramTotalGb'>();

    // Nullability is exact both ways.
    type NullDropped = DescribedAs<
      'get_game_status',
      {
        args: { token: 'string' };
        result: { remoteVersion: 'string'; installedVersion: 'string|null'; exePresent: 'boolean'; updateAvailable: 'boolean' };
      }
    >;
    expectTypeOf<ShapeMismatches<Commands, NullDropped>>().toEqualTypeOf<'get_game_status.result.remoteVersion'>();
    type NullAdded = DescribedAs<'download_game', { args: { token: 'string|null' }; result: 'null' }>;
    expectTypeOf<ShapeMismatches<Commands, NullAdded>>().toEqualTypeOf<'download_game.args.token'>();

    // No word fits a mixed union or an optional key, so no description passes.
    type MixedUnion = DeclaredAs<'launch_game', { args: { dx: '11' | 12; token: string }; result: null }>;
    expectTypeOf<ShapeMismatches<MixedUnion, Shapes>>().toEqualTypeOf<'launch_game.args.dx'>();
    type OptionalKey = DeclaredAs<'download_game', { args: { token?: string }; result: null }>;
    expectTypeOf<ShapeMismatches<OptionalKey, Shapes>>().toEqualTypeOf<'download_game.args.token'>();

    // An object result where a single value is described, and the reverse.
    type ObjectForValue = DeclaredAs<'saved_dir_exists', { args: NoArgs; result: SystemSpecs }>;
    expectTypeOf<ShapeMismatches<ObjectForValue, Shapes>>().toEqualTypeOf<'saved_dir_exists.result'>();
    type ValueForObject = DeclaredAs<'get_system_specs', { args: NoArgs; result: boolean }>;
    expectTypeOf<ShapeMismatches<ValueForObject, Shapes>>().toEqualTypeOf<'get_system_specs.result'>();
  });
});
