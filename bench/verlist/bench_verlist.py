#!/usr/bin/env python3
"""Files per second of verlist over a tree of a few thousand PE files, beside
exiftool reading the same version strings from the same tree.

    bench_verlist [--files N] [--runs R] [--keep]

The tree is made from the version-reader test fixtures
(platform/win/tests/fixtures): copies of the 32- and 64-bit programs and
libraries, each with its FileVersion and InternalName strings rewritten in
place so that every file carries different strings, plus files without a
version resource and files that are not PE images at all, spread over
nested directories. verlist runs against a fresh platform root whose
registry names the tree as the installation directory.

The reference is exiftool (Debian package libimage-exiftool-perl; install it
by hand with `apt-get install -y libimage-exiftool-perl`, it is not a build
dependency). Without it the script measures verlist alone. With it, the
script also checks that both found the same twelve strings in the same
files. exiftool writes characters beyond U+FFFF as two 3-byte surrogate
halves instead of one 4-byte UTF-8 sequence, so the tree's strings are kept
within the basic plane.

Exit status: 0, or 1 when the two disagree about a string.
"""
import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.realpath(__file__))
BIN = os.environ.get("VZ_BIN_DIR", HERE)
SOURCE = os.environ.get("VZ_SOURCE_DIR", os.path.realpath(os.path.join(HERE, "..", "..")))
NAMES = ["FileDescription", "BuildDate", "CompanyName", "FileVersion", "InternalName",
         "LegalCopyright", "Level", "OriginalFilename", "ProductName", "ProductVersion",
         "Package", "Release"]


def fixtures_dir():
    for candidate in (os.path.join(SOURCE, "platform/win/tests/fixtures"),
                      os.path.join(HERE, "../../platform/win/tests/fixtures")):
        if os.path.isdir(candidate):
            return candidate
    sys.exit("bench_verlist: cannot find platform/win/tests/fixtures (set VZ_SOURCE_DIR)")


def utf16(s):
    return s.encode("utf-16-le")


def variant(image, n):
    """The image with same-length strings changed to carry the number n."""
    out = image
    for old in ("9.1.0.7", "9.1.0.2", "trigserv"):
        if utf16(old) in out:
            new = (str(n).rjust(len(old), "0"))[-len(old):]
            out = out.replace(utf16(old), utf16(new))
    # Keep within the basic plane (see the note above): the musical symbol
    # U+1D11E becomes two letters.
    return out.replace(b"\x34\xd8\x1e\xdd", utf16("ab"))


def make_tree(top, files):
    fx = fixtures_dir()
    images = {name: open(os.path.join(fx, name), "rb").read()
              for name in ("full32.exe", "full64.dll", "nolevel64.dll", "notrans32.dll", "noversion64.exe")}
    kinds = [("full32.exe", ".exe"), ("full64.dll", ".dll"), ("nolevel64.dll", ".dll"),
             ("full32.exe", ".EXE"), ("full64.dll", ".dll"), ("notrans32.dll", ".dll"),
             ("noversion64.exe", ".exe"), (None, ".dll")]
    per_dir = 100
    for n in range(files):
        d = os.path.join(top, "group%02d" % (n // (per_dir * 10)), "part%03d" % (n // per_dir))
        os.makedirs(d, exist_ok=True)
        source, ext = kinds[n % len(kinds)]
        data = variant(images[source], n) if source else b"not a program\n" * 50
        with open(os.path.join(d, "file%05d%s" % (n, ext)), "wb") as f:
            f.write(data)


def run_verlist(root, top):
    env = dict(os.environ, VZ_ROOT=root)
    start = time.perf_counter()
    r = subprocess.run([os.path.join(BIN, "verlist")], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("bench_verlist: verlist failed: " + r.stderr.decode())
    return elapsed


def parse_report(path):
    found = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line.startswith("Version information for file: "):
                current = found.setdefault(line[len("Version information for file: "):].rstrip(" "), {})
            elif current is not None and line and not line.startswith("Translation "):
                current[line[:20].rstrip(" ")] = line[21:]
    return found


def run_exiftool(top):
    cmd = ["exiftool", "-r", "-j", "-q", "-q", "-charset", "UTF8", "-ext", "exe", "-ext", "dll"]
    cmd += ["-" + n for n in NAMES] + [top]
    start = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    canonical = {n.lower(): n for n in NAMES}
    found = {}
    for item in json.loads(r.stdout.decode("utf-8") or "[]"):
        # exiftool spells some tags in its own case ("OriginalFileName").
        strings = {canonical[k.lower()]: str(v) for k, v in item.items() if k.lower() in canonical}
        if strings:
            found[item["SourceFile"]] = strings
    return elapsed, found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--files", type=int, default=4000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--keep", action="store_true", help="keep the generated tree")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="bench-verlist-")
    try:
        top = os.path.join(work, "inst")
        make_tree(top, args.files)
        env = dict(os.environ, VZ_ROOT=work)
        subprocess.run([os.path.join(BIN, "vzreg"), "set",
                        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvex\\Norvane\\CurrentVersion", "FilePath", top],
                       env=env, check=True)
        run_verlist(work, top)  # warm the page cache
        times = [run_verlist(work, top) for _ in range(args.runs)]
        t = statistics.median(times)
        ours = parse_report(os.path.join(top, "VERLIST.TXT"))
        print("tree: %d files (.exe/.dll), %d with version information" % (args.files, len(ours)))
        print("verlist:  median %.3f s of %d runs, %.0f files/s" % (t, args.runs, args.files / t))

        if not shutil.which("exiftool"):
            print("exiftool: not installed (apt-get install -y libimage-exiftool-perl); no comparison")
            return 0
        et, theirs = run_exiftool(top)
        print("exiftool: %.3f s, %.0f files/s" % (et, args.files / et))
        print("ratio:    verlist is %.1f times as fast" % (et / t))

        differences = []
        for path in sorted(set(ours) | set(theirs)):
            a, b = ours.get(path), theirs.get(path)
            if a != b:
                differences.append((path, a, b))
        strings = sum(len(v) for v in ours.values())
        if differences:
            print("strings:  %d files differ, for example:" % len(differences))
            for path, a, b in differences[:5]:
                print("  %s\n    verlist:  %s\n    exiftool: %s" % (path, a, b))
            return 1
        print("strings:  identical (%d files, %d strings)" % (len(ours), strings))
        return 0
    finally:
        if args.keep:
            print("tree kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
