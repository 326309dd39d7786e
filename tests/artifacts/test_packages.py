"""Installers of either architecture as quillpack's readers see them, without running them: the
kind of launcher is kept, `list`, `verify` and `extract` agree with the files packed, and a signed
installer still verifies and reads, and a damaged one does not verify. (The end-to-end tests run
them under Wine where the machine can.)"""
import hashlib
import json
import os
import random
import subprocess
import zlib

import pytest

from conftest import quillpack
from pe_resources import PE32, PE32_PLUS, read_headers, read_resources

FILES = {"SETUP.EXE": b"MZ" + os.urandom(3000), "docs/readme.txt": b"read me\r\n" * 500}


@pytest.fixture(scope="module")
def package(arch, tmp_path_factory):
    work = tmp_path_factory.mktemp(f"package-{arch}")
    for rel, content in FILES.items():
        (work / "src" / rel).parent.mkdir(parents=True, exist_ok=True)
        (work / "src" / rel).write_bytes(content)
    exe = work / "setup.exe"
    built = quillpack("build", "--arch", arch, "-o", exe, work / "src")
    assert f"({arch} launcher, " in built.stderr
    return exe


def summary_line(listing):
    """`quillpack list`'s summary: the line after the files (a solid package's blocks follow)."""
    return next(line for line in listing.splitlines() if " entries, " in line)


def check_json(exe, arch, signer):
    """`list --json` and `verify --json`: the documented schema, and facts that agree with the
    file and with what was packed."""
    for command in ("list", "verify"):
        doc = json.loads(quillpack(command, "--json", exe).stdout)
        assert (doc["schema_version"], doc["command"]) == (1, command)
        installer = doc["installer"]
        assert installer == {**installer, "path": str(exe), "size": exe.stat().st_size,
                             "sha256": hashlib.sha256(exe.read_bytes()).hexdigest(),
                             "architecture": arch, "form": "solid", "signed": bool(signer),
                             "signer": signer, "starts": "SETUP.EXE", "silent_switch": "-ms",
                             "unpack_switch": "-u", "damaged": False}
        assert [(c["code"], c["response"]) for c in installer["exit_codes"]] == [
            (1, "retry"), (2, "failed")]
        blocks = {b["number"]: b for b in doc["blocks"]}
        assert sum(b["size"] for b in blocks.values()) == sum(map(len, FILES.values()))
        files = {f["name"]: f for f in doc["files"]}
        assert list(files) == ["SETUP.EXE", "DOCS\\README.TXT"]
        for rel, content in FILES.items():
            f = files[rel.upper().replace("/", "\\")]
            assert (f["size"], f["crc32"], f["method"], f["packed"]) == (
                len(content), f"{zlib.crc32(content):08x}", "solid", None)
            assert f["block"] in blocks
        if command == "verify":
            assert (doc["verdict"], doc["problems"], doc["warnings"]) == ("whole", [], [])


def check_readers(exe, arch, out, signer=None):
    said = f"signed (Authenticode) by {signer};" if signer else "not signed"
    assert f"the installer is {said}" in quillpack("list", exe).stdout
    assert said in quillpack("verify", exe).stdout
    check_json(exe, arch, signer)
    listed = quillpack("list", exe).stdout.splitlines()
    end = listed.index(summary_line("\n".join(listed)))
    assert listed[end].startswith(f"2 entries, {arch} launcher")
    # In the stream's order: by kind (here by extension), then by name.
    assert [line.split()[0] for line in listed[1:end]] == ["SETUP.EXE", "DOCS\\README.TXT"]
    assert quillpack("verify", exe).returncode == 0
    quillpack("extract", "-q", exe, "-C", out)
    assert (out / "SETUP.EXE").read_bytes() == FILES["SETUP.EXE"]
    assert (out / "DOCS" / "README.TXT").read_bytes() == FILES["docs/readme.txt"]


def test_installer_keeps_its_kind_and_reads_back(arch, package, tmp_path):
    h = read_headers(package.read_bytes())
    assert h["magic"] == (PE32 if arch == "x86" else PE32_PLUS)
    check_readers(package, arch, tmp_path / "out")


def test_signed_installer_verifies_and_reads(arch, package, tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Quill test publisher", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    signed = tmp_path / "signed.exe"
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                    "-n", "Quill test", "-in", package, "-out", signed], check=True,
                   capture_output=True)
    check = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed],
                           capture_output=True, text=True)
    assert "Signature verification: ok" in check.stdout, check.stdout + check.stderr
    check_readers(signed, arch, tmp_path / "out", signer="Quill test publisher")


def test_stub_option_takes_either_kind_and_says_which(arch, stub, tmp_path):
    (tmp_path / "a.txt").write_bytes(b"a")
    other = "x64" if arch == "x86" else "x86"
    r = quillpack("build", "--no-setup", "--solid", "off", "-o", tmp_path / "o.exe", "--stub",
                  stub, tmp_path / "a.txt")
    assert ("32-bit (x86, PE32)" if arch == "x86" else "64-bit (x64, PE32+)") in r.stderr
    # One byte does not compress: stored, which an older stub would leave empty.
    assert "1 file is stored as it is" in r.stderr and "--store never" in r.stderr
    assert summary_line(quillpack("list", tmp_path / "o.exe").stdout).startswith(
        f"1 entries, {arch} launcher")
    listed = json.loads(quillpack("list", "--json", tmp_path / "o.exe").stdout)
    assert (listed["installer"]["form"], listed["installer"]["starts"], listed["blocks"]) == (
        "entries", None, [])
    assert listed["files"] == [{"name": "A.TXT", "size": 1, "crc32": f"{zlib.crc32(b'a'):08x}",
                                "method": "stored", "packed": 17 + 1, "block": None,
                                "copy_of": None}]
    r = quillpack("build", "--no-setup", "-o", tmp_path / "p.exe", "--arch", other, "--stub",
                  stub, tmp_path / "a.txt", check=False)
    assert r.returncode == 1 and f"not the {other} launcher" in r.stderr
    assert not (tmp_path / "p.exe").exists()


@pytest.mark.parametrize("form", ["entries", "solid"])
def test_verify_finds_every_changed_byte_of_the_payload(tmp_path, form):
    # Both kinds of entry: random bytes are stored as they are, text and the program LZMA-coded;
    # in the solid form the table of contents, and the stream, whose random file LZMA2 keeps as
    # it is.
    rng = random.Random(2312)
    src = tmp_path / "src"
    src.mkdir()
    (src / "SETUP.EXE").write_bytes(b"MZ" + b"".join(b"code %d\x00" % rng.randrange(50)
                                                   for _ in range(300)))
    (src / "RANDOM.BIN").write_bytes(rng.randbytes(1500))
    (src / "README.TXT").write_bytes(b"read me, all of me\r\n" * 150)
    exe = tmp_path / "setup.exe"
    quillpack("build", "-q", "-o", exe, *(["--solid", "off"] if form == "entries" else []), src)
    good = exe.read_bytes()
    resources = read_resources(exe)
    positions = []
    if form == "entries":
        assert set(resources["FILECRC"]) == set(resources["FILE"])
        for kind in ("FILE", "FILECRC"):
            for name, languages in resources[kind].items():
                (data,) = languages.values()
                at = good.find(data)
                stored = data[4] == 0xFF
                # Every byte, but of the stored file's data (copied, not decoded) a sample.
                span = range(at, at + len(data))
                positions += rng.sample(span[17:], 200) + list(span[:17]) if stored else list(span)
    else:
        (toc,) = resources["SOLID"]["FILES"].values()
        (stream,) = resources["SOLID"]["STREAM"].values()
        at = good.find(toc)
        positions += range(at, at + len(toc))
        at = good.find(stream)
        positions += rng.sample(range(at, at + len(stream)), 400)
    assert len(positions) > 500
    damaged = tmp_path / "damaged.exe"
    missed = []
    for at in positions:
        data = bytearray(good)
        data[at] ^= rng.randrange(1, 256)
        damaged.write_bytes(data)
        if quillpack("verify", "-q", damaged, check=False).returncode != 1:
            missed.append(at)
    assert missed == []


def test_a_package_with_both_programs_is_built_with_a_warning(tmp_path):
    # The launcher would start UNINSTALL.EXE and never SETUP.EXE.
    for name in ("SETUP.EXE", "uninstall.exe"):
        (tmp_path / "src").mkdir(exist_ok=True)
        (tmp_path / "src" / name).write_bytes(b"MZ program")
    r = quillpack("build", "-o", tmp_path / "o.exe", tmp_path / "src")
    assert "warning: the package holds both SETUP.EXE and UNINSTALL.EXE" in r.stderr
    assert "warning" not in quillpack("build", "-o", tmp_path / "p.exe",
                                      tmp_path / "src" / "SETUP.EXE").stderr
