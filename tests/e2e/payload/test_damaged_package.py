"""A damaged or incomplete package never reaches its setup program: whatever the damage and
whatever the mode (silent, with its window, or unpacking with -u), the launcher starts nothing,
ends with exit code 2, says why in the event log, and leaves the temp directory as it found it; in
unpack mode the file it could not write whole is not left behind looking complete.

Each package is A.TXT, SETUP.EXE (qsetup), TOOLS.BIN (random, stored) and WELCOME.TXT, with the
checksum records quillpack makes; the damage lies in an entry after SETUP.EXE, so that the setup
program itself arrived whole.
"""
import random

import pytest

from conftest import (EVENTLOG, MSG_CANNOT_WRITE, MSG_CORRUPT, QSETUP, Setup, checksum_record,
                      encode_file, files_under, snapshot, stored_entry)

TOOLS = random.Random(23).randbytes(200_000)
WELCOME = b"Welcome to the product.\r\n" * 400
DAMAGED = "The package is damaged. Please download the installer again."
PRECIOUS = b"my precious notes"


def damage(kind, tmp):
    """The entries (name, entry, checksum record or None) with one damage of `kind`, and the
    name of the damaged entry."""
    setup = QSETUP.read_bytes()
    plain = {"A.TXT": b"first", "SETUP.EXE": setup, "WELCOME.TXT": WELCOME}
    encoded = {n: encode_file(c, tmp / n) for n, c in plain.items()}
    encoded["TOOLS.BIN"] = stored_entry(TOOLS)
    files = {**plain, "TOOLS.BIN": TOOLS}
    records = {n: checksum_record(e, files[n]) for n, e in encoded.items()}
    victim = "WELCOME.TXT"
    if kind == "a flipped bit in a stored file":
        victim = "TOOLS.BIN"
        e = bytearray(encoded[victim])
        e[17 + 1000] ^= 0x10
        encoded[victim] = bytes(e)
    elif kind == "an LZMA entry that decodes to other bytes":
        encoded[victim] = encode_file(WELCOME.replace(b"product", b"produce"), tmp / "other")
        records[victim] = checksum_record(encoded[victim], WELCOME)[:4] + records[victim][4:]
    elif kind == "a lowered size in a package without checksums":
        e = bytearray(encoded[victim])
        e[9:13] = (len(WELCOME) - 10).to_bytes(4, "little")
        encoded[victim] = bytes(e)
        records = {}
    elif kind == "a damaged stored marker":
        victim = "TOOLS.BIN"
        e = bytearray(encoded[victim])
        e[4] = 0xFE
        encoded[victim] = bytes(e)
        records = {}
    elif kind == "an entry without its checksum record":
        del records[victim]
    elif kind == "a checksum record that names no entry":
        encoded["README.TXT"] = None
        records["README.TXT"] = records[victim]
    entries = [(n, encoded[n], *([records[n]] if n in records else []))
               for n in ("A.TXT", "README.TXT", "SETUP.EXE", "TOOLS.BIN", "WELCOME.TXT")
               if n in encoded]
    return entries, victim


# The package's checksum records pair with its entries one for one, or there are none: a record
# cut loose leaves an entry unchecked, so the package is judged damaged before any file is written.
WHOLE_PACKAGE = ["an entry without its checksum record", "a checksum record that names no entry"]
KINDS = ["a flipped bit in a stored file", "an LZMA entry that decodes to other bytes",
         "a lowered size in a package without checksums", "a damaged stored marker",
         "a target that cannot be created", *WHOLE_PACKAGE]
MODES = {"silent": b"-ms", "window": b"", "unpack": b"-u"}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("kind", KINDS)
def test_a_damaged_package_starts_nothing_and_leaves_temp_as_it_was(harness, tmp_path, kind,
                                                                      mode):
    entries, victim = damage(kind, tmp_path)
    exe = harness.launcher(entries)
    temp, cwd = harness.temp_dir(), harness.temp_dir()
    if kind == "a target that cannot be created":
        # A directory of the entry's name where its file would go.
        (cwd if mode == "unpack" else temp / "quill_temp").joinpath(victim).mkdir(parents=True)
    elif mode == "unpack":
        # The user's own file of the damaged entry's name: nothing replaces it with less.
        (cwd / victim).write_bytes(PRECIOUS)
    before = snapshot(temp)
    setup = Setup(harness, "exit=0")
    # A work directory found is used only by an unelevated launcher (Wine runs every program
    # elevated).
    run = harness.run(exe, MODES[mode], temp=temp, cwd=cwd, env=setup.env, debug=EVENTLOG,
                      elevated=False)

    assert (run.status, run.exit_code) == ("exit", 2)
    assert not setup.ran(), "a setup program was started from a damaged package"
    assert snapshot(temp) == before
    cannot_write = kind == "a target that cannot be created"
    message = MSG_CANNOT_WRITE.replace(b"%s", victim.encode()) if cannot_write else MSG_CORRUPT
    assert run.texts() == ([] if mode == "silent" else [message])
    text = f"Cannot write file {victim}" if cannot_write else DAMAGED
    assert [(e.id, e.strings[0], e.strings[2]) for e in run.events()] == [
        (4 if cannot_write else 7, text, "2")]
    if mode == "unpack" and kind in WHOLE_PACKAGE:
        # Judged before any file is written: the user's file is all there is.
        assert files_under(cwd) == {victim: PRECIOUS}
    elif mode == "unpack":
        # What came before the damaged entry is whole; the damaged one is not there at all, and
        # the user's file of its name is as it was, with nothing left beside it.
        got = files_under(cwd)
        assert got.pop("A.TXT") == b"first" and got.pop("SETUP.EXE") == QSETUP.read_bytes()
        if not cannot_write:
            assert got.pop(victim) == PRECIOUS
        assert got == ({} if victim == "TOOLS.BIN" else {"TOOLS.BIN": TOOLS})
