"""Entries whose names would lead outside the work directory (or, with -u, the current one).

Payload entries are resources that anyone can edit, so the harness injects such names directly
(the packaging tool refuses to make them). A package that holds one is damaged: the extraction
ends at it with message 7, nothing is started, what was unpacked is cleaned up, the exit code is
2, and nothing appears, changes or disappears outside the directory.
"""
import lzma
import pathlib
import struct

import pytest

from conftest import BUILD_WIN, MSG_CORRUPT, files_under, winpath

QSETUP = BUILD_WIN / "tests" / "qsetup.exe"


def entry(data: bytes) -> bytes:
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "lc": 3, "lp": 0, "pb": 2, "dict_size": 0x10000}])
    return struct.pack("<IBIQ", 13 + len(raw), 0x5D, 0x10000, len(data)) + raw


def setup_request(harness, *lines):
    d = harness._fresh("qsetup")
    report, request = d / "report.txt", d / "request.txt"
    request.write_text("\n".join([f"report={winpath(report)}", *lines]) + "\n",
                       encoding="latin-1")
    return {"QUILL_TEST_SETUP": winpath(request)}, report


def hostile_names(outside):
    """Names that would each reach `outside` (a directory holding the work directory) or the
    drive's root, in every form the check refuses."""
    absolute = winpath(outside).upper()
    return [
        "..\\ESCAPED1.TXT",
        "../ESCAPED2.TXT",
        "DOCS\\..\\..\\ESCAPED3.TXT",
        "...\\ESCAPED4.TXT",
        f"{absolute}\\ESCAPED5.TXT",
        "\\QUILL_ESCAPED6.TXT",
        "/QUILL_ESCAPED7.TXT",
        "README.TXT:STREAM",
        "..\\PRECIOUS.TXT",
    ]


@pytest.mark.parametrize("which", range(9))
def test_a_hostile_name_ends_the_extraction_and_nothing_outside_is_touched(harness, which):
    qsetup = QSETUP.read_bytes()
    temp = harness.temp_dir()
    precious = temp / "PRECIOUS.TXT"
    precious.write_bytes(b"the user's own file")
    before = files_under(temp)
    name = hostile_names(temp)[which]
    entries = [(name, entry(b"hostile " + name.encode())), ("SETUP.EXE", entry(qsetup)),
               ("README.TXT", entry(b"read me")), ("DOCS\\EN\\MANUAL.TXT", entry(b"manual"))]
    env, report = setup_request(harness, "exit=5")
    run = harness.run(harness.launcher(entries), temp=temp, env=env)

    assert (run.status, run.exit_code) == ("exit", 2)
    assert run.texts() == [MSG_CORRUPT]
    assert not report.exists(), "the setup program of a damaged package ran"
    # Cleanup removed what was unpacked; outside, nothing was written, overwritten or deleted.
    assert not (temp / "quill_temp").exists()
    assert files_under(temp) == before
    # A leading separator means the root of the current drive: Z:\ is / under Wine.
    for root_name in ("QUILL_ESCAPED6.TXT", "QUILL_ESCAPED7.TXT"):
        assert not pathlib.Path("/", root_name).exists()


def test_unpack_mode_writes_hostile_names_nowhere(harness):
    temp = harness.temp_dir()
    cwd = temp / "unpack here"
    cwd.mkdir()
    precious = temp / "PRECIOUS.TXT"
    precious.write_bytes(b"the user's own file")
    before = files_under(temp)
    entries = [(n, entry(b"hostile")) for n in hostile_names(temp)]
    entries += [("README.TXT", entry(b"read me")), ("SETUP.EXE", entry(b"setup"))]
    run = harness.run(harness.launcher(entries), b"-u", temp=temp, cwd=cwd)

    assert (run.status, run.exit_code) == ("exit", 2)
    assert run.texts() == [MSG_CORRUPT]
    after = files_under(temp)
    assert {k: v for k, v in after.items() if not k.startswith("unpack here/")} == before
    # The hostile names sort before the ordinary ones: the extraction ends before those.
    assert list(cwd.iterdir()) == []


def test_unpack_of_one_hostile_name_asked_for_by_name_writes_nothing(harness):
    temp = harness.temp_dir()
    cwd = temp / "cwd"
    cwd.mkdir()
    exe = harness.launcher([("..\\ESCAPED.TXT", entry(b"x")), ("README.TXT", entry(b"r"))])
    run = harness.run(exe, b"-u ..\\ESCAPED.TXT", temp=temp, cwd=cwd)
    assert (run.status, run.exit_code, run.texts()) == ("exit", 2, [MSG_CORRUPT])
    assert list(cwd.iterdir()) == [] and not (temp / "ESCAPED.TXT").exists()
