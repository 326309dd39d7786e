#!/usr/bin/env bash
# Measures which lines of the portable payload code, quillpack's package readers and the PE layer
# the fuzz corpora reach, with clang's source-based coverage:
#   fuzz-coverage.sh [--seeds] [TARGET...]      (default: every target)
# Builds the fuzz targets with coverage and without sanitizers in build/fuzz-coverage, runs each
# once over every input of tests/fuzz/corpus/<target>/ and, unless --seeds, of
# tests/fuzz/corpus-new/<target>/ (what earlier runs of run-fuzz.sh kept), and prints each file's
# line coverage with llvm-cov. The llvm tools are those of the clang that builds (llvm-cov-14 for
# clang 14). The merged profile stays in build/fuzz-coverage/fuzz.profdata, for
#   llvm-cov-14 show -instr-profile=build/fuzz-coverage/fuzz.profdata <target> <source file>
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

seedsOnly=0
if [ "${1:-}" = --seeds ]; then seedsOnly=1; shift; fi
build=build/fuzz-coverage
version=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
profdata=llvm-profdata-$version
cov=llvm-cov-$version
for tool in "$profdata" "$cov"; do
  command -v "$tool" >/dev/null || { echo "fuzz-coverage: $tool is missing (Debian: llvm-$version)" >&2; exit 1; }
done

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILL_FUZZ=ON -DQUILL_COVERAGE=ON -DQUILL_SANITIZE=OFF -DQUILL_BUILD_TESTS=OFF >/dev/null ||
    exit 1
fi
cmake "$build" >/dev/null || exit 1
mapfile -t all < "$build/fuzzers/targets.txt"
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
cmake --build "$build" --target "${targets[@]}" >/dev/null || exit 1

profiles=$build/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for t in "${targets[@]}"; do
  dirs=()
  for d in tests/fuzz/corpus/$t tests/fuzz/corpus-new/$t; do
    [ -d "$d" ] && [ -n "$(ls -A "$d")" ] && dirs+=("$d")
    ((seedsOnly)) && break
  done
  objects+=(-object "$build/fuzzers/$t")
  ((${#dirs[@]})) || continue
  inputs=$(find "${dirs[@]}" -type f | wc -l)
  echo "== $t: $inputs inputs"
  # Each input once; a target that fails on one (a finding) still counts what it reached.
  LLVM_PROFILE_FILE="$profiles/$t-%p.profraw" "$build/fuzzers/$t" -runs=0 -timeout=60 \
    -rss_limit_mb=4096 "${dirs[@]}" >"$profiles/$t.log" 2>&1 ||
    echo "   $t stopped early (see $profiles/$t.log)"
done
"$profdata" merge -sparse "$profiles"/*.profraw -o "$build/fuzz.profdata" || exit 1

# Portable sources only: the Win32 files are not built on the host.
sources=()
for f in payload/*.cpp pack/package_read.cpp pack/solid_read.cpp pe/*.cpp; do
  [[ $f == *_win32.cpp ]] || sources+=("$root/$f")
done
"$cov" export -summary-only -instr-profile="$build/fuzz.profdata" "${objects[@]:1}" "${sources[@]}" |
  python3 -c '
import json, os, sys
root = sys.argv[1] + "/"
files = json.load(sys.stdin)["data"][0]["files"]
rows, covered, count = [], 0, 0
for f in files:
    lines = f["summary"]["lines"]
    rows.append((f["filename"].replace(root, ""), lines["covered"], lines["count"]))
    covered += lines["covered"]; count += lines["count"]
print("%-34s %7s %7s %7s" % ("FILE", "LINES", "MISSED", "COVER"))
for name, c, n in sorted(rows):
    print("%-34s %7d %7d %6.1f%%" % (name, n, n - c, 100.0 * c / n if n else 100.0))
print("%-34s %7d %7d %6.1f%%" % ("TOTAL", count, count - covered, 100.0 * covered / count if count else 100.0))
' "$root"
