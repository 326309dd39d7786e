#!/usr/bin/env bash
# Builds a static liblzma from Debian's xz-utils source package, with Debian's patches applied.
#   build-liblzma.sh CC TRIPLE WORKDIR PREFIX [launcher|full|small] [EXTRA_CFLAGS]
# CC is the C compiler; TRIPLE the MinGW-w64 target (i686-w64-mingw32, x86_64-w64-mingw32) or
# "native" for the build machine. "launcher" holds only the decoders (raw LZMA1, and the .xz
# stream with LZMA2 and the x86 and ARM64 branch filters, threaded), built for speed; "full" adds
# their encoders and match finders, for quillpack, the host tests and the fuzzers. "small" is the
# raw LZMA1 decoder in liblzma's small variant, which the launcher used before, for the
# benchmark's comparison. EXTRA_CFLAGS go to every compile after the mode's own: the target's
# own flags (cmake/QuillCommon.cmake says which differ by architecture), and the fuzz build's
# coverage instrumentation and sanitizers. In "launcher" mode the code that runs once a stream or
# a block is built with QUILL_LZMA_COLD_FLAGS (default -Os; empty: as the rest), for the stub's
# size. The source is the revision scripts/fetch-xz-source.sh provides (cmake/xz-utils.sha256);
# the one used is written to PREFIX/xz-utils-revision.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cc=$1
triple=$2
work=$3
prefix=$4
mode=${5:-launcher}
extra=${6:-}

common=(--disable-lzip-decoder --disable-microlzma --enable-checks=crc32)
# The payload's two forms: raw LZMA1 entries, and the .xz stream of LZMA2 blocks with the branch
# filters for x86 and ARM64 code. Threads: Windows' own (Vista and later); the host's POSIX ones.
coders=lzma1,lzma2,x86,arm64
case "$triple" in
  native) threads=(--enable-threads=posix) ;;
  *) threads=(--enable-threads=vista) ;;
esac
if [ "$mode" = full ]; then
  features=(--enable-encoders=$coders --enable-decoders=$coders "${threads[@]}" "${common[@]}")
  cflags="-O2"
elif [ "$mode" = small ]; then
  features=(--enable-small --disable-encoders --enable-decoders=lzma1 --disable-match-finders
            --disable-threads "${common[@]}")
  cflags="-O2 -ffunction-sections -fno-asynchronous-unwind-tables -fno-unwind-tables"
else
  # The decoder is where an installer's time goes: liblzma's fast decoder, not its small variant,
  # and on x86-64 its inline-assembly range decoder (the default there). No unwind tables, since
  # nothing in the launcher unwinds.
  features=(--disable-encoders --enable-decoders=$coders --disable-match-finders "${threads[@]}"
            "${common[@]}")
  cflags="-O2 -ffunction-sections -fno-asynchronous-unwind-tables -fno-unwind-tables"
  # The time is in the LZMA decoder, the dictionary's copies, the branch filters and the CRC32:
  # what reads indexes, headers and filter chains and keeps the threads' books is built for size.
  cold_flags=${QUILL_LZMA_COLD_FLAGS--Os}
  cold=(block_decoder block_header_decoder block_util check common filter_common filter_decoder
        filter_flags_decoder index index_decoder index_hash outqueue stream_decoder_mt
        stream_flags_common stream_flags_decoder vli_decoder vli_size)
fi
[ -z "$extra" ] || cflags="$cflags $extra"
host=()
[ "$triple" = native ] || host=(--host="$triple")

read -r revision source < <("$here/fetch-xz-source.sh")
# The stamp names the revision, the compiler, the target, the mode and the flags: changing any of
# them rebuilds.
cold_stamp=
[ -z "${cold_flags:-}" ] || cold_stamp=" $cold_flags ${cold[*]}"
stamp="$prefix/.built-$(echo "$revision $cc $triple $mode ${features[*]} $cflags$cold_stamp" | sha256sum | cut -c1-16)"
if [ -f "$prefix/lib/liblzma.a" ] && [ -f "$stamp" ]; then exit 0; fi
echo "-- liblzma ($mode) for $triple from Debian's xz-utils $revision"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
dpkg-source --no-check -x "$source/xz-utils_$revision.dsc" src >/dev/null
mkdir build
cd build
../src/configure "${host[@]}" --prefix="$prefix" \
  --disable-shared --enable-static "${features[@]}" \
  --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
  --disable-scripts --disable-doc --disable-nls \
  CC="$cc" CFLAGS="$cflags" >configure.log 2>&1 ||
  { tail -n 20 configure.log >&2; exit 1; }
if [ -n "${cold_flags:-}" ]; then
  # Built first with their own flags; the build that follows finds them up to date.
  objects=("${cold[@]/#/liblzma_la-}")
  make -C src/liblzma -j"$(nproc)" CFLAGS="$cflags $cold_flags" "${objects[@]/%/.lo}" \
    >make-cold.log 2>&1 || { tail -n 30 make-cold.log >&2; exit 1; }
fi
make -j"$(nproc)" >make.log 2>&1 || { tail -n 30 make.log >&2; exit 1; }
rm -rf "$prefix"
make install >install.log 2>&1
echo "$revision" >"$prefix/xz-utils-revision"
touch "$stamp"
