"""quillpack seen from outside: installers it builds run under Wine and unpack byte-identical;
list, verify and extract agree with them; builds are reproducible; signing keeps them working."""
import lzma
import os
import pathlib
import random
import shutil
import subprocess
import sys

import pytest

from conftest import (ARCH, BUILD_WIN, LINK_LAUNCHER, QUILLPACK, ROOT, STUB, WINE, files_under,
                      winpath)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "bench"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "artifacts"))
import make_corpus  # noqa: E402
from pe_resources import read_resources  # noqa: E402


def quillpack(*args, check=True):
    return subprocess.run([str(QUILLPACK), *map(str, args)], capture_output=True, text=True,
                          check=check)


def upper_tree(files: dict) -> dict:
    return {rel.upper(): content for rel, content in files.items()}


def unpacked(harness, exe):
    """What the launcher unpacks (the packages here carry no setup program, so it stays)."""
    temp = harness.temp_dir()
    run = harness.run(exe, b"-ms", temp=temp)
    assert run.status == "exit" and run.messages == []
    got = files_under(temp / "quill_temp")
    got.pop("Archive.lst", None)
    return got


def listed(exe):
    """The file rows of `quillpack list`: between the heading and the summary line."""
    lines = quillpack("list", exe).stdout.splitlines()
    end = next(i for i, line in enumerate(lines) if " entries, " in line)
    return lines[1:end]


def check_package(harness, exe, source: pathlib.Path):
    """The launcher, `extract` and `list` all see exactly the files of `source`."""
    expected = upper_tree(files_under(source))
    assert unpacked(harness, exe) == expected
    out = harness.temp_dir() / "x"
    quillpack("extract", "-q", exe, "-C", out)
    assert files_under(out) == expected
    rows = listed(exe)
    names = [line.split()[0] for line in rows if "solid" not in line]
    # The launcher's enumeration order of entries: upper-case names in ascending code-unit order.
    assert names == sorted(names)
    sizes = {line.split()[0]: int(line.split()[2]) for line in rows}
    assert sizes == {n.replace("/", "\\"): len(c) for n, c in expected.items()}
    assert quillpack("verify", exe).returncode == 0


@pytest.mark.parametrize("form", ["solid", "entries"])
def test_package_of_100_files_unpacks_byte_identical_and_tools_agree(harness, tmp_path, form):
    source = tmp_path / "package"
    make_corpus.make(source, files=100, mib=20, seed=7)
    exe = harness.packed(source, *(["--solid", "off"] if form == "entries" else []))
    check_package(harness, exe, source)
    if form == "solid":
        rows = listed(exe)
        assert len(rows) == 100
        assert all(line.split()[-3:-1] == ["solid,", "block"] for line in rows)
        return
    # A third of the files are random: those, and only those, are stored as they are.
    methods = {line.split()[0]: line.split()[-1] for line in listed(exe)}
    for rel, content in files_under(source).items():
        packed = len(lzma.compress(content, format=lzma.FORMAT_RAW,
                                   filters=[{"id": lzma.FILTER_LZMA1, "preset": 6}]))
        expected = "stored" if (17 + packed) * 100 > (17 + len(content)) * 98 else "lzma"
        assert methods[rel.upper().replace("/", "\\")] == expected, rel
    assert 20 < list(methods.values()).count("stored") < 50


def test_builds_are_identical_whatever_the_jobs_and_file_order(harness, tmp_path):
    rng = random.Random(3)
    files = {f"d{i % 4}/f{i}.bin": rng.randbytes(rng.randrange(1, 40000)) for i in range(40)}
    one, two = tmp_path / "one", tmp_path / "two"
    for root, order in ((one, list(files)), (two, list(reversed(files)))):
        for rel in order:
            (root / rel).parent.mkdir(parents=True, exist_ok=True)
            (root / rel).write_bytes(files[rel])
    a = harness.packed(one, "-j", "1")
    b = harness.packed(two, "-j", "4")
    assert a.read_bytes() == b.read_bytes()


def test_windows_build_of_quillpack_makes_the_same_installer(harness, tmp_path):
    source = tmp_path / "src"
    make_corpus.make(source, files=12, mib=1, seed=5)
    icon = tmp_path / "app.ico"
    subprocess.run(["python3", str(ROOT / "samples" / "make_demo_icon.py"), str(icon)], check=True)
    # The publisher's options too, with a text outside the ANSI code page's ASCII part.
    options = ["--version-info", "CompanyName=Acme \u516c\u53f8 \u00a9", "--file-version", "2.1",
               "--execution-level", "asInvoker", "--language", "en-US", "--icon"]
    host = harness.packed(source, *options, str(icon))
    made = tmp_path / "win.exe"
    subprocess.run([WINE, str(BUILD_WIN / "quillpack.exe"), "build", "-q", "--no-setup", "--arch",
                    ARCH, "-o", winpath(made), *options, winpath(icon), winpath(source)],
                   check=True, timeout=300, capture_output=True)
    assert made.read_bytes() == host.read_bytes()
    listed = subprocess.run([WINE, str(BUILD_WIN / "quillpack.exe"), "list", winpath(made)],
                            check=True, timeout=120, capture_output=True, text=True).stdout
    assert listed.replace("\r\n", "\n") == quillpack("list", host).stdout


def test_other_preset_gives_other_entries_that_the_launcher_unpacks(harness):
    files = {"TOOL.BIN": b"MZ" + bytes(range(256)) * 300, "docs/readme.txt": b"hello\r\n" * 999}
    fast, default = harness.packed(files, "--preset", "1"), harness.packed(files)
    assert fast.read_bytes() != default.read_bytes()
    assert unpacked(harness, fast) == upper_tree(files)


def make_certificate(work: pathlib.Path):
    key, cert = work / "key.pem", work / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Quill test publisher", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return key, cert


def sign(exe, signed, key, cert):
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                    "-n", "Quill test", "-in", exe, "-out", signed], check=True,
                   capture_output=True)


def test_signed_installer_verifies_runs_and_reads(harness, tmp_path):
    files = {"TOOL.BIN": os.urandom(5000), "lib/data.bin": b"\x00\x01" * 40000}
    exe = harness.packed(files)
    key, cert = make_certificate(tmp_path)
    signed = tmp_path / "signed.exe"
    sign(exe, signed, key, cert)
    check = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                           capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    assert "Signature verification: ok" in check.stdout
    assert unpacked(harness, signed) == upper_tree(files)
    assert quillpack("verify", signed).returncode == 0
    assert quillpack("list", signed).stdout == quillpack("list", exe).stdout


def test_signed_stub_loses_its_signature_with_a_warning(harness, tmp_path):
    key, cert = make_certificate(tmp_path)
    stub = tmp_path / "signed-stub.exe"
    sign(STUB, stub, key, cert)
    out = tmp_path / "setup.exe"
    source = tmp_path / "src"
    source.mkdir()
    (source / "a.txt").write_bytes(b"a")
    r = quillpack("build", "--no-setup", "-o", out, "--stub", stub, source)
    assert r.returncode == 0 and "signature" in r.stderr
    check = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", out],
                           capture_output=True, text=True)
    assert check.returncode != 0  # unsigned now, not falsely signed
    assert unpacked(harness, out) == {"A.TXT": b"a"}


def test_a_solid_stub_keeps_its_files_that_the_build_does_not_replace(tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir(), second.mkdir()
    for name in ("a.txt", "b.txt", "c.txt"):
        (first / name).write_bytes(name.encode() * 1000)
    (second / "a.txt").write_bytes(b"new a")
    stub, out = tmp_path / "stub.exe", tmp_path / "setup.exe"
    quillpack("build", "-q", "--no-setup", "-o", stub, first)
    quillpack("build", "-q", "--no-setup", "-o", out, "--stub", stub, second)
    quillpack("verify", out)
    quillpack("extract", "-q", out, "-C", tmp_path / "x")
    assert files_under(tmp_path / "x") == {"A.TXT": b"new a", "B.TXT": b"b.txt" * 1000,
                                           "C.TXT": b"c.txt" * 1000}
    assert sorted(p.name for p in tmp_path.iterdir()) == ["first", "second", "setup.exe",
                                                          "stub.exe", "x"]
    # Where the stub's files would go, something stands already (here a link): it is left alone.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(elsewhere, tmp_path / "again.exe.stubfiles")
    r = quillpack("build", "-q", "--no-setup", "-o", tmp_path / "again.exe", "--stub", stub,
                  second, check=False)
    assert r.returncode == 1 and "exists already" in r.stderr
    assert list(elsewhere.iterdir()) == [] and (tmp_path / "again.exe.stubfiles").is_symlink()


def test_a_solid_form_in_two_languages_is_not_vouched_for(harness, tmp_path):
    # A launcher takes the pair its system's language picks; verify can check one pair only.
    rc = []
    for language, content in (("0x09, 0x01", b"english"), ("0x04, 0x02", b"chinese")):
        parts = read_resources(harness.packed({"A.TXT": content}))["SOLID"]
        rc.append(f"LANGUAGE {language}\n")
        for name in ("FILES", "STREAM"):
            (part := tmp_path / f"{name}{len(rc)}.bin").write_bytes(parts[name][1033])
            rc.append(f'{name} SOLID "{part}"\n')
    (tmp_path / "two.rc").write_text("".join(rc), encoding="utf-8")
    exe = tmp_path / "two.exe"
    subprocess.run([str(LINK_LAUNCHER), str(exe), str(tmp_path / "two.rc")], check=True)
    r = quillpack("verify", exe, check=False)
    assert r.returncode == 1 and "several languages" in r.stderr


def test_stub_with_trailing_data_is_refused(tmp_path):
    stub = tmp_path / "stub.exe"
    stub.write_bytes(STUB.read_bytes() + b"appended archive")
    (tmp_path / "a.txt").write_bytes(b"a")
    r = quillpack("build", "-o", tmp_path / "o.exe", "--stub", stub, tmp_path / "a.txt", check=False)
    assert r.returncode == 1 and "follow its sections" in r.stderr
    assert not (tmp_path / "o.exe").exists()


@pytest.mark.parametrize("names, complaint", [
    (["Readme.txt", "README.TXT"], "equal once upper-cased"),
    (["lib", "LIB/x.dll"], "a directory of that name"),
    (["con.txt"], "reserved device name"),
    (["caf\u00e9.txt"], "outside printable ASCII"),
    (["archive.lst"], "manifest"),
    (["n" * 197], "196"),
    (["trailing."], "strips"),
])
def test_names_the_launcher_cannot_extract_are_refused(tmp_path, names, complaint):
    source = tmp_path / "src"
    for i, n in enumerate(names):
        # Two spellings of one name need two sources on a case-insensitive file system too.
        root = source / str(i)
        (root / n).parent.mkdir(parents=True, exist_ok=True)
        (root / n).write_bytes(b"x")
    r = quillpack("build", "-o", tmp_path / "o.exe", *sorted(source.iterdir()), check=False)
    assert r.returncode == 1
    assert complaint in r.stderr and names[-1].split("/")[0] in r.stderr


def test_non_ascii_names_are_packed_when_allowed(harness, tmp_path):
    source = tmp_path / "src"
    source.mkdir()
    (source / "\u0434\u0430\u043d\u043d\u044b\u0435.txt").write_bytes(b"cyrillic")
    exe = tmp_path / "o.exe"
    quillpack("build", "-q", "--no-setup", "--arch", ARCH, "--allow-non-ascii", "-o", exe, source)
    # Code page 936 holds Cyrillic: the launcher under Wine names the file right.
    assert unpacked(harness, exe) == {"\u0414\u0410\u041d\u041d\u042b\u0415.TXT": b"cyrillic"}
    out = tmp_path / "x"
    quillpack("extract", "-q", exe, "-C", out)
    assert files_under(out) == {"\u0414\u0410\u041d\u041d\u042b\u0415.TXT": b"cyrillic"}


def test_extract_never_writes_outside_its_directory(harness, tmp_path):
    evil = harness.launcher({"..\\ESCAPE.TXT": b"out", "OK.TXT": b"in"})
    out = tmp_path / "x" / "y"
    r = quillpack("extract", evil, "-C", out, check=False)
    assert r.returncode == 1 and "escape" in r.stderr
    assert files_under(tmp_path / "x") == {"y/OK.TXT": b"in"}
    assert quillpack("verify", evil, check=False).returncode == 1
    # Nor through a link below it, on Linux and on Windows alike: nothing is made at its target.
    exe = harness.launcher({"DATA\\SUB\\T.DAT": b"table", "OK.TXT": b"in"})
    for tool in ("linux", "windows"):
        out, elsewhere = tmp_path / tool / "out", tmp_path / tool / "elsewhere"
        elsewhere.mkdir(parents=True)
        out.mkdir()
        os.symlink(elsewhere, out / "DATA")
        if tool == "linux":
            r = quillpack("extract", exe, "-C", out, check=False)
        else:
            r = subprocess.run([WINE, str(BUILD_WIN / "quillpack.exe"), "extract", winpath(exe),
                                "-C", winpath(out)], capture_output=True, text=True, timeout=120)
        assert r.returncode == 1 and "link" in r.stderr, (tool, r.stderr)
        assert list(elsewhere.iterdir()) == [], tool
        assert (out / "OK.TXT").read_bytes() == b"in"


@pytest.mark.parametrize("form", ["on", "off"])
def test_an_extract_that_fails_leaves_the_users_files_as_they_were(harness, tmp_path, form):
    data = random.Random(29).randbytes(300_000)
    # A.BIN comes first in both forms.
    exe = harness.packed({"A.BIN": b"new", "DATA.BIN": data}, "--solid", form)
    # One flipped byte in the middle of the random file, which both forms keep as it is.
    raw = bytearray(exe.read_bytes())
    raw[raw.index(data[150_000:150_064]) + 10] ^= 0x20
    damaged = tmp_path / "damaged.exe"
    damaged.write_bytes(raw)
    for tool in ("linux", "windows"):
        out = tmp_path / tool
        out.mkdir()
        (out / "A.BIN").write_bytes(b"old")
        (out / "DATA.BIN").write_bytes(b"my precious notes")
        if tool == "linux":
            r = quillpack("extract", "-q", damaged, "-C", out, check=False)
        else:
            r = subprocess.run([WINE, str(BUILD_WIN / "quillpack.exe"), "extract", "-q",
                                winpath(damaged), "-C", winpath(out)], capture_output=True,
                               text=True, timeout=120)
        assert r.returncode == 1 and "damaged" in r.stderr, (tool, r.stderr)
        # DATA.BIN, damaged, left the user's as it was, and nothing was left beside it. A.BIN,
        # whole, took the old one's place; in the solid form it lies in the damaged block, whose
        # check it never passed.
        expected = {"A.BIN": b"new" if form == "off" else b"old", "DATA.BIN": b"my precious notes"}
        assert files_under(out) == expected, tool


@pytest.mark.skipif(not os.environ.get("QUILL_HUGE_TEST"), reason="set QUILL_HUGE_TEST=1 (minutes)")
def test_huge_package(harness, tmp_path):
    source = tmp_path / "package"
    make_corpus.make(source, files=300, mib=int(os.environ.get("QUILL_HUGE_MIB", "300")), seed=1)
    exe = harness.packed(source)
    check_package(harness, exe, source)
    again = harness.packed(source, "-j", "1")
    assert exe.read_bytes() == again.read_bytes()
