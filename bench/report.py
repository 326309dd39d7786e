"""Writes docs/performance.md and docs/performance.png from the benchmark's results.

The file has one section per architecture's launcher, each between `<!-- bench:KEY -->` and
`<!-- /bench:KEY -->` and labelled with its machine and date. A run rewrites the general part at
the top and its own architecture's section; every other section (the other architecture's, and
earlier figures kept by hand under a key of their own) stays as it is. Each section carries the
figures of its chart panel in a `<!-- chart ... -->` line: the time to unpack the whole corpus
with Quill on every core and on one thread and with NSIS solid and non-solid, in seconds. The
chart reads at a glance; the detail stays in the tables.

    report.py [--out DIR] [RESULTS.json ...]

writes the sections of the given results (build/bench/results-ARCH.json, which run_bench.py
leaves), redraws the chart from every section in DIR/performance.md (default docs) and prints
each section's heading and target line.
"""
import argparse
import json
import pathlib
import re
import statistics

MB = 1e6
TARGET = 1.05  # launcher time at most this many times the bare loop's
BASELINE = "bare loop, all LZMA, 5.4.1 small"
# The decoder built for speed against the small build it replaced (bare loops, whole corpus), and
# the launcher against NSIS non-solid on the compressible part: at least this much faster.
CODEC_TARGET = {"x86": 1.1, "x64": 1.4}
NSIS_TARGET = {"x86": 1.4, "x64": 1.8}
MEMORY_HEADROOM_MIB = 4  # peak private memory at most the 8 MiB dictionary and this much
LABELS = {"all": "whole corpus", "comp": "compressible part", "incomp": "incompressible part"}
ALL_TOOLS = ["launcher", "launcher, one thread", "launcher, entries", "launcher, entries unchecked",
             "bare loop", "bare loop + files", "launcher, all LZMA",
             "bare loop, all LZMA", BASELINE, "NSIS solid", "NSIS non-solid"]
# Stored entries: the launcher on the incompressible part at least this much faster than with
# every file LZMA-encoded, and its installer at most this much larger.
STORED_SPEEDUP = 4.0
# Checking every file against its checksum record costs at most this share of extraction time.
CHECKSUM_COST = 0.02
# The solid form: its installer at most this many times xz -6 of a tar of the same files, and at
# preset 9e this many times 7-Zip's solid -mx9 archive; on every core at least this much faster
# than on one (on the compressible part, mostly large files); against NSIS solid on the whole
# corpus at least this much faster; on incompressible data at most this many times the per-file
# form's time (which stores such files); -u of one small file at most this share of -u of all.
SOLID_XZ_SIZE = 1.05
SOLID_7Z_SIZE = 1.02
SOLID_THREADS = 1.7
SOLID_NSIS = {"x86": 3.0, "x64": 4.0}
SOLID_INCOMPRESSIBLE = 1.3
SINGLE_FILE_SHARE = 0.25
STORED_SIZE_GROWTH = 0.005
# The packaging tool builds the bench's many small files in at most this many seconds.
SMALL_FILES_SECONDS = 10
ARCH_ORDER = ["x86", "x64"]
# The chart's bars: the tool measured, its label and its colour, the same in every panel.
CHART_BARS = [("launcher", "Quill, every core", "#1f5fa8"),
              ("launcher, one thread", "Quill, one thread", "#6fb0e8"),
              ("NSIS solid", "NSIS solid", "#d9531e"),
              ("NSIS non-solid", "NSIS non-solid", "#f0a830")]
ARCH_NAMES = {"x86": "x86 launcher (32-bit, build/win32)",
              "x64": "x64 launcher (64-bit, build/win64)"}
SECTION = re.compile(r"<!-- bench:(?P<key>[\w.-]+) -->\n.*?<!-- /bench:(?P=key) -->\n",
                     re.DOTALL)
CHART = re.compile(r"^<!-- chart (?P<data>\{.*\}) -->$", re.MULTILINE)

HEADER = """# Performance

Measured by `make bench`: scripts/bench.sh runs bench/run_bench.py once for each architecture
whose launcher this machine can run under Wine, and bench/report.py writes this file. Every
Windows program runs under Wine as a whole process, timed from its start to its end after a
warm-up run, with the tools in alternation; each figure is the median of the runs with the
minimum and maximum in brackets. Whole runs under Wine end on steps of about 50 ms (as the
figures below show), so a ratio between runs of a few tenths of a second
(the incompressible part, one file) can move by a step's worth either way.

Each section below is one architecture's launcher, labelled with the machine and the date of its
run; a new run replaces only the section of its own architecture. Each section states its targets
with their figures and whether they were met.

Corpus: bench/gen_corpus.py (fixed seeds; the scale is given per section): large code-like
binaries, text, a few hundred small files, and incompressible data (the RAW folder), and in REAL/
real Windows program files, Wine's PE DLLs and programs of both architectures, stripped (every
fifth of them at scale 1; which ones depends on the Wine version installed), timed whole and as
the compressible and incompressible parts.

The launcher runs in unpack mode (`-u -ms`: every file into the current directory, no window).
"launcher" is the installer as quillpack makes it, the solid form: every file in one .xz stream
of independent blocks, decoded on every core; "launcher, one thread" the same on a stub held to
one decoding thread (bench/one_thread_win32.cpp). "launcher, entries" is the per-file form
(`--solid off`: an entry per file, the files that do not compress stored), and "launcher, entries
unchecked" that installer with its checksum records hidden (their resource type renamed), which
shows what checking every file costs. The bare loop (bench/qbench_decode.exe of the same build)
decodes the per-file form's entries with the same liblzma build in 64 KiB chunks (a stored entry
as the launcher copies it) and discards the output, in a process of the launcher's own
architecture; with `--write` ("bare loop + files") it also creates and writes each entry's file
as the launcher does, which separates the cost of the files from the launcher's own. "all LZMA"
runs over the same files packed with `--solid off --store never`, every file LZMA-encoded as
before stored entries existed; the same loop over it with the liblzma the launcher carried before
(Debian 12's xz-utils 5.4.1, built as liblzma's small variant: bench/qbench_decode_baseline.exe)
shows what building the decoder for speed gained. The NSIS installers (LZMA, 8 MiB dictionary;
NSIS makes 32-bit installers only) extract silently into a fresh directory; they are measured
only where this machine runs 32-bit code. Sizes are also compared with `xz -6` of a tar of the
files and with 7-Zip's solid archive at `-mx9` (Debian's 7zip package).

![Time to unpack the whole corpus, one panel per architecture below](performance.png)

## Summary

The runs of 2026-12-13 below (a 2-core Intel Xeon VM, under Wine; a 124 MB application-like
package of 469 files, 132 of them real Windows program files; scale 0.5, median of 3 runs), in
brief (this summary is bench/report.py's HEADER: update it when a run changes them):

| | x86 launcher | x64 launcher |
|---|---|---|
| whole package, `-u -ms`, solid form | 1.37 s, 91 MB/s | 1.02 s, 122 MB/s |
| solid form on every core against one thread (compressible part) | 1.77x as fast | 1.59x as fast |
| against the per-file form / NSIS non-solid / NSIS solid (same files) | 2.0x / 2.7x / 4.0x as fast | 1.7x / 3.7x / 5.6x as fast |
| `-u` of one small file against `-u` of everything | 0.19 of the time | 0.21 of the time |
| peak private memory, solid on every core / per-file form | 110.5 / 10.8 MiB | 111.8 / 11.2 MiB |

| Installer of the same files | Size | Against the solid form |
|---|---|---|
| solid form (default, preset 6) | 60.08 MB | 1 |
| solid form, `--preset 9e` | 59.10 MB | 0.984x |
| per-file form (`--solid off`) | 62.43 MB | 1.039x |
| `xz -6` of a tar | 60.11 MB | 1.000x |
| 7-Zip, solid, `-mx9` | 59.34 MB | 0.988x |
| NSIS solid / non-solid (LZMA, 8 MiB dictionary) | 60.51 / 62.81 MB | 1.007x / 1.045x |

On two cores the threaded decoder shares them with the launcher's own thread, which writes and
checks the files; the x64 launcher's 1.59x falls short of the 1.7x we aim at, the x86 one's 1.77x
meets it. Checking every file against its CRC32 costs about 1 % of the per-file launcher's time
(timed inside a bare decode loop). The per-file form's stored entries make its incompressible
part 8.6x (x86) and 6.7x (x64) as fast as with every file LZMA-encoded; liblzma 5.8.1 built for
speed decodes 1.05x (x86) and 1.83x (x64) as fast as the 5.4.1 small build the launcher carried
before. The sections below say where each part of the time goes.

The installer image is mapped, not copied.
"""


def med(xs):
    return statistics.median(xs)


def spread(xs):
    return f"{med(xs):.2f} s ({min(xs):.2f}-{max(xs):.2f})"


def mbps(size, xs):
    return size / MB / med(xs)


def target_line(ratios):
    """ratios: label -> launcher / bare loop."""
    over = [f"{label} {ratio:.3f}" for label, ratio in ratios.items() if ratio > TARGET]
    line = f"Target (per-file launcher time ≤ {TARGET} × bare loop): "
    if not over:
        return line + "met on every part."
    if len(over) == len(ratios):
        return line + "not met on any part: " + ", ".join(over) + "."
    return line + "not met on " + ", ".join(over) + "; met on the rest."


def verdict(value, target, better="higher"):
    met = value >= target if better == "higher" else value <= target
    return "met" if met else "**not met**"


def goal_lines(r, tools):
    """The targets beyond the launcher's own overhead, each with its figure."""
    arch, parts = r["arch"], r["parts"]
    lines = []
    if BASELINE in tools:
        gains = {LABELS[p]: med(d["times"][BASELINE]) / med(d["times"]["bare loop, all LZMA"])
                 for p, d in parts.items()}
        whole = gains[LABELS["all"]]
        lines += ["Decoder built for speed: the bare loop over liblzma 5.8.1 against the same loop "
                  "over the 5.4.1 small build is " +
                  ", ".join(f"{g:.2f}x as fast on the {label}" for label, g in gains.items()) +
                  f"; target at least {CODEC_TARGET[arch]}x on the whole corpus: "
                  f"{verdict(whole, CODEC_TARGET[arch])}.", ""]
    if "NSIS non-solid" in tools:
        t = parts["comp"]["times"]
        faster = med(t["NSIS non-solid"]) / med(t["launcher, entries"])
        lines += [f"Against NSIS non-solid on the compressible part the launcher is {faster:.2f}x as "
                  f"fast; target at least {NSIS_TARGET[arch]}x: {verdict(faster, NSIS_TARGET[arch])}.",
                  ""]
    if "launcher, all LZMA" in tools:
        t = parts["incomp"]["times"]
        gain = med(t["launcher, all LZMA"]) / med(t["launcher, entries"])
        line = (f"Stored entries: on the incompressible part the launcher is {gain:.2f}x as fast as "
                f"with every file LZMA-encoded (target at least {STORED_SPEEDUP:g}x: "
                f"{verdict(gain, STORED_SPEEDUP)})")
        if "NSIS non-solid" in tools:
            vs = med(t["NSIS non-solid"]) / med(t["launcher, entries"])
            whole = parts["all"]["times"]
            vs_solid = med(whole["NSIS solid"]) / med(whole["launcher, entries"])
            vs_non = med(whole["NSIS non-solid"]) / med(whole["launcher, entries"])
            line += (f" and {vs:.2f}x as fast as NSIS non-solid there (target at least 1x: "
                     f"{verdict(vs, 1.0)}); on the whole corpus {vs_non:.2f}x as fast as NSIS "
                     f"non-solid and {vs_solid:.2f}x as fast as NSIS solid (targets above 1x: "
                     f"{verdict(min(vs_non, vs_solid), 1.0 + 1e-9)})")
        growth = r["quill_size"] / r["quill_size_lzma"] - 1
        line += (f". The installer of the whole corpus is {r['quill_size'] / MB:.1f} MB against "
                 f"{r['quill_size_lzma'] / MB:.1f} MB with every file LZMA-encoded "
                 f"({growth * 100:+.2f} %; target at most +{STORED_SIZE_GROWTH * 100:g} %: "
                 f"{verdict(growth, STORED_SIZE_GROWTH, 'lower')}).")
        lines += [line, ""]
    if "check_cost" in r:
        # Timed inside the bare loop: a whole process under Wine is timed in steps of tens of
        # milliseconds, as coarse as the cost itself.
        costs = {}
        for p, d in r["check_cost"].items():
            extra = med(d["checked"]) - med(d["unchecked"])
            costs[LABELS[p]] = (extra, extra / med(parts[p]["times"]["launcher, entries"]))
        whole = costs[LABELS["all"]][1]
        wall = {LABELS[p]: med(d["times"]["launcher, entries"]) /
                med(d["times"]["launcher, entries unchecked"]) - 1 for p, d in parts.items()}
        overlap = all(
            max(min(d["times"]["launcher, entries"]), min(d["times"]["launcher, entries unchecked"]))
            <= min(max(d["times"]["launcher, entries"]), max(d["times"]["launcher, entries unchecked"]))
            for d in parts.values())
        lines += ["Checksums: checking every file against its checksum record costs " +
                  ", ".join(f"{extra * 1000:+.0f} ms, {share * 100:+.1f} % of the per-file "
                            f"launcher's time, on the {label}"
                            for label, (extra, share) in costs.items()) +
                  " (the bare loop with and without --check, timed inside the process, median of "
                  f"{len(r['check_cost']['all']['checked'])} runs each); target at most "
                  f"{CHECKSUM_COST * 100:g} % on the whole corpus: "
                  f"{verdict(whole, CHECKSUM_COST, 'lower')}. The launcher against itself with "
                  "its records hidden, whole runs: " +
                  ", ".join(f"{c * 100:+.1f} % on the {label}" for label, c in wall.items()) +
                  (" (the ranges of the runs overlap on every part: noise)." if overlap else
                   " (the ranges of the runs do not overlap everywhere)."), ""]
    if "bare loop + files" in tools:
        lines += ["Where the per-file launcher's time goes (medians): " + "; ".join(
            f"{LABELS[p]}: decoding {med(d['times']['bare loop']):.2f} s, creating and writing the "
            f"files {med(d['times']['bare loop + files']) - med(d['times']['bare loop']):+.2f} s, "
            f"the launcher's own work (start-up included) "
            f"{med(d['times']['launcher, entries']) - med(d['times']['bare loop + files']):+.2f} s"
            for p, d in parts.items()) + ".", ""]
    peaks = r["peak_anon_kib"]
    peak = max(peaks["entries"]) / 1024
    limit = 8 + MEMORY_HEADROOM_MIB
    lines += [f"Peak private memory of the per-file form {peak:.1f} MiB; target at most the 8 MiB "
              f"dictionary + {MEMORY_HEADROOM_MIB} MiB = {limit} MiB: "
              f"{verdict(peak, limit, 'lower')}. The solid form: "
              f"{max(peaks['solid']) / 1024:.1f} MiB on every core, "
              f"{max(peaks['solid, one thread']) / 1024:.1f} MiB on one thread (a block's buffers "
              "and a dictionary per thread).", ""]
    return lines + solid_lines(r)


def solid_lines(r):
    """The solid form's targets: size, cores, speed against the per-file form and NSIS, stored
    data, one file."""
    arch, parts, sizes = r["arch"], r["parts"], r["sizes"]
    lines = []
    xz = sizes["solid"] / sizes["xz -6 of a tar"]
    line = (f"Solid installer of the whole corpus {sizes['solid'] / MB:.2f} MB: {xz:.3f}x xz -6 of "
            f"a tar of the same files (target at most {SOLID_XZ_SIZE}x: "
            f"{verdict(xz, SOLID_XZ_SIZE, 'lower')})")
    if "NSIS solid" in sizes:
        vs = sizes["solid"] / sizes["NSIS solid"]
        line += (f", {vs:.3f}x NSIS solid (target at most 1x: {verdict(vs, 1.0, 'lower')})")
    line += f", {sizes['solid'] / sizes['entries']:.3f}x the per-file form"
    if "7-Zip -mx9 solid" in sizes:
        seven = sizes["solid, preset 9e"] / sizes["7-Zip -mx9 solid"]
        line += (f"; at --preset 9e {sizes['solid, preset 9e'] / MB:.2f} MB, {seven:.3f}x 7-Zip's "
                 f"solid -mx9 archive (target at most {SOLID_7Z_SIZE}x: "
                 f"{verdict(seven, SOLID_7Z_SIZE, 'lower')})")
    lines += [line + ".", ""]
    comp = parts["comp"]["times"]
    cores = med(comp["launcher, one thread"]) / med(comp["launcher"])
    whole = parts["all"]["times"]
    vs_entries = med(whole["launcher, entries"]) / med(whole["launcher"])
    line = (f"Solid on every core: {cores:.2f}x as fast as on one thread on the compressible part "
            f"(target at least {SOLID_THREADS}x: {verdict(cores, SOLID_THREADS)}); on the whole "
            f"corpus {vs_entries:.2f}x as fast as the per-file form (target above 1x: "
            f"{verdict(vs_entries, 1.0 + 1e-9)})")
    if "NSIS solid" in whole:
        vs_nsis = med(whole["NSIS solid"]) / med(whole["launcher"])
        line += (f" and {vs_nsis:.2f}x as fast as NSIS solid (target at least {SOLID_NSIS[arch]}x: "
                 f"{verdict(vs_nsis, SOLID_NSIS[arch])})")
    incomp = parts["incomp"]["times"]
    stored = med(incomp["launcher"]) / med(incomp["launcher, entries"])
    line += (f"; on incompressible data {stored:.2f}x the per-file form's time with its stored "
             f"entries (target at most {SOLID_INCOMPRESSIBLE}x: "
             f"{verdict(stored, SOLID_INCOMPRESSIBLE, 'lower')}).")
    layout = r["layout"]
    base = layout["sizes"]["one block"]
    lines += [f"Layout of the solid form (bench/layout.py: {layout['files']} real files, "
              f"{layout['bytes'] / MB:.1f} MB, every fifth of Wine's PE files and a font; LZMA2 "
              "preset 6, each block on its own; against one block per kind of file): " +
              ", ".join(f"{name} {size / base - 1:+.2%}" for name, size in layout["sizes"].items()
                        if name != "one block") + ".", ""]
    single = r["single"]
    share = med(single["times"]["one small file"]) / med(single["times"]["every file"])
    lines += [line, "",
              f"One file: -u {single['name']} ({single['bytes']} bytes) takes "
              f"{spread(single['times']['one small file'])}, {share:.2f} of -u of everything "
              f"({spread(single['times']['every file'])}); target at most {SINGLE_FILE_SHARE}: "
              f"{verdict(share, SINGLE_FILE_SHARE, 'lower')}.", ""]
    return lines


def packing_lines(arch, pack, size):
    """The packaging tool's part of a section: the whole corpus (`size` bytes) against xz, and
    many small files in both forms."""
    cores = pack["cores"]
    against = f", and `xz -6 -T{cores}` of a tar of the same files" if "xz" in pack else ""
    lines = ["### Packaging", "",
             f"`quillpack build --arch {arch}` of the whole corpus ({size / MB:.1f} MB){against}:",
             "",
             "| tool | time | throughput |", "|---|---|---|",
             f"| quillpack, 1 job | {spread(pack['one'])} | {mbps(size, pack['one']):.1f} MB/s |",
             f"| quillpack, {cores} jobs (all cores) | {spread(pack['all'])} | "
             f"{mbps(size, pack['all']):.1f} MB/s |"]
    if "xz" in pack:
        lines.append(f"| xz -6 -T{cores} | {spread(pack['xz'])} | {mbps(size, pack['xz']):.1f} MB/s |")
    lines += ["", f"Speed-up with all cores: {med(pack['one']) / med(pack['all']):.2f}x.", ""]
    if "xz" in pack:
        ratio = med(pack["all"]) / med(pack["xz"])
        lines += [f"Target (quillpack on all cores no slower than xz -6 -T{cores} of a tar of the "
                  f"corpus): {ratio:.3f} of its time: {verdict(ratio, 1.0, 'lower')}.", ""]
    if "small" in pack:
        small = pack["small"]
        slowest = max(med(small[form]["times"]) for form in ("solid", "entries"))
        lines += [f"{small['files']:,} small files (bench/gen_corpus.py --small-files: a byte to "
                  f"a KiB each, {small['bytes'] / MB:.1f} MB in all), `quillpack build` on all "
                  "cores:", "", "| form | time | peak memory (resident) |", "|---|---|---|"]
        for form, label in (("solid", "solid"), ("entries", "entries (--solid off)")):
            kib = small[form]["peak_kib"]
            lines.append(f"| {label} | {spread(small[form]['times'])} | {max(kib) / 1024:.1f} MiB "
                         f"(runs: {', '.join(f'{k / 1024:.1f}' for k in kib)}) |")
        lines += ["", f"Target (at most {SMALL_FILES_SECONDS} s in either form): slowest median "
                  f"{slowest:.2f} s: {verdict(slowest, SMALL_FILES_SECONDS, 'lower')}.", ""]
    return lines


def section(r):
    """The section of one run, markers included."""
    arch, parts = r["arch"], r["parts"]
    tools = [t for t in ALL_TOOLS if t in next(iter(parts.values()))["times"]]
    nsis = "NSIS solid" in tools
    lines = [f"<!-- bench:{arch} -->", f"## {ARCH_NAMES[arch]}, {r['date']}", "",
             f"Machine: {r['machine']}.", "",
             f"Corpus scale {r['scale']}; each figure is the median of {r['runs']} "
             f"run{'s' if r['runs'] != 1 else ''}.", ""]
    if r.get("nsis_skipped"):
        lines += [f"NSIS comparison skipped: {r['nsis_skipped']}.", ""]
    if r.get("x86_skipped") and arch != "x86":
        lines += ["The x86 launcher was not measured on this machine, for the same reason.", ""]
    lines += ["### Extraction", "",
              "| data | size | " + " | ".join(tools) + " |",
              "|---|---|" + "---|" * len(tools)]
    for part, data in parts.items():
        size = data["bytes"]
        cells = [f"{spread(data['times'][t])}, {mbps(size, data['times'][t]):.1f} MB/s"
                 for t in tools]
        lines.append(f"| {LABELS[part]} | {size / MB:.1f} MB | " + " | ".join(cells) + " |")
    others = [t for t in tools if t != "launcher"]
    lines += ["", "Ratios of medians (time of the launcher divided by the time of the other):", "",
              "| data | " + " | ".join(f"launcher / {t}" for t in others) + " |",
              "|---|" + "---|" * len(others)]
    ratios = {}
    for part, data in parts.items():
        t = data["times"]
        ratios[LABELS[part]] = med(t["launcher, entries"]) / med(t["bare loop"])
        lines.append(f"| {LABELS[part]} | " +
                     " | ".join(f"{med(t['launcher']) / med(t[o]):.3f}" for o in others) + " |")
    native = r["native"]
    lines += ["", target_line(ratios), ""] + goal_lines(r, tools) + [
              "Native 64-bit `xz --format=lzma -d` over the same files compressed with the same",
              f"settings: {spread(native)}, {parts['all']['bytes'] / MB / med(native):.1f} MB/s.", "",
              "### Start-up, memory, size", "",
              "| figure | value |", "|---|---|",
              f"| start to end of a one-file package whose setup program exits at once, launcher `-ms` | {spread(r['latency']['launcher'])} |"]
    if nsis:
        lines.append(f"| the same for a one-file NSIS installer | {spread(r['latency']['NSIS'])} |")
    for form, runs in r["peak_anon_kib"].items():
        lines.append(f"| launcher's peak anonymous (private) memory while extracting the corpus, {form} | {max(runs) / 1024:.1f} MiB (runs: {', '.join(f'{k / 1024:.1f}' for k in runs)}) |")
    lines += [f"| stub size (quillstub.exe with all its resources) | {r['stub_size']} bytes ({r['stub_size'] / 1024:.1f} KiB) |",
              f"| per-file `xz --format=lzma -6` of the same files | {r['xz_size'] / MB:.1f} MB |",
              f"| real Windows program files among the corpus (Wine's PE files, stripped) | {r['real_files']} |"]
    for name, size in r["sizes"].items():
        lines.append(f"| the whole corpus: {name} | {size / MB:.2f} MB |")
    lines += [""] + packing_lines(arch, r["pack"], parts["all"]["bytes"])
    # Sections may come from different machines: the panel names the processor.
    whole = parts["all"]["times"]
    chart_data = {"title": f"{arch}, {r['date']}\n{r['machine'].split(',')[0]}",
                  "bytes": parts["all"]["bytes"],
                  "seconds": {t: round(med(whole[t]), 2) for t, _, _ in CHART_BARS if t in whole}}
    lines += [f"<!-- chart {json.dumps(chart_data, ensure_ascii=False)} -->",
              f"<!-- /bench:{arch} -->", ""]
    return "\n".join(lines)


def read_sections(path: pathlib.Path):
    """key -> text of every section already in the file, in their order there."""
    if not path.exists():
        return {}
    return {m["key"]: m[0] for m in SECTION.finditer(path.read_text())}


def write_file(path: pathlib.Path, sections):
    keys = [k for k in ARCH_ORDER if k in sections] + [k for k in sections if k not in ARCH_ORDER]
    path.write_text(HEADER + "\n" + "\n".join(sections[k] for k in keys))


def write(r, out: pathlib.Path):
    """Puts the section of one run into out/performance.md and redraws out/performance.png."""
    out.mkdir(parents=True, exist_ok=True)
    sections = read_sections(out / "performance.md")
    sections[r["arch"]] = section(r)
    write_file(out / "performance.md", sections)
    chart(out / "performance.md", out / "performance.png")


def chart(md: pathlib.Path, png: pathlib.Path):
    """One panel per architecture's section: the whole corpus unpacked, in seconds, a bar a tool
    (CHART_BARS). Figures kept by hand under other keys stay in the tables only."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    sections = read_sections(md)
    panels = [json.loads(m["data"]) for m in
              (CHART.search(sections[k]) for k in ARCH_ORDER if k in sections) if m]
    panels = [p for p in panels if "seconds" in p]
    if not panels:
        return
    fig, axes = plt.subplots(1, len(panels), figsize=(5.5 * len(panels), 3.2), dpi=100,
                             sharex=True, squeeze=False)
    longest = max(max(p["seconds"].values()) for p in panels)
    for ax, panel in zip(axes[0], panels):
        bars = [(label, colour, panel["seconds"][tool]) for tool, label, colour in CHART_BARS
                if tool in panel["seconds"]]
        # The first bar on top, as the legend would read.
        rows = range(len(bars) - 1, -1, -1)
        ax.barh(list(rows), [b[2] for b in bars], color=[b[1] for b in bars], height=0.7)
        ax.set_yticks(list(rows))
        ax.set_yticklabels([b[0] for b in bars])
        for row, (_, _, seconds) in zip(rows, bars):
            ax.text(seconds + longest * 0.01, row, f"{seconds:.2f} s", va="center")
        ax.set_xlim(0, longest * 1.2)
        ax.set_xlabel("seconds (median; shorter is faster)")
        ax.set_title(f"{panel['title']}\n{panel['bytes'] / MB:.0f} MB", fontsize=10)
        ax.spines[["top", "right"]].set_visible(False)
    fig.suptitle("Unpacking the whole corpus under Wine")
    fig.tight_layout()
    fig.savefig(png)
    plt.close(fig)


def summary(md: pathlib.Path):
    for line in md.read_text().splitlines():
        if line.startswith(("## ", "NSIS comparison skipped", "Target", "Decoder built",
                             "Against NSIS", "Peak private", "Where the", "Stored entries",
                             "Checksums", "Solid", "One file", "Layout")):
            print(("" if line.startswith("## ") else "  ") + line.removeprefix("## "))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=str(pathlib.Path(__file__).resolve().parents[1] / "docs"))
    ap.add_argument("results", nargs="*", type=pathlib.Path)
    args = ap.parse_args()
    out = pathlib.Path(args.out)
    for path in args.results:
        write(json.loads(path.read_text()), out)
    if not (out / "performance.md").exists():
        raise SystemExit(f"no {out / 'performance.md'}")
    chart(out / "performance.md", out / "performance.png")
    summary(out / "performance.md")


if __name__ == "__main__":
    main()
