"""The solid form's layout measured on real files: what the order of the files, the branch filter
for program code and the block size do to the installer's size. Each block is compressed on its own, as quillpack's threaded encoder does (LZMA2 at preset 6,
the x86 branch filter before it for program files), and the sizes are added up; the figures are
the stream's data, within a few dozen bytes a block of what an installer holds.

    layout.py DIR     (prints the sizes as JSON)
"""
import json
import lzma
import pathlib
import sys
from concurrent.futures import ProcessPoolExecutor

MIB = 1 << 20


def is_program(path):
    """A PE image of x86 or x64 code, by its headers."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:2] != b"MZ" or len(head) < 64:
            return False
        f.seek(int.from_bytes(head[0x3C:0x40], "little"))
        pe = f.read(6)
    return pe[:4] == b"PE\0\0" and int.from_bytes(pe[4:6], "little") in (0x14C, 0x8664)


def ordered(root, by_kind):
    files = sorted((p for p in root.rglob("*") if p.is_file()),
                   key=lambda p: str(p.relative_to(root)).upper())
    if by_kind:
        # As quillpack orders them: program files first, each kind by extension, program files
        # then by size, then by name.
        files.sort(key=lambda p: (not is_program(p), p.suffix.upper(),
                                  p.stat().st_size if is_program(p) else 0,
                                  str(p.relative_to(root)).upper()))
    return files


def _block(args):
    data, program, bcj = args
    filters = ([{"id": lzma.FILTER_X86}] if program and bcj else []) + [
        {"id": lzma.FILTER_LZMA2, "preset": 6}]
    return len(lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters))


def stream_size(files, block_size, bcj):
    """The blocks of `files` in this order: a new block every `block_size` bytes and wherever the
    kind of file changes, each compressed on its own."""
    jobs, run, kind = [], bytearray(), None
    for p in files:
        program = is_program(p)
        if kind is not None and program != kind and bcj:
            jobs += [(bytes(run[i:i + block_size]), kind, bcj)
                     for i in range(0, len(run), block_size)]
            run = bytearray()
        kind = program
        run += p.read_bytes()
    jobs += [(bytes(run[i:i + block_size]), kind, bcj) for i in range(0, len(run), block_size)]
    with ProcessPoolExecutor() as pool:
        return sum(pool.map(_block, jobs))


def measure(root):
    root = pathlib.Path(root)
    by_kind, by_name = ordered(root, True), ordered(root, False)
    one = 1 << 40
    sizes = {"one block": stream_size(by_kind, one, True)}
    for mib in (8, 16, 24, 32):
        sizes[f"{mib} MiB blocks"] = stream_size(by_kind, mib * MIB, True)
    sizes["24 MiB blocks, no branch filter"] = stream_size(by_kind, 24 * MIB, False)
    sizes["24 MiB blocks, name order"] = stream_size(by_name, 24 * MIB, True)
    return {"bytes": sum(p.stat().st_size for p in by_kind), "files": len(by_kind),
            "sizes": sizes}


if __name__ == "__main__":
    print(json.dumps(measure(sys.argv[1]), indent=1))
