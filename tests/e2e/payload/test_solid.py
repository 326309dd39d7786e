"""The solid form under Wine: quillpack's default, every file in one .xz stream of independent
blocks, unpacked on every core. Each file goes through the same writer as an entry's: its status
line, its manifest line, its target, its checks; -u NAME decodes only the blocks that hold it; and
a damaged stream or table of contents never reaches the setup program.
"""
import random
import struct
import subprocess
import zlib

import pytest

from conftest import (EVENTLOG, MSG_CORRUPT, MSG_UNPACKING, QSETUP, QUILLPACK, Setup, files_under,
                      read_trace, snapshot, winpath)

TOC_MAGIC = b"QSLD"  # the table of contents' magic, then its version (2 with copies)
XZ_MAGIC = b"\xfd7zXZ\x00"
COPY_FLAG = 0x8000  # in a record's name length: a copy, 4 bytes after the name name its source


def package_files():
    rng = random.Random(25)
    return {
        "SETUP.EXE": QSETUP.read_bytes(),
        "README.TXT": b"read me, all of me\r\n" * 20000,
        "MEDIA/RAW.PAK": rng.randbytes(3 << 20),
        "DOCS/EN/MANUAL.TXT": b"".join(b"chapter %d: install and run\r\n" % i
                                       for i in range(200000)),
        "EMPTY.DAT": b"",
    }


def solid_parts(exe):
    """(offset, bytes) of the table of contents and of the stream in the installer's file."""
    data = exe.read_bytes()
    toc_at = max(data.rfind(TOC_MAGIC + bytes([v, 0, 0, 0])) for v in (1, 2))
    count, total = struct.unpack_from("<IQ", data, toc_at + 8)
    at = toc_at + 20
    for _ in range(count):
        units = struct.unpack_from("<H", data, at + 12)[0]
        at += 14 + 2 * (units & ~COPY_FLAG) + (4 if units & COPY_FLAG else 0)
    toc_end = at + 4
    stream_at = data.index(XZ_MAGIC, toc_end)
    return toc_at, toc_end, stream_at


def changed(exe, out, at, xor=0x20):
    data = bytearray(exe.read_bytes())
    data[at] ^= xor
    out.write_bytes(data)
    return out


def test_a_solid_package_unpacks_file_by_file_with_its_status_and_manifest(harness, tmp_path):
    files = package_files()
    exe = harness.packed(files, "--block-size", "1", traced=True)
    listing = subprocess.run([str(QUILLPACK), "list", str(exe)], capture_output=True, text=True,
                             check=True).stdout
    assert "5 solid in" in listing
    trace = tmp_path / "trace.txt"
    setup = Setup(harness, "exit=0")
    temp = harness.temp_dir()
    run = harness.run(exe, temp=temp, env={**setup.env, "QUILL_TRACE_FILE": winpath(trace)})
    assert (run.status, run.exit_code, run.messages) == ("exit", 0, [])
    # The setup program found every file whole, and the manifest names each once.
    assert sorted(setup.lines("file")) == sorted(
        [b"Archive.lst", *(n.replace("/", "\\").encode() for n in files)])
    statuses, progress = read_trace(trace)
    unpacking = [s for s in statuses if s.startswith(MSG_UNPACKING.split(b"%s")[0])]
    assert len(unpacking) == len(files)
    assert progress == sorted(progress) and progress[-1] == 100
    assert not (temp / "quill_temp").exists()


def test_unpack_mode_takes_every_file_or_one_from_its_own_blocks(harness, tmp_path):
    files = package_files()
    exe = harness.packed(files, "--block-size", "1")
    cwd = harness.temp_dir()
    run = harness.run(exe, b"-u", cwd=cwd)
    assert (run.status, run.exit_code, run.texts()) == ("exit", 0, [])
    assert files_under(cwd) == {n.upper(): c for n, c in files.items()}
    # Damage in a block that holds none of README.TXT (in the middle of the random file, which
    # LZMA2 keeps as it is): -u README.TXT never decodes it.
    piece = files["MEDIA/RAW.PAK"][1500000:1500064]
    damaged = changed(exe, tmp_path / "damaged.exe", exe.read_bytes().index(piece) + 10)
    cwd = harness.temp_dir()
    run = harness.run(damaged, b"-u readme.txt", cwd=cwd)
    assert (run.status, run.exit_code, run.messages) == ("exit", 0, [])
    assert files_under(cwd) == {"README.TXT": files["README.TXT"]}
    # The whole stream finds it.
    run = harness.run(damaged, b"-u", cwd=harness.temp_dir())
    assert (run.status, run.exit_code, run.texts()) == ("exit", 2, [MSG_CORRUPT])


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def test_identical_files_are_stored_once_and_every_copy_comes_out_whole(harness, tmp_path):
    files = package_files()
    files["DOCS/COPY/README.TXT"] = files["README.TXT"]
    files["MEDIA/RAW2.PAK"] = files["MEDIA/RAW.PAK"]
    exe = harness.packed(files, "--block-size", "1")
    toc_at, _, _ = solid_parts(exe)
    assert exe.read_bytes()[toc_at + 4] == 2  # a table with copies, which older launchers refuse
    expected = {n.replace("/", "\\").encode(): fnv(c) for n, c in files.items()}
    # An ordinary run: the setup program finds each copy written, whole, beside its source.
    setup = Setup(harness, "exit=0", "digest=1")
    run = harness.run(exe, temp=harness.temp_dir(), env=setup.env)
    assert (run.status, run.exit_code, run.messages) == ("exit", 0, [])
    digests = dict(line.split(b" ") for line in setup.lines("digest"))
    digests.pop(b"Archive.lst")
    assert {n: int(d, 16) for n, d in digests.items()} == expected
    # -u of everything, and -u of a copy alone (from its source's bytes in the stream).
    cwd = harness.temp_dir()
    run = harness.run(exe, b"-u", cwd=cwd)
    assert (run.status, run.exit_code, run.texts()) == ("exit", 0, [])
    assert files_under(cwd) == {n.upper(): c for n, c in files.items()}
    cwd = harness.temp_dir()
    run = harness.run(exe, b"-u media\\raw2.pak", cwd=cwd)
    assert (run.status, run.exit_code, run.texts()) == ("exit", 0, [])
    assert files_under(cwd) == {"MEDIA/RAW2.PAK": files["MEDIA/RAW.PAK"]}
    # Damage in the source's bytes is the copy's too, on every path.
    piece = files["MEDIA/RAW.PAK"][1500000:1500064]
    damaged = changed(exe, tmp_path / "damaged.exe", exe.read_bytes().index(piece) + 10)
    for args in (b"-u media\\raw2.pak", b"-u"):
        cwd = harness.temp_dir()
        run = harness.run(damaged, args, cwd=cwd)
        assert (run.status, run.exit_code, run.texts()) == ("exit", 2, [MSG_CORRUPT])
        assert "MEDIA/RAW2.PAK" not in files_under(cwd)


@pytest.mark.parametrize("mode", [b"-ms", b"", b"-u"])
@pytest.mark.parametrize("where", ["stream", "table of contents"])
def test_a_damaged_solid_package_starts_nothing_and_leaves_temp_as_it_was(harness, tmp_path,
                                                                         where, mode):
    exe = harness.packed(package_files(), "--block-size", "1")
    toc_at, toc_end, stream_at = solid_parts(exe)
    at = stream_at + 3000 if where == "stream" else (toc_at + toc_end) // 2
    damaged = changed(exe, tmp_path / "damaged.exe", at)
    temp, cwd = harness.temp_dir(), harness.temp_dir()
    before = snapshot(temp)
    setup = Setup(harness, "exit=0")
    run = harness.run(damaged, mode, temp=temp, cwd=cwd, env=setup.env, debug=EVENTLOG)
    assert (run.status, run.exit_code) == ("exit", 2)
    assert not setup.ran()
    assert snapshot(temp) == before
    assert run.texts() == ([] if mode == b"-ms" else [MSG_CORRUPT])
    assert [e.id for e in run.events()] == [7]
    if mode == b"-u":
        # Files before the damage are whole; none is left that is not.
        files = {n.upper(): c for n, c in package_files().items()}
        for name, content in files_under(cwd).items():
            assert files[name] == content


# quillpack refuses such names: the table is changed after the build, its CRC made right. A name
# that would be another file's (a full run would keep one, -u that name the other) is refused
# before anything is written.
@pytest.mark.parametrize("files, old, new, args, left", [
    ({"XX/ESCAPE.TXT": b"out", "OK.TXT": b"in"}, "XX\\ESCAPE.TXT", "..\\ESCAPE.TXT", b"-u",
     {"OK.TXT": b"in"}),
    ({"AB.TXT": b"first", "OK.TXT": b"second"}, "AB.TXT", "ok.txt", b"-u", {}),
    ({"AB.TXT": b"first", "OK.TXT": b"second"}, "AB.TXT", "ok.txt", b"-u OK.TXT", {}),
], ids=["leading outside", "two spellings of one name", "two spellings, one asked for"])
def test_a_hostile_name_in_the_table_ends_the_extraction(harness, tmp_path, files, old, new, args,
                                                         left):
    exe = harness.packed(files)
    toc_at, toc_end, _ = solid_parts(exe)
    data = bytearray(exe.read_bytes())
    name = old.encode("utf-16-le")
    at = data.index(name, toc_at)
    data[at:at + len(name)] = new.encode("utf-16-le")
    data[toc_end - 4:toc_end] = struct.pack("<I", zlib.crc32(data[toc_at:toc_end - 4]))
    hostile = tmp_path / "hostile.exe"
    hostile.write_bytes(data)
    parent = harness.temp_dir()
    cwd = parent / "cwd"
    cwd.mkdir()
    run = harness.run(hostile, args, cwd=cwd)
    assert (run.status, run.exit_code, run.texts()) == ("exit", 2, [MSG_CORRUPT])
    assert not (parent / "ESCAPE.TXT").exists()
    assert files_under(cwd) == left
