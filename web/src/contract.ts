// What the page and the native side say to each other, written down once: the
// commands with their arguments and answers, the events with their payloads,
// and the shell facilities the page reaches. The transport (bridge.ts), the
// main view's port and the tests' fakes take their types from here; the
// native build reads the command shapes and the event and facility name lists
// through scripts/contract-json.mjs and holds them against its command table,
// its event names and the capability file.
//
// Erasable syntax only (no enum, namespace or parameter properties) and no
// imports: Node loads this file as it is, by stripping the types.

/** The install as get_game_status finds it; a version is null when it is unknown. */
export interface GameStatus {
  /** Null when the server could not be asked: the installed game stays playable. */
  remoteVersion: string | null;
  /** Null without an install record. */
  installedVersion: string | null;
  exePresent: boolean;
  updateAvailable: boolean;
}

/** The machine as get_system_specs reports it; sizes in GiB, not necessarily whole. */
export interface SystemSpecs {
  cpu: string;
  gpu: string;
  ramTotalGb: number;
  diskTotalGb: number;
}

/**
 * Sent while the archive arrives and once when it is complete. Without a
 * length from the server, bytesTotal and percent stay 0.
 */
export interface DownloadProgress {
  /** Whole, 0 to 100. */
  percent: number;
  bytesDone: number;
  bytesTotal: number;
}

/** Where an install is; "error" comes before the failing command's own answer. */
export type GamePhase = 'downloading' | 'extracting' | 'ready' | 'error';

/** A newer launcher; `rid` names the offer in the install call. */
export interface UpdateOffer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

/** The launcher has one window. */
export type WindowLabel = 'main';

/** A call without arguments; the channel still sends an empty object. */
export type NoArgs = Record<string, never>;

/** The launcher's own commands, each with its arguments and its answer. */
export interface Commands {
  get_game_status: { args: { token: string }; result: GameStatus };
  /** Starts the game with the chosen DirectX version and returns at once. */
  launch_game: { args: { dx: '11' | '12'; token: string }; result: null };
  download_game: { args: { token: string }; result: null };
  extract_game: { args: { token: string }; result: null };
  get_system_specs: { args: NoArgs; result: SystemSpecs };
  /** Whether the game's saved data folder is there to be cleared. */
  saved_dir_exists: { args: NoArgs; result: boolean };
  clear_launcher_cache: { args: NoArgs; result: null };
}

/** The events the native side sends, each with its payload. */
export interface Events {
  'game-download-progress': DownloadProgress;
  'game-phase': GamePhase;
}

/**
 * The shell facilities the page reaches, whether it calls them itself or the
 * shell's injected script calls them on its behalf.
 */
export interface Facilities {
  // The injected channel's listen and unlisten; the answer to listen is the
  // listener number the channel chose.
  'plugin:event|listen': { args: { event: EventName; handler: number }; result: number };
  'plugin:event|unlisten': { args: { event: EventName; eventId: number }; result: null };
  'plugin:window|minimize': { args: { label: WindowLabel }; result: null };
  'plugin:window|close': { args: { label: WindowLabel }; result: null };
  // The injected script's answer to a press on a drag region (data-drag-region
  // in index.html): one press drags, a double press toggles maximised.
  'plugin:window|start_dragging': { args: NoArgs; result: null };
  'plugin:window|internal_toggle_maximize': { args: NoArgs; result: null };
  'plugin:opener|open_url': { args: { url: string }; result: null };
  'plugin:updater|check': { args: NoArgs; result: UpdateOffer | null };
  // The shell has no progress channel, so onEvent must be null.
  'plugin:updater|download_and_install': { args: { rid: number; onEvent: null }; result: null };
  'plugin:process|restart': { args: NoArgs; result: null };
}

export const COMMAND_NAMES = [
  'get_game_status',
  'launch_game',
  'download_game',
  'extract_game',
  'get_system_specs',
  'saved_dir_exists',
  'clear_launcher_cache',
] as const;

/**
 * How a value looks on the channel: "string", "number", "boolean" or "null",
 * and a type that may also be null as "T|null". A union of literals is its
 * base type: the native side checks kinds, not values.
 */
export type TypeWord = 'string' | 'number' | 'boolean' | 'null' | 'string|null' | 'number|null' | 'boolean|null';

/** A command as the native side sees it: its argument keys and its answer, an object one level deep or a single value. */
export interface CommandShape {
  readonly args: { readonly [key: string]: TypeWord };
  readonly result: TypeWord | { readonly [key: string]: TypeWord };
}

/**
 * The Commands interface again, as values: types are gone at run time, and the
 * native side needs the keys and kinds to check its handlers' arguments and
 * answers. ShapesMatchCommands below keeps the two in step.
 */
export const COMMAND_SHAPES = {
  get_game_status: {
    args: { token: 'string' },
    result: { remoteVersion: 'string|null', installedVersion: 'string|null', exePresent: 'boolean', updateAvailable: 'boolean' },
  },
  launch_game: { args: { dx: 'string', token: 'string' }, result: 'null' },
  download_game: { args: { token: 'string' }, result: 'null' },
  extract_game: { args: { token: 'string' }, result: 'null' },
  get_system_specs: {
    args: {},
    result: { cpu: 'string', gpu: 'string', ramTotalGb: 'number', diskTotalGb: 'number' },
  },
  saved_dir_exists: { args: {}, result: 'boolean' },
  clear_launcher_cache: { args: {}, result: 'null' },
} as const satisfies Record<CommandName, CommandShape>;

export const EVENT_NAMES = ['game-download-progress', 'game-phase'] as const;

export const FACILITY_CALLS = [
  'plugin:event|listen',
  'plugin:event|unlisten',
  'plugin:window|minimize',
  'plugin:window|close',
  'plugin:window|start_dragging',
  'plugin:window|internal_toggle_maximize',
  'plugin:opener|open_url',
  'plugin:updater|check',
  'plugin:updater|download_and_install',
  'plugin:process|restart',
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];
export type EventName = (typeof EVENT_NAMES)[number];
export type FacilityCall = (typeof FACILITY_CALLS)[number];

export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandResult<C extends CommandName> = Commands[C]['result'];
export type EventPayload<E extends EventName> = Events[E];
export type FacilityArgs<F extends FacilityCall> = Facilities[F]['args'];
export type FacilityResult<F extends FacilityCall> = Facilities[F]['result'];

/** What follows the name in a call: the argument object, left out when nothing in it is required. */
export type ArgsParam<A> = {} extends A ? [args?: A] : [args: A];

type Assert<T extends true> = T;
type SameNames<Listed, Declared> = [Listed] extends [Declared] ? ([Declared] extends [Listed] ? true : false) : false;

/**
 * Compiles only while each list names exactly the entries of its table: the
 * native side checks the lists, so a call the page can type but the lists
 * leave out would escape that check.
 */
export type ListsMatchTables = [
  Assert<SameNames<CommandName, keyof Commands>>,
  Assert<SameNames<EventName, keyof Events>>,
  Assert<SameNames<FacilityCall, keyof Facilities>>,
];

// The word a declared type calls for; never when no word describes it (a
// mixed union, an object, an optional key's undefined), so any description
// of it is a mismatch.
type BaseWord<T> = [T] extends [never]
  ? never
  : [T] extends [string]
    ? 'string'
    : [T] extends [number]
      ? 'number'
      : [T] extends [boolean]
        ? 'boolean'
        : never;
type WordFor<T> = [T] extends [null] ? 'null' : null extends T ? `${BaseWord<Exclude<T, null>>}|null` : BaseWord<T>;

// NoArgs has every key, typed never: it is described by no keys at all.
type DeclaredKeys<O> = string extends keyof O ? (O extends NoArgs ? never : string) : keyof O;

/** Where an object's description and its declared type differ, as `where.key`. */
type FieldMismatches<Declared, Described, Where extends string> =
  | `${Where}.${Exclude<DeclaredKeys<Declared>, keyof Described> & string}`
  | `${Where}.${Exclude<keyof Described, DeclaredKeys<Declared>> & string}`
  | {
      [K in DeclaredKeys<Declared> & keyof Described & string]: [Described[K]] extends [WordFor<Declared[K]>]
        ? never
        : `${Where}.${K}`;
    }[DeclaredKeys<Declared> & keyof Described & string];

type ResultMismatches<Declared, Described, Where extends string> = Described extends TypeWord
  ? [Described] extends [WordFor<Declared>]
    ? never
    : Where
  : [Declared] extends [object]
    ? FieldMismatches<Declared, Described, Where>
    : Where;

/**
 * Every place where a table of commands and its shapes disagree: a command,
 * `command.args.key`, `command.result` or `command.result.key`. Keys must be
 * the same both ways and each word exactly the one the declared type calls
 * for, nullability included; never when they agree.
 */
export type ShapeMismatches<Table, Shapes> =
  | Exclude<keyof Table, keyof Shapes>
  | Exclude<keyof Shapes, keyof Table>
  | {
      [C in keyof Table & keyof Shapes & string]: Table[C] extends { args: infer A; result: infer R }
        ? Shapes[C] extends { args: infer DA; result: infer DR }
          ? FieldMismatches<A, DA, `${C}.args`> | ResultMismatches<R, DR, `${C}.result`>
          : C
        : C;
    }[keyof Table & keyof Shapes & string];

type NoMismatch<T extends never> = T;

/** Compiles only while COMMAND_SHAPES describes Commands exactly; an error names each place they differ. */
export type ShapesMatchCommands = NoMismatch<ShapeMismatches<Commands, typeof COMMAND_SHAPES>>;
