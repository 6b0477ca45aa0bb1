#!/usr/bin/env python3
"""Writes a deterministic, game-like client folder for the extraction benchmark.

The mix follows what an installed client holds: a few large packs (one near-random,
one moderately compressible), a few dozen mid-sized asset packs, a few hundred
compressible binaries and a couple of thousand small text/JSON files. The same seed
always gives the same bytes, so archives made from it are comparable between runs.

    make-client.py FOLDER [SCALE]     SCALE 1.0 is about 560 MB
"""
import json
import os
import random
import sys

MIB = 1 << 20


def random_bytes(rng, n):
    return rng.randbytes(n)


def compressible_bytes(rng, n, vocabulary):
    # Chunks drawn from a small vocabulary with random bytes between them compress to
    # about 40 % with Deflate, much like executables and meshes do.
    parts, size = [], 0
    while size < n:
        if rng.random() < 0.25:
            part = rng.randbytes(rng.randint(4, 48))
        else:
            part = vocabulary[rng.randrange(len(vocabulary))]
        parts.append(part)
        size += len(part)
    return b"".join(parts)[:n]


def text_bytes(rng, n, words):
    if rng.random() < 0.5:
        items, size = [], 0
        while size < n:
            item = {"id": rng.randrange(1 << 30), "name": " ".join(rng.choices(words, k=3)),
                    "weight": round(rng.random() * 100, 3), "tags": rng.choices(words, k=4)}
            items.append(item)
            size += 120
        return json.dumps(items, indent=1).encode()[:n]
    lines, size = [], 0
    while size < n:
        line = " ".join(rng.choices(words, k=rng.randint(4, 14))) + "\n"
        lines.append(line)
        size += len(line)
    return "".join(lines).encode()[:n]


def write(folder, name, data):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    folder = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    rng = random.Random(20240611)
    vocabulary = [rng.randbytes(rng.randint(4, 64)) for _ in range(400)]
    words = ["".join(rng.choices("abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 10)))
             for _ in range(3000)]
    s = lambda n: max(1, int(n * scale))

    write(folder, "Marrowkeeper.exe", compressible_bytes(rng, s(24 * MIB), vocabulary))
    write(folder, "Data/Packs/world.pak", random_bytes(rng, s(120 * MIB)))
    write(folder, "Data/Packs/terrain.bin", compressible_bytes(rng, s(110 * MIB), vocabulary))
    for i in range(24):
        data = random_bytes(rng, s(rng.randint(2, 8) * MIB))
        write(folder, f"Data/Packs/assets{i:03}.pak", data)
    for i in range(320):
        d = f"Data/Bin/{i % 16:02}"
        write(folder, f"{d}/module{i:04}.bin",
              compressible_bytes(rng, s(rng.randint(32 << 10, 1 << 20)), vocabulary))
    for i in range(1700):
        d = f"Data/Config/{i % 40:02}"
        ext = "json" if i % 2 else "txt"
        write(folder, f"{d}/entry{i:05}.{ext}", text_bytes(rng, s(rng.randint(256, 48 << 10)), words))
    for i in range(8):
        os.makedirs(os.path.join(folder, f"Saved/Empty{i}"), exist_ok=True)


if __name__ == "__main__":
    main()
