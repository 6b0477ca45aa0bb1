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
and sums the memory (RSS and PSS) of the launcher and its web-view processes.

  bench/startup.py [--rounds N] [--bin DIR] [--devserver PATH]
"""
import argparse
import json
import os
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
PASSWORD_FIELD = (640, 339)
CLOSE_BUTTON = (1256, 30)


def session_memory(sid):
    """RSS and PSS in MiB over every process of the session, and their count."""
    rss = pss = count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) != sid:  # the session id, fields after the name
                continue
            with open(f"/proc/{entry}/smaps_rollup") as f:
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


def fresh_env(base, display):
    home = tempfile.mkdtemp(prefix="mk-startup-")
    env = dict(base)
    env.update(DISPLAY=display, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               LOCALAPPDATA=f"{home}/local", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    return env


def floor_round(bindir, base, display):
    env = fresh_env(base, display)
    r = probe(bindir, "Bare window", [], [f"{bindir}/mk-bare-window"], env)
    time.sleep(1.5)
    rss, pss, n = session_memory(r["pid"])
    end_session(r["pid"])
    return {"mapped": r["mapped"], "paint": r["background"], "rss": rss, "pss": pss, "processes": n}


def launcher_round(bindir, base, display, origin, cafile):
    env = fresh_env(base, display)
    r = probe(bindir, "Marrowkeeper", ["--first-paint", "--until", SIGN_IN_BUTTON],
              [f"{bindir}/marrowkeeper"], env)
    sid = r["pid"]
    try:
        before = counts(origin, cafile).get("/api/auth/sign-in/email", 0)
        xdotool("mousemove", *EMAIL_FIELD, "click", "1", env=env)
        xdotool("type", "--delay", "5", "demo@marrowkeeper.test", env=env)
        xdotool("mousemove", *PASSWORD_FIELD, "click", "1", env=env)
        xdotool("type", "--delay", "5", "marrow-demo-1", env=env)
        xdotool("key", "Return", env=env)
        signed_in = wait_for(lambda: counts(origin, cafile).get("/api/auth/sign-in/email", 0) > before, 10)
        time.sleep(3)  # the session read and the main view that follow the sign-in
        rss, pss, n = session_memory(sid)
        xdotool("mousemove", *CLOSE_BUTTON, "click", "1", env=env)
        wait_for(lambda: session_memory(sid)[2] == 0, 10)
    finally:
        end_session(sid)
    return {"mapped": r["mapped"], "background": r["background"], "paint": r["painted"],
            "usable": r["until"], "signed_in": signed_in, "rss": rss, "pss": pss, "processes": n}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bin", default=f"{TOP}/build-release/bin")
    parser.add_argument("--devserver", default=f"{TOP}/build-release/bin/mk-devserver")
    parser.add_argument("--origin", default="https://localhost:8443")
    args = parser.parse_args()
    cafile = f"{TOP}/.devstate/ca.crt"

    # Xvfb picks a free display itself and tells its number.
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = ":" + f.readline().strip()
    server = subprocess.Popen([args.devserver, "--port", args.origin.rsplit(":", 1)[1], "--control"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        server.stdout.readline()
        time.sleep(1)
        base = dict(os.environ)
        floor_round(args.bin, base, display)  # warm-up: caches, fonts, shaders
        launcher_round(args.bin, base, display, args.origin, cafile)
        floors, launchers = [], []
        for i in range(args.rounds):
            floors.append(floor_round(args.bin, base, display))
            launchers.append(launcher_round(args.bin, base, display, args.origin, cafile))
            print(f"round {i + 1}: floor {floors[-1]}\n         launcher {launchers[-1]}", file=sys.stderr)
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
    print(line("floor: window mapped", floors, "mapped", "ms"))
    print(line("floor: page painted", floors, "paint", "ms"))
    print(line("floor: memory (RSS, all processes)", floors, "rss", "MiB"))
    print(line("floor: memory (PSS, all processes)", floors, "pss", "MiB"))
    print(line("launcher: window mapped", launchers, "mapped", "ms"))
    print(line("launcher: background colour shown", launchers, "background", "ms"))
    print(line("launcher: page's first paint (overlay)", launchers, "paint", "ms"))
    print(line("launcher: sign-in view usable", launchers, "usable", "ms"))
    print(line("launcher: memory after sign-in (RSS)", launchers, "rss", "MiB"))
    print(line("launcher: memory after sign-in (PSS)", launchers, "pss", "MiB"))
    fp = statistics.median(r["paint"] for r in launchers) / statistics.median(r["paint"] for r in floors)
    mem = statistics.median(r["rss"] for r in launchers) / statistics.median(r["rss"] for r in floors)
    pmem = statistics.median(r["pss"] for r in launchers) / statistics.median(r["pss"] for r in floors)
    print(f"\nratios (medians): first paint {fp:.2f}x the floor's; memory {mem:.2f}x (RSS), {pmem:.2f}x (PSS)")
    print(f"signed in every round: {all(r['signed_in'] for r in launchers)}")


if __name__ == "__main__":
    main()
