#!/usr/bin/env python3
"""Times our extraction and download against peers, interleaved, and prints a table.

Each round runs every tool once on the same input, in turn, so that a busy machine slows
all of them alike; the table holds medians of wall time, CPU time (user + system) and peak
RSS over the rounds (/usr/bin/time), and ratios to the fastest peer.

    bench/run.py [--rounds N] [--only extract|download] [--archives deflate,xz,...]
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.environ.get("BENCH_DIR", os.path.join(TOP, "build", "bench"))
BIN = os.path.join(TOP, "build-release", "bin")
DEV = os.path.join(TOP, ".devstate")


def timed(cmd, env=None):
    """Runs cmd under /usr/bin/time; returns (wall s, cpu s, peak RSS MiB)."""
    fmt = "%e %U %S %M"
    with tempfile.NamedTemporaryFile("r") as out:
        result = subprocess.run(["/usr/bin/time", "-o", out.name, "-f", fmt] + cmd, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        fields = out.read().split()[-4:]
    if result.returncode != 0:
        return None, result.stderr.strip().splitlines()[-1:] if result.stderr else ""
    wall, user, system, rss = map(float, fields)
    return (wall, user + system, rss / 1024), None


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run(["sync"])


def report(title, rows):
    print(f"\n{title}")
    print(f"| {'input':<12} | {'tool':<10} | {'wall s':>7} | {'CPU s':>6} | {'RSS MiB':>7} |"
          f" {'wall/peer':>9} | {'CPU/peer':>8} |")
    print("|" + "|".join("-" * w for w in (14, 12, 9, 8, 9, 11, 10)) + "|")
    for name, tools, best in rows:
        for tool, stats in tools.items():
            if stats is None:
                print(f"| {name:<12} | {tool:<10} | {'failed':>7} | {'':>6} | {'':>7} | {'':>9} | {'':>8} |")
                continue
            wall, cpu, rss = stats
            ratio = f"{wall / best[0]:.2f}" if best and tool == "ours" else ""
            cpu_ratio = f"{cpu / best[1]:.2f}" if best and tool == "ours" else ""
            print(f"| {name:<12} | {tool:<10} | {wall:7.2f} | {cpu:6.2f} | {rss:7.1f} |"
                  f" {ratio:>9} | {cpu_ratio:>8} |")


def medians(samples):
    if not samples:
        return None
    return tuple(statistics.median(s[i] for s in samples) for i in range(3))


ARCHIVES = ("stored", "deflate", "deflate64", "xz", "zstd")


def extraction(rounds, archives=ARCHIVES):
    out = os.path.join(BENCH, "out")
    peers = {
        "ours": lambda a: [os.path.join(BIN, "mk-bench-extract"), a, out],
        "bsdtar": lambda a: ["bsdtar", "-xf", a, "-C", out],
        "7zz": lambda a: ["7zz", "x", "-y", "-bso0", "-bsp0", f"-o{out}", a],
        "unzip": lambda a: ["unzip", "-qq", "-o", a, "-d", out],
    }
    rows = []
    for name in archives:
        archive = os.path.join(BENCH, f"{name}.zip")
        if not os.path.exists(archive):
            continue
        samples = {tool: [] for tool in peers}
        failed = set()
        for _ in range(rounds):
            for tool, cmd in peers.items():
                if tool in failed:
                    continue
                fresh(out)
                stats, error = timed(cmd(archive))
                if stats is None:
                    failed.add(tool)
                else:
                    samples[tool].append(stats)
        tools = {tool: (None if tool in failed else medians(s)) for tool, s in samples.items()}
        peer_stats = [v for k, v in tools.items() if k != "ours" and v]
        best = min(peer_stats, key=lambda s: s[0]) if peer_stats else None
        rows.append((f"{name} {os.path.getsize(archive) >> 20} MiB", tools, best))
        sys.stdout.flush()
    shutil.rmtree(out, ignore_errors=True)
    report("Extraction (median of %d interleaved rounds; ratios to the fastest peer)" % rounds,
           rows)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def download(rounds):
    payload = os.path.join(BENCH, "stored.zip")
    port = free_port()
    work = tempfile.mkdtemp(prefix="mk-bench-nginx-")
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
daemon off; worker_processes 1; pid {work}/nginx.pid; error_log {work}/error.log;
events {{}}
http {{
  access_log off; sendfile on;
  client_body_temp_path {work}; proxy_temp_path {work}; fastcgi_temp_path {work};
  uwsgi_temp_path {work}; scgi_temp_path {work};
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {DEV}/server.crt; ssl_certificate_key {DEV}/server.key;
    location = /api/launcher/game/download {{ alias {payload}; default_type application/zip; }}
  }}
}}
""")
    nginx = subprocess.Popen(["nginx", "-c", conf, "-p", work], stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        origin = f"https://localhost:{port}"
        home = os.path.join(work, "home")
        env = dict(os.environ, LOCALAPPDATA=home)
        target = os.path.join(work, "curl.zip")
        peers = {
            "ours": ([os.path.join(BIN, "mk-bench-download"), origin, "bench"], env),
            "curl": (["curl", "-sS", "--fail", "--cacert", f"{DEV}/ca.crt", "-H",
                      "Authorization: Bearer bench", "-o", target,
                      origin + "/api/launcher/game/download"], None),
        }
        samples = {tool: [] for tool in peers}
        for _ in range(rounds):
            for tool, (cmd, e) in peers.items():
                shutil.rmtree(home, ignore_errors=True)
                if os.path.exists(target):
                    os.remove(target)
                subprocess.run(["sync"])
                stats, error = timed(cmd, e)
                if stats is None:
                    sys.exit(f"{tool} failed: {error}")
                samples[tool].append(stats)
        tools = {tool: medians(s) for tool, s in samples.items()}
        mib = os.path.getsize(payload) / (1 << 20)
        report(f"Download of {mib:.0f} MiB over loopback HTTPS from nginx "
               f"(median of {rounds} interleaved rounds; ratios to curl)",
               [(f"{mib:.0f} MiB", tools, tools["curl"])])
        for tool, (wall, _, _) in tools.items():
            print(f"  {tool}: {mib / wall:.0f} MiB/s")
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["extract", "download"])
    parser.add_argument("--archives", default=",".join(ARCHIVES),
                        help="comma-separated subset of " + ",".join(ARCHIVES))
    args = parser.parse_args()
    if args.only != "download":
        extraction(args.rounds, [a for a in args.archives.split(",") if a])
    if args.only != "extract":
        download(args.rounds)


if __name__ == "__main__":
    main()
