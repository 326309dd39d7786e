"""Faults made real under Wine: a file held open during the cleanup, the launcher killed while it
unpacks, awkward temp paths, many entries, and the user's own files in the work directory.

In none of them may anything be lost: what the user put somewhere stays, and a later ordinary run
puts everything right. (Disk full, a read-only target, a temp path beyond the system limit and an
empty package are covered in tests/e2e/payload.)
"""
import lzma
import pathlib
import random
import shutil
import struct

from conftest import ENGLISH, EVENTLOG, QSETUP, Setup, files_under, missing_drive, winpath


def entry(data: bytes, dictionary=0x10000) -> bytes:
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "preset": 0, "lc": 3, "lp": 0, "pb": 2,
         "dict_size": dictionary}])
    return struct.pack("<IBIQ", 13 + len(raw), 0x5D, dictionary, len(data)) + raw


def with_setup(files: dict) -> list:
    return [("SETUP.EXE", entry(QSETUP.read_bytes()))] + [(n, entry(c)) for n, c in files.items()]


def test_a_file_held_open_during_cleanup_stays_with_the_work_directory(harness):
    files = {"README.TXT": b"read me\r\n" * 100, "DOCS\\MANUAL.TXT": b"manual",
             "DATA.BIN": bytes(5000)}
    marker = harness._fresh("marker") / "held"
    setup = Setup(harness, f"hold=3000,{winpath(marker)},README.TXT", "exit=3")
    temp = harness.temp_dir()
    run = harness.run(harness.launcher(with_setup(files)), temp=temp, env=setup.env)
    # The program ran and ended normally: its exit code is the launcher's.
    assert run.status == "exit" and run.exit_code == 3 and run.messages == []
    # Everything unpacked is gone except the file still held, which keeps the work directory.
    assert files_under(temp / "quill_temp") == {"README.TXT": files["README.TXT"]}


def test_twenty_kills_during_extraction_then_one_ordinary_run_leaves_nothing(harness):
    rng = random.Random(20261208)
    files = {f"PART{i}.BIN": rng.randbytes(1_500_000) for i in range(6)}
    files["DOCS\\README.TXT"] = b"read me\r\n" * 20000
    exe = harness.launcher(with_setup(files))
    temp = harness.temp_dir()
    work = temp / "quill_temp"
    # One ordinary run in its own temp directory tells how long the launcher runs here (timed by
    # the driver, so Wine's start of the driver itself does not widen the window).
    probe = Setup(harness, "exit=0")
    first = harness.run(exe, temp=harness.temp_dir(), env=probe.env, elevated=False)
    assert first.status == "exit" and first.exit_code == 0
    span_ms = max(first.elapsed_ms, 40)

    outcomes = []
    for _ in range(20):
        setup = Setup(harness, "exit=0")
        run = harness.run(exe, temp=temp, env=setup.env, kill_after_ms=rng.randint(20, span_ms),
                          elevated=False)
        outcomes.append(run.status)
        assert run.status in ("killed", "exit") and run.messages == []
        # Whatever a killed run left is only unpacked entries and the manifest.
        if work.exists():
            left = set(files_under(work)) - {"Archive.lst"}
            assert left <= {n.replace("\\", "/") for n in [*files, "SETUP.EXE"]}
    assert outcomes.count("killed") >= 10, outcomes

    setup = Setup(harness, "exit=0")
    run = harness.run(exe, temp=temp, env=setup.env, elevated=False)
    assert run.status == "exit" and run.exit_code == 0 and run.messages == []
    # The program saw every entry whole, and the cleanup left no trace.
    assert sorted(setup.lines("file")) == sorted(
        [b"Archive.lst", b"SETUP.EXE", *(n.encode() for n in files)])
    assert not work.exists()


def test_a_temp_path_with_blanks_and_gbk_characters(harness):
    parent = harness.temp_dir()
    real = parent / "临时 文件 夹"
    real.mkdir()
    files = {"README.TXT": b"read me", "说明 文件.TXT": b"gbk name"}
    setup = Setup(harness, "leave=KEEP ME.TXT", "exit=4")
    run = harness.run(harness.launcher(with_setup(files)), temp=real, env=setup.env)
    assert run.status == "exit" and run.exit_code == 4 and run.messages == []
    assert sorted(setup.lines("file")) == sorted(
        [b"Archive.lst", b"README.TXT", b"SETUP.EXE", "说明 文件.TXT".encode("gbk")])
    assert files_under(real) == {"quill_temp/KEEP ME.TXT": b"left by qsetup"}


def test_paths_outside_the_code_page_are_named_by_their_short_forms(harness):
    # Under code page 1252 (an English system) a user folder named in Chinese or Greek has no
    # name for the ANSI calls. Wine, like NTFS, gives each long name a short (8.3) one in ASCII,
    # made from a hash (such as ___L~INO), which the launcher names such a folder by.
    outside = harness.temp_dir() / "用户 Ελληνικά"
    temp, home, cwd = outside / "Temp", outside / "安装", outside / "解包"
    for directory in (temp, home / "wares", cwd):
        directory.mkdir(parents=True)
    exe = home / "setup.exe"
    shutil.copy(harness.packed({"SETUP.EXE": QSETUP.read_bytes(), "README.TXT": b"read me"}), exe)
    setup = Setup(harness, "paths=1", "exit=5")
    run = harness.run(exe, b"-x", temp=temp, env=setup.env, locale=ENGLISH)
    assert (run.status, run.exit_code, run.messages) == ("exit", 5, [])
    # The setup program gets paths in ASCII that open the work directory, wares and the installer.
    assert setup.one("cmdline").isascii()
    assert setup.one("long_cwd").decode() == winpath(temp / "quill_temp")
    assert setup.one("long_a").decode() == winpath(home / "wares")
    assert setup.one("long_n").decode() == winpath(exe)
    assert sorted(setup.lines("file")) == [b"Archive.lst", b"README.TXT", b"SETUP.EXE"]
    assert list(temp.iterdir()) == []

    run = harness.run(exe, b"-u", temp=temp, cwd=cwd, locale=ENGLISH)
    assert (run.status, run.exit_code, run.messages) == ("exit", 0, [])
    assert files_under(cwd) == {"README.TXT": b"read me", "SETUP.EXE": QSETUP.read_bytes()}

    # A temp directory with no short form (one that does not exist has none) is named in the
    # record as it is; the box shows what code page 1252 can of it.
    missing = f"{missing_drive()}\\用户"
    run = harness.run(exe, temp=missing, locale=ENGLISH, debug=EVENTLOG)
    assert (run.status, run.exit_code) == ("exit", 1)
    [event] = run.events()
    assert (event.id, event.strings[0]) == (
        11, f"Cannot create temp directory: the temp directory {missing}\\ has no name in the "
        "system's code page, nor a short (8.3) name")
    assert run.texts() == [event.strings[0].encode("cp1252", "replace")]


def test_a_package_of_1000_entries(harness):
    files = {f"DIR{i % 10}\\F{i:04}.TXT": f"file {i}\r\n".encode() * (i % 7 + 1)
             for i in range(999)}
    setup = Setup(harness, "exit=0")
    temp = harness.temp_dir()
    run = harness.run(harness.launcher(with_setup(files)), temp=temp, env=setup.env,
                      timeout_ms=120000)
    assert run.status == "exit" and run.exit_code == 0 and run.messages == []
    seen = setup.lines("file")
    assert len(seen) == 1001  # 1,000 entries and the manifest
    assert sorted(seen) == sorted([b"Archive.lst", b"SETUP.EXE", *(n.encode() for n in files)])
    assert not (temp / "quill_temp").exists()


def test_a_silent_run_of_20000_files_leaves_a_manifest_the_ini_calls_read(harness):
    # Each file's line is appended to the manifest the launcher keeps open: the INI calls, which
    # read and rewrite the whole file for each line, took minutes for this package under Wine.
    files = {f"D{i % 40:02}/F{i:05}.TXT": b"%d" % i for i in range(20000)}
    setup = Setup(harness, "keys=1", "value=d07\\f00007.txt", "value=F00007.TXT", "exit=0")
    temp = harness.temp_dir()
    exe = harness.packed({"SETUP.EXE": QSETUP.read_bytes(), **files})
    run = harness.run(exe, b"-ms", temp=temp, env=setup.env, timeout_ms=300000)
    assert (run.status, run.exit_code, run.messages) == ("exit", 0, [])
    names = [n.replace("/", "\\").encode() for n in ["SETUP.EXE", *files]]
    assert sorted(setup.lines("key")) == sorted(names)
    assert setup.lines("value") == [b"d07\\f00007.txt=TRUE", b"F00007.TXT="]
    assert len(setup.lines("file")) == 20002  # every file and the manifest
    assert list(temp.iterdir()) == []


def test_the_users_own_files_in_the_work_directory_are_never_deleted(harness):
    temp = harness.temp_dir()
    work = temp / "quill_temp"
    mine = {
        "MY NOTES.TXT": b"notes",
        "DOCS/MINE.TXT": b"beside an entry's file",  # in a directory an entry also uses
        "SETUP.EXE.BAK": b"a name close to an entry's",
        "OLD/DEEP/KEEP.DAT": b"deep",
    }
    for name, content in mine.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_bytes(content)
    files = {"README.TXT": b"read me", "DOCS\\MANUAL.TXT": b"manual"}
    exe = harness.launcher(with_setup(files))
    # An interrupted run first, then an ordinary one.
    harness.run(exe, temp=temp, env=Setup(harness, "sleep_ms=3000").env, kill_after_ms=1500,
                elevated=False)
    setup = Setup(harness, "exit=0")
    run = harness.run(exe, temp=temp, env=setup.env, elevated=False)
    assert run.status == "exit" and run.exit_code == 0 and run.messages == []
    assert files_under(work) == mine
