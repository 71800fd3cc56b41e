#!/usr/bin/env python3
"""Seconds of `vzreg import` of a file with N sibling keys (each with one
value) into an empty registry, and of one `vzreg set` of a new value under
a new sibling key in that registry, for N = 5,000, 10,000, 20,000 and
40,000. Time that grows in step with N is linear; four times the time for
twice the keys is quadratic.

    bench_vzreg [--sizes 5000,10000,20000,40000] [--runs R]

Each size runs in a fresh platform root; the best of R runs (default 3) is
shown. vzreg is taken from the directory of this script.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
vzreg = os.path.join(here, "vzreg")


def timed(args, env):
    t = time.perf_counter()
    subprocess.run([vzreg] + args, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sizes", default="5000,10000,20000,40000")
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    print("| sibling keys | import (s) | one set (s) |")
    print("|---:|---:|---:|")
    for n in [int(s) for s in a.sizes.split(",")]:
        best_import = best_set = None
        for run in range(a.runs):
            root = tempfile.mkdtemp(prefix="bench-vzreg-")
            try:
                env = dict(os.environ, VZ_ROOT=root)
                path = os.path.join(root, "import.reg")
                with open(path, "w") as f:
                    f.write("REGEDIT4\n\n")
                    for i in range(n):
                        f.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\Key%06d]\n" % i)
                        f.write("\"Value\"=\"text %d\"\n\n" % i)
                ti = timed(["import", path], env)
                ts = timed(["set", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Bench\\New%d" % run, "V", "x"], env)
                best_import = ti if best_import is None else min(best_import, ti)
                best_set = ts if best_set is None else min(best_set, ts)
            finally:
                shutil.rmtree(root, ignore_errors=True)
        print("| %d | %.3f | %.3f |" % (n, best_import, best_set), flush=True)


if __name__ == "__main__":
    main()
