#!/usr/bin/env python3
"""What the launcher costs while nothing happens, against the floor of its toolkit.

The launcher stays open beside whatever the player does, so its cost on a still
page matters as much as its start. Each round, under one Xvfb:
  - the floor (mk-bare-window: a bare GTK 3 + WebKitGTK window on an empty page)
    is started and left alone, then minimized;
  - the launcher is started against the dev API server and left alone on each
    state a player leaves it in: the sign-in view, the main view just signed in
    ("Download"), the main view with the client installed ("Play"), and
    minimized.
On each state, after it has settled, the CPU time (user + system) of every
process of the program's session (for the launcher: itself and its WebKit web
and network processes) is read over a quiet stretch, as a share of one core,
with the context switches of all their threads per second (each is a wake-up
of a thread that slept, or one preempted).

There is no window manager under Xvfb, so minimizing is done as one does it on
X: the window is unmapped by someone other than the program (xdotool), which
GTK reports to the web view as iconified.

The web view composites as it does on a player's desktop unless --no-compositing
(WEBKIT_DISABLE_COMPOSITING_MODE=1, as the tests and `make run` under Xvfb have it).

  bench/idle.py [--rounds N] [--quiet SECONDS] [--no-compositing] [--bin DIR] [--devserver PATH]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup  # noqa: E402  (the start-up benchmark's probe, X and session helpers)

TICKS = os.sysconf("SC_CLK_TCK")


def session_load(sid):
    """CPU seconds per process and context switches per thread so far, over the session."""
    cpu, switches = {}, {}
    for pid, fields in startup.session_processes(sid):
        cpu[pid] = (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    switches[task] = sum(int(line.split()[1]) for line in f if line.startswith(
                        ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
    return cpu, switches


def growth(before, after):
    """What grew between two readings; a process or thread that came or went in between
    counts from zero or not at all."""
    return sum(value - before.get(key, 0) for key, value in after.items())


def quiet_cost(sid, seconds):
    """(% of one core, wake-ups per second) over `seconds` of doing nothing."""
    cpu0, sw0 = session_load(sid)
    start = time.monotonic()
    time.sleep(seconds)
    cpu1, sw1 = session_load(sid)
    elapsed = time.monotonic() - start
    return 100 * growth(cpu0, cpu1) / elapsed, growth(sw0, sw1) / elapsed


def window_of(title, env):
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env,
                           capture_output=True, text=True, timeout=10)
    ids = found.stdout.split()
    if not ids:
        raise RuntimeError(f"no window named {title}")
    return ids[0]


def minimized_cost(sid, title, env, quiet):
    window = window_of(title, env)
    startup.xdotool("windowunmap", window, env=env)
    time.sleep(2)
    cost = quiet_cost(sid, quiet)
    startup.xdotool("windowmap", window, env=env)
    return cost


def fresh_env(base, display):
    env = startup.fresh_env(base, display, False)
    if "WEBKIT_DISABLE_COMPOSITING_MODE" not in base:
        del env["WEBKIT_DISABLE_COMPOSITING_MODE"]
    return env


def floor_round(bindir, base, display, quiet):
    env = fresh_env(base, display)
    r = startup.probe(bindir, "Bare window", [], [f"{bindir}/mk-bare-window"], env)
    sid = r["pid"]
    try:
        time.sleep(3)
        row = {"floor": quiet_cost(sid, quiet)}
        row["floor, minimized"] = minimized_cost(sid, "Bare window", env, quiet)
    finally:
        startup.end_session(sid)
    return row


def launcher_round(bindir, base, display, origin, cafile, quiet):
    env = fresh_env(base, display)
    r = startup.probe(bindir, "Marrowkeeper", ["--until", startup.SIGN_IN_BUTTON],
                      [f"{bindir}/marrowkeeper"], env)
    sid = r["pid"]
    row = {}
    try:
        time.sleep(2)  # the overlay's fade and the page's first session read
        row["sign-in view"] = quiet_cost(sid, quiet)
        before = startup.counts(origin, cafile).get("/api/game/player", 0)
        startup.xdotool("mousemove", *startup.EMAIL_FIELD, "click", "1", env=env)
        startup.xdotool("type", "--delay", "5", "demo@marrowkeeper.test", env=env)
        startup.xdotool("key", "Tab", env=env)
        startup.xdotool("type", "--delay", "5", "marrow-demo-1", env=env)
        startup.xdotool("key", "Return", env=env)
        if not startup.wait_for(lambda: startup.counts(origin, cafile).get("/api/game/player", 0) > before, 10):
            raise RuntimeError("the sign-in did not reach the main view")
        time.sleep(7)  # the sign-in's notice shows for 5 s, then fades out
        row["main view, signed in"] = quiet_cost(sid, quiet)
        record = f"{env['LOCALAPPDATA']}/Marrowkeeper/Game/installed.json"
        downloads = startup.counts(origin, cafile).get("/api/launcher/game/download", 0)

        def press_download():
            startup.xdotool("mousemove", *startup.ACTION_BUTTON, "click", "1", env=env)
            return startup.wait_for(
                lambda: startup.counts(origin, cafile).get("/api/launcher/game/download", 0) > downloads, 1)

        if not (startup.wait_for(press_download, 15) and startup.wait_for(lambda: os.path.exists(record), 60)):
            raise RuntimeError("the client was not installed")
        # "Play" shown; the mouse moved off the button, whose hover would be a change.
        startup.xdotool("mousemove", 10, 700, env=env)
        time.sleep(3)
        row["main view, ready to play"] = quiet_cost(sid, quiet)
        row["minimized"] = minimized_cost(sid, "Marrowkeeper", env, quiet)
    finally:
        startup.end_session(sid)
        subprocess.run(["rm", "-rf", env["HOME"]], check=False)
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--quiet", type=float, default=10, help="seconds measured on each state")
    parser.add_argument("--bin", default=f"{startup.TOP}/build/bin")
    parser.add_argument("--devserver", default=f"{startup.TOP}/build/bin/mk-devserver")
    parser.add_argument("--origin", default="https://localhost:8443")
    parser.add_argument("--no-compositing", action="store_true", help="the web view draws without compositing")
    args = parser.parse_args()
    cafile = f"{startup.TOP}/.devstate/ca.crt"

    xvfb, display, server = startup.start_display_and_server(args.devserver, args.origin)
    rows = []
    try:
        base = dict(os.environ)
        base.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        if args.no_compositing:
            base["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        for i in range(args.rounds):
            row = floor_round(args.bin, base, display, args.quiet)
            row.update(launcher_round(args.bin, base, display, args.origin, cafile, args.quiet))
            rows.append(row)
            print(f"round {i + 1}: " + ", ".join(f"{k} {v[0]:.2f} % / {v[1]:.0f} wake-ups/s"
                                                 for k, v in row.items()), file=sys.stderr)
    finally:
        server.terminate()
        xvfb.terminate()

    print(f"{args.rounds} rounds, {args.quiet:g} s quiet on each state, compositing "
          f"{'off' if args.no_compositing else 'on'}; CPU in % of one core "
          "(all the program's processes), wake-ups = context switches of all their threads per second")
    print("| state | CPU % min | median | max | wake-ups/s median | CPU above the floor's median |")
    print("|---|---|---|---|---|---|")
    floor = statistics.median(row["floor"][0] for row in rows)
    floor_min = statistics.median(row["floor, minimized"][0] for row in rows)
    for state in rows[0]:
        cpu = [row[state][0] for row in rows]
        wakeups = statistics.median(row[state][1] for row in rows)
        reference = floor_min if "minimized" in state else floor
        print(f"| {state} | {min(cpu):.2f} | {statistics.median(cpu):.2f} | {max(cpu):.2f} | "
              f"{wakeups:.0f} | {statistics.median(cpu) - reference:+.2f} |")


if __name__ == "__main__":
    main()
