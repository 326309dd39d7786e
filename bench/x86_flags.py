#!/usr/bin/env python3
"""The x86 decoder's build flags, measured: liblzma's launcher build for i686 with each set of
flags below, the bare loop (bench/bare_decode_win32.cpp) over the per-file form of a corpus with
every file LZMA-encoded, the same loop over the 5.4.1 small build the launcher carried before, the
x86 stub's size with each build, and with --whole the launcher itself (-u -ms of the solid form,
a stub linked with each build). Runs inside scripts/wine-env.sh --arch x86, after make build and
make bench (which leaves the corpus and the baseline loop):

    scripts/wine-env.sh --arch x86 /usr/bin/python3 bench/x86_flags.py [--runs N] [--whole]
        [--data DIR] [--only NAME,...]

Prints a table in the form docs/performance.md keeps; the processor is lscpu's. Each figure is
the median of N runs (in-process decoding time for the bare loop, the whole process for the
launcher), the variants in alternation so that a drifting machine does not bias the ratios.
"""
import argparse
import os
import pathlib
import re
import statistics
import subprocess
import time

from wine_arch import ROOT, WINE, wine_arch, winpath

WIN32 = ROOT / "build" / "win32"
WORK = ROOT / "build" / "flags"
CC = "i686-w64-mingw32-gcc-posix"
CXX = "i686-w64-mingw32-g++-posix"
# name -> (flags added to the launcher build's own: -O2, function sections, no unwind tables;
# QUILL_LZMA_COLD_FLAGS, the flags of the code that runs once a stream or a block, None for
# scripts/build-liblzma.sh's default).
VARIANTS = {
    "O2 (before)": ("", ""),
    "O2, cold code -Os": ("", None),
    "O3, cold code -Os": ("-O3", None),
    "O2 SSE2, cold code -Os": ("-msse2 -mfpmath=sse", None),
    "O2 rc 0x03, cold code -Os": ("-DLZMA_RANGE_DECODER_CONFIG=0x03", None),
}


def sh(*cmd, **kw):
    return subprocess.run([str(c) for c in cmd], check=True, **kw)


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def build(name, flags, cold):
    """liblzma, the bare loop and the stub of one variant; answers (loop, stub)."""
    out = WORK / slug(name)
    prefix = out / "liblzma"
    env = dict(os.environ)
    if cold is not None:
        env["QUILL_LZMA_COLD_FLAGS"] = cold
    sh(ROOT / "scripts" / "build-liblzma.sh", CC, "i686-w64-mingw32", out / "src", prefix,
       "launcher", flags, env=env)
    lib = prefix / "lib" / "liblzma.a"
    loop = out / "qbench_decode.exe"
    sh(CXX, "-Os", "-std=c++20", "-DLZMA_API_STATIC", f"-I{prefix / 'include'}", f"-I{ROOT}",
       ROOT / "bench" / "bare_decode_win32.cpp", ROOT / "payload" / "entry_decoder.cpp",
       ROOT / "payload" / "entry_format.cpp", ROOT / "payload" / "file_check.cpp", lib,
       "-static", "-s", "-o", loop)
    # The stub as the build links it (cmake/QuillCommon.cmake), with this liblzma.
    stub = out / "quillstub.exe"
    sh(CXX, "-mwindows", "-static", "-Wl,--no-insert-timestamp", "-nostartfiles",
       "-Wl,-e,_QuillEntry", "-Wl,--gc-sections", "-s", "-o", stub,
       WIN32 / "CMakeFiles" / "quill_entry_point.dir" / "launcher" / "main_win32.cpp.obj",
       WIN32 / "CMakeFiles" / "quill_stub_resources.dir" / "resources" / "launcher.rc.res",
       WIN32 / "libquill_win32.a", WIN32 / "libquill_core.a", lib,
       "-lkernel32", "-luser32", "-lgdi32", "-ladvapi32")
    return loop, stub


def bare(loop, installer):
    out = sh(WINE, loop, winpath(installer), capture_output=True, text=True).stdout
    return int(re.search(r"(\d+) us", out)[1]) / 1e6


def whole(installer, cwd):
    if cwd.exists():
        sh("rm", "-rf", cwd)
    cwd.mkdir(parents=True)
    start = time.monotonic()
    sh(WINE, winpath(installer), "-u", "-ms", cwd=cwd)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--whole", action="store_true")
    ap.add_argument("--data", type=pathlib.Path,
                    default=ROOT / "build" / "bench" / "corpus-0.5" / "comp")
    ap.add_argument("--whole-data", type=pathlib.Path, nargs="*",
                    help="what the launcher unpacks (default: --data)")
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    wine_arch("x86", "bench/x86_flags.py")
    names = [n for n in VARIANTS if not args.only or slug(n) in args.only.split(",")]
    WORK.mkdir(parents=True, exist_ok=True)
    built = {n: build(n, *VARIANTS[n]) for n in names}
    quillpack = ROOT / "build" / "release" / "quillpack"
    lzma = WORK / f"{args.data.name}-lzma.exe"
    if not lzma.exists():
        sh(quillpack, "build", "-q", "--no-setup", "--arch", "x86", "--solid", "off", "--store",
           "never", "-o", lzma, args.data)
    loops = {n: built[n][0] for n in names}
    loops["5.4.1 small"] = WIN32 / "bench" / "qbench_decode_baseline.exe"
    solid = {}
    if args.whole:
        for n in names:
            solid[n] = WORK / slug(n) / "solid.exe"
            if not solid[n].exists():
                sh(quillpack, "build", "-q", "--no-setup", "--arch", "x86", "--stub", built[n][1],
                   "-o", solid[n], *(args.whole_data or [args.data]))
    times = {n: [] for n in loops}
    runs = {n: [] for n in solid}
    for n in loops:  # a warm-up
        bare(loops[n], lzma)
    for _ in range(args.runs):
        for n in loops:
            times[n].append(bare(loops[n], lzma))
        for n in solid:
            runs[n].append(whole(solid[n], WORK / "out"))
    cpu = re.search(r"Model name:\s*(.*)", sh("lscpu", capture_output=True, text=True).stdout)[1]
    base = statistics.median(times["5.4.1 small"])
    def mb(dirs):
        return sum(f.stat().st_size for d in dirs for f in d.rglob("*") if f.is_file()) / 1e6
    print(f"Processor: {cpu}; bare loop over {args.data.name} ({mb([args.data]):.1f} MB)" +
          (f", launcher over {', '.join(d.name for d in args.whole_data or [args.data])} "
           f"({mb(args.whole_data or [args.data]):.1f} MB)" if args.whole else "") +
          f"; median of {args.runs} runs.\n")
    fastest = min(times["5.4.1 small"])
    print("| liblzma for i686 | bare loop | against 5.4.1 small (medians; fastest runs) | "
          "launcher -u (solid) | x86 stub |")
    print("|---|---|---|---|---|")
    for n in loops:
        t = statistics.median(times[n])
        w = (f"{statistics.median(runs[n]):.2f} s ({min(runs[n]):.2f}-{max(runs[n]):.2f})"
             if n in runs else "-")
        size = f"{built[n][1].stat().st_size} bytes" if n in built else "-"
        flags = VARIANTS[n][0] if n in VARIANTS else ""
        label = f"{n} (`{flags}`)" if flags else n
        print(f"| {label} | {t:.2f} s ({min(times[n]):.2f}-{max(times[n]):.2f}) | "
              f"{base / t:.2f}x; {fastest / min(times[n]):.2f}x | {w} | {size} |")


if __name__ == "__main__":
    main()
