#!/usr/bin/env python3
"""Start-up time and memory of the launcher against the floor of its toolkit.

Each round starts, in turn:
  - the floor: a bare GTK 3 + WebKitGTK window loading an empty page in the
    launcher's background colour (mk-bare-window), and
  - the launcher (release build) against the dev API server on its API origin,
under the same Xvfb, and reads off with a millisecond pixel probe
(mk-paint-probe): when the window is mapped, when it shows the page's
background colour, when the page paints its first content (the start-up
overlay's spinner), and when the sign-in view is usable (its button drawn).
It then signs in with the demo account (typed with xdotool, as a player would)
and sums the memory (RSS and PSS) of the launcher and its web-view processes,
then presses "Download", waits until the demo client is installed (its record
written) and sums them again.

With --trace, each program also writes its own start-up milestones
(MK_TRACE_STARTUP: toolkit, window, web view, each asset served, the page's
navigation and paint timings), and the medians of each milestone are printed
side by side: where the time goes.

  bench/startup.py [--rounds N] [--bin DIR] [--devserver PATH] [--trace]
"""
import argparse
import collections
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
import ssl

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BACKGROUND = "0a0a0a"
# A pixel inside the sign-in button, on a row the scan lines leave untouched.
SIGN_IN_BUTTON = "480,396,b80d0d"
EMAIL_FIELD = (640, 263)
CLOSE_BUTTON = (1256, 30)
ACTION_BUTTON = (1155, 561)  # "Download" on the main view, 1280 x 720


def session_processes(sid):
    """(pid, fields of /proc/pid/stat after the name) of every live process in the session."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue
        if len(fields) > 3 and int(fields[3]) == sid:  # the session id
            yield entry, fields


def session_memory(sid):
    """RSS and PSS in MiB over every process of the session, and their count."""
    rss = pss = count = 0
    for pid, _ in session_processes(sid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
            count += 1
        except (FileNotFoundError, ProcessLookupError, PermissionError, IndexError):
            continue
    return rss / 1024, pss / 1024, count


def end_session(sid):
    try:
        os.killpg(sid, signal.SIGTERM)
    except ProcessLookupError:
        return
    for _ in range(100):
        if session_memory(sid)[2] == 0:
            return
        time.sleep(0.05)
    try:
        os.killpg(sid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def probe(bindir, title, args, program, env):
    # Files, not pipes: the program the probe leaves running holds them open.
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        done = subprocess.run([f"{bindir}/mk-paint-probe", title, BACKGROUND, *args, "--keep", "--", *program],
                              env=env, stdout=out, stderr=err, timeout=90)
        out.seek(0)
        err.seek(0)
        if done.returncode != 0:
            raise RuntimeError(f"probe failed: {err.read().strip()}")
        return json.loads(out.readline())


def xdotool(*args, env):
    subprocess.run(["xdotool", *map(str, args)], env=env, check=True)


def counts(origin, cafile):
    context = ssl.create_default_context(cafile=cafile)
    with urllib.request.urlopen(f"{origin}/__control/counts", context=context, timeout=5) as answer:
        return json.load(answer)


def wait_for(condition, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(0.1)
    return False


def fresh_env(base, display, trace):
    home = tempfile.mkdtemp(prefix="mk-startup-")
    env = dict(base)
    env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               LOCALAPPDATA=f"{home}/local", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    if trace:
        env["MK_TRACE_STARTUP"] = f"{home}/startup-trace"
    return env


def read_trace(env):
    """The traced milestones, the first time of each, with hashed asset names made plain."""
    path = env.get("MK_TRACE_STARTUP")
    marks = {}
    if not path or not os.path.exists(path):
        return marks
    with open(path) as f:
        for line in f:
            ms, _, what = line.rstrip("\n").partition(" ")
            what = re.sub(r"-[A-Za-z0-9_]{8}\.(js|css|png|svg)", r".\1", what)
            what = re.sub(r" \([0-9.]+ ms\)$", "", what)
            marks.setdefault(what, float(ms))
    return marks


def later_start(bindir, env, title, args, program, key):
    """The first paint of a start with the profile the first one left (data folders,
    cookie store, a signed-in session): how a player usually meets the window."""
    r = probe(bindir, title, args, program, env)
    time.sleep(1.5)
    end_session(r["pid"])
    return r[key]


def floor_round(bindir, base, display, trace):
    env = fresh_env(base, display, trace)
    r = probe(bindir, "Bare window", [], [f"{bindir}/mk-bare-window"], env)
    time.sleep(1.5)
    rss, pss, n = session_memory(r["pid"])
    end_session(r["pid"])
    marks = read_trace(env)
    later = later_start(bindir, env, "Bare window", [], [f"{bindir}/mk-bare-window"], "background")
    shutil.rmtree(env["HOME"], ignore_errors=True)
    return {"mapped": r["mapped"], "paint": r["background"], "rss": rss, "pss": pss, "processes": n,
            "later_paint": later, "trace": marks}


def launcher_round(bindir, base, display, origin, cafile, trace):
    env = fresh_env(base, display, trace)
    r = probe(bindir, "Marrowkeeper", ["--first-paint", "--until", SIGN_IN_BUTTON],
              [f"{bindir}/marrowkeeper"], env)
    sid = r["pid"]
    try:
        before = counts(origin, cafile).get("/api/game/player", 0)
        # Keys only after the first click: the page takes keys in order, while a click could
        # overtake keys it has not handled yet and split the text between the fields.
        xdotool("mousemove", *EMAIL_FIELD, "click", "1", env=env)
        xdotool("type", "--delay", "5", "demo@marrowkeeper.test", env=env)
        xdotool("key", "Tab", env=env)
        xdotool("type", "--delay", "5", "marrow-demo-1", env=env)
        xdotool("key", "Return", env=env)
        # Signed in once the main view has asked for the player's profile.
        signed_in = wait_for(lambda: counts(origin, cafile).get("/api/game/player", 0) > before, 10)
        time.sleep(3)  # the session read and the main view that follow the sign-in
        rss, pss, n = session_memory(sid)
        record = f"{env['LOCALAPPDATA']}/Marrowkeeper/Game/installed.json"
        downloads = counts(origin, cafile).get("/api/launcher/game/download", 0)

        def press_download():
            # The card may still be checking the install: press again until the download starts.
            xdotool("mousemove", *ACTION_BUTTON, "click", "1", env=env)
            return wait_for(lambda: counts(origin, cafile).get("/api/launcher/game/download", 0) > downloads, 1)

        installed = wait_for(press_download, 15) and wait_for(lambda: os.path.exists(record), 60)
        time.sleep(2)  # "Play" shown, the card settled
        rss_installed, pss_installed, _ = session_memory(sid)
        xdotool("mousemove", *CLOSE_BUTTON, "click", "1", env=env)
        wait_for(lambda: session_memory(sid)[2] == 0, 10)
    finally:
        end_session(sid)
    marks = read_trace(env)
    later = later_start(bindir, env, "Marrowkeeper", ["--first-paint"], [f"{bindir}/marrowkeeper"],
                        "painted")
    shutil.rmtree(env["HOME"], ignore_errors=True)
    return {"mapped": r["mapped"], "background": r["background"], "paint": r["painted"],
            "usable": r["until"], "signed_in": signed_in, "rss": rss, "pss": pss, "processes": n,
            "installed": installed, "rss_installed": rss_installed, "pss_installed": pss_installed,
            "later_paint": later, "trace": marks}


def start_display_and_server(devserver, origin):
    """An Xvfb of its own (it picks a free display and tells its number) and the dev
    server on the origin's port, listening: (xvfb, display, server)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = ":" + f.readline().strip()
    server = subprocess.Popen([devserver, "--port", origin.rsplit(":", 1)[1], "--control"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    server.stdout.readline()
    time.sleep(1)
    return xvfb, display, server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bin", default=f"{TOP}/build-release/bin")
    parser.add_argument("--devserver", default=f"{TOP}/build-release/bin/mk-devserver")
    parser.add_argument("--origin", default="https://localhost:8443")
    parser.add_argument("--trace", action="store_true", help="also print where the start-up time goes")
    args = parser.parse_args()
    cafile = f"{TOP}/.devstate/ca.crt"

    xvfb, display, server = start_display_and_server(args.devserver, args.origin)
    try:
        base = dict(os.environ)
        floor_round(args.bin, base, display, args.trace)  # warm-up: caches, fonts, shaders
        launcher_round(args.bin, base, display, args.origin, cafile, args.trace)
        floors, launchers = [], []
        for i in range(args.rounds):
            floors.append(floor_round(args.bin, base, display, args.trace))
            launchers.append(launcher_round(args.bin, base, display, args.origin, cafile, args.trace))
            brief = lambda row: {k: v for k, v in row.items() if k != "trace"}
            print(f"round {i + 1}: floor {brief(floors[-1])}\n         launcher {brief(launchers[-1])}",
                  file=sys.stderr)
    finally:
        server.terminate()
        xvfb.terminate()

    def figure(rows, key):
        values = [row[key] for row in rows]
        return min(values), statistics.median(values), max(values)

    def line(name, rows, key, unit):
        lo, med, hi = figure(rows, key)
        return f"| {name} | {lo:.0f} | {med:.0f} | {hi:.0f} | {unit} |"

    print(f"{args.rounds} rounds, floor and launcher interleaved; min | median | max")
    print("| figure | min | median | max | unit |\n|---|---|---|---|---|")
    for name, rows, key, unit in [
        ("floor: window mapped", floors, "mapped", "ms"),
        ("floor: page painted", floors, "paint", "ms"),
        ("floor: page painted, a later start", floors, "later_paint", "ms"),
        ("floor: memory (RSS, all processes)", floors, "rss", "MiB"),
        ("floor: memory (PSS, all processes)", floors, "pss", "MiB"),
        ("launcher: window mapped", launchers, "mapped", "ms"),
        ("launcher: background colour shown", launchers, "background", "ms"),
        ("launcher: page's first paint (overlay)", launchers, "paint", "ms"),
        ("launcher: page's first paint, a later start", launchers, "later_paint", "ms"),
        ("launcher: sign-in view usable", launchers, "usable", "ms"),
        ("launcher: memory after sign-in (RSS)", launchers, "rss", "MiB"),
        ("launcher: memory after sign-in (PSS)", launchers, "pss", "MiB"),
        ("launcher: memory after the install (RSS)", launchers, "rss_installed", "MiB"),
        ("launcher: memory after the install (PSS)", launchers, "pss_installed", "MiB"),
    ]:
        print(line(name, rows, key, unit))

    def ratio(launcher_key, floor_key):
        return figure(launchers, launcher_key)[1] / figure(floors, floor_key)[1]

    print(f"\nratios (medians): first paint {ratio('paint', 'paint'):.2f}x the floor's "
          f"(a later start: {ratio('later_paint', 'later_paint'):.2f}x); "
          f"memory {ratio('rss', 'rss'):.2f}x (RSS), {ratio('pss', 'pss'):.2f}x (PSS)")
    print(f"after the install: memory {ratio('rss_installed', 'rss'):.2f}x (RSS), "
          f"{ratio('pss_installed', 'pss'):.2f}x (PSS) the floor's")
    print(f"signed in every round: {all(r['signed_in'] for r in launchers)}; "
          f"installed every round: {all(r['installed'] for r in launchers)}")
    if args.trace:
        print_breakdown("floor", floors)
        print_breakdown("launcher", launchers)


def print_breakdown(name, rows):
    """Each milestone's median over the rounds (ms since the process started), in time order."""
    times = collections.defaultdict(list)
    for row in rows:
        for what, ms in row["trace"].items():
            times[what].append(ms)
    print(f"\n{name}: where the time goes (median ms since the process started; rounds that saw it)")
    for what, values in sorted(times.items(), key=lambda item: statistics.median(item[1])):
        print(f"  {statistics.median(values):7.1f}  {what}  ({len(values)})")


if __name__ == "__main__":
    main()
