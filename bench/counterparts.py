#!/usr/bin/env python3
"""Times the real counterparts of bench/txtutil_bench and bench/zlib_bench on the same data.

Writes the data sets to a temporary folder, times coreutils base64 (encode, decode) and python's
zlib (raw deflate, level -1, window -15, memory level 9, default strategy, sync flush: the
parameters of our frame), then runs our benchmarks on the same files. Usage:
    bench/counterparts.py [build/release]
"""
import os
import subprocess
import sys
import tempfile
import time
import zlib

TEN_MIB = 10 << 20


def xml_data():
    parts, size, i = [], 0, 0
    while size < TEN_MIB:
        name = ("user%d" % i) if i % 3 else ("\u5f20\u4e09%d" % i)
        if i % 7 == 0:
            name += "\U0001F600"
        piece = ('<contact id="%d"><name>%s</name><presence>400</presence></contact>'
                 % (i * 7919 % 1000003, name)).encode()
        parts.append(piece)
        size += len(piece)
        i += 1
    data = b"".join(parts)[:TEN_MIB]
    return data.decode("utf-8", "ignore").encode("utf-8")


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def mbps(nbytes, seconds):
    return nbytes / seconds / 1e6


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    with tempfile.TemporaryDirectory() as folder:
        random_path = os.path.join(folder, "random.bin")
        xml_path = os.path.join(folder, "contacts.xml")
        b64_path = os.path.join(folder, "random.b64")
        random_bytes = os.urandom(TEN_MIB)
        xml = xml_data()
        open(random_path, "wb").write(random_bytes)
        open(xml_path, "wb").write(xml)
        subprocess.run(["base64", "-w0", random_path], stdout=open(b64_path, "wb"), check=True)

        def run(cmd):
            subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)

        enc = best_of(5, lambda: run(["base64", "-w0", random_path]))
        dec = best_of(5, lambda: run(["base64", "-d", b64_path]))
        print("coreutils base64 encode: %.0f MB/s" % mbps(TEN_MIB, enc))
        print("coreutils base64 decode: %.0f MB/s (decoded bytes)" % mbps(TEN_MIB, dec))

        def deflate():
            c = zlib.compressobj(-1, zlib.DEFLATED, -15, 9, 0)
            return c.compress(xml) + c.flush(zlib.Z_SYNC_FLUSH)

        raw = deflate()
        comp = best_of(5, deflate)
        decomp = best_of(5, lambda: zlib.decompressobj(-15).decompress(raw))
        print("python zlib deflate:     %.0f MB/s (ratio %.2f)" % (mbps(len(xml), comp), len(xml) / len(raw)))
        print("python zlib inflate:     %.0f MB/s" % mbps(len(xml), decomp))

        env = dict(os.environ, TALVEX_BENCH_DATA=folder)
        for name in ("txtutil_bench", "zlib_bench"):
            exe = os.path.join(build, "bench", name)
            subprocess.run([exe, "--benchmark_min_time=1"], env=env, check=True)


if __name__ == "__main__":
    main()
