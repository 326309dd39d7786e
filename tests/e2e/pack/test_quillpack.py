"""quillpack seen from outside: installers it builds run under Wine and unpack byte-identical;
list, verify and extract agree with them; builds are reproducible; signing keeps them working."""
import lzma
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import time
import zlib

import pytest

from conftest import (ARCH, BUILD_WIN, LINK_LAUNCHER, MSG_OUT_OF_MEMORY, QSETUP, QUILLPACK, ROOT,
                      STUB, WINE, checksum_record, encode_file, files_under, winpath)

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
    # The same listing but for the line that says whether it is signed.
    lines = quillpack("list", signed).stdout.splitlines()
    unsigned = quillpack("list", exe).stdout.splitlines()
    (at,) = [i for i, line in enumerate(unsigned) if line == "the installer is not signed"]
    assert lines[at].startswith("the installer is signed (Authenticode) by Quill test publisher;")
    assert lines[:at] + lines[at + 1:] == unsigned[:at] + unsigned[at + 1:]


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


def without_stream(harness, tmp_path):
    """An installer whose solid form lost its stream: the table of contents alone."""
    (toc,) = read_resources(harness.packed({"A.TXT": b"a" * 100}))["SOLID"]["FILES"].values()
    (tmp_path / "toc.bin").write_bytes(toc)
    (tmp_path / "one.rc").write_text(f'FILES SOLID "{tmp_path / "toc.bin"}"\n', encoding="utf-8")
    exe = tmp_path / "one.exe"
    subprocess.run([str(LINK_LAUNCHER), str(exe), str(tmp_path / "one.rc")], check=True)
    return exe


DICT_768M = 768 << 20  # over the x86 launcher's bound of 512 MiB for one decoder


def large_dictionary_entry(harness, tmp_path):
    """An entry whose header asks for a 768 MiB dictionary (it decodes the same with any), with
    the checksum record made for that header."""
    content = b"read me\r\n" * 100
    raw = bytearray(encode_file(content, tmp_path / "enc"))
    raw[5:9] = DICT_768M.to_bytes(4, "little")
    return harness.launcher([("README.TXT", bytes(raw), checksum_record(bytes(raw), content))])


def large_dictionary_block(harness, tmp_path):
    """A solid installer whose block's LZMA2 dictionary is 768 MiB (its property byte 35, the
    header's CRC32 made right)."""
    exe = harness.packed({"README.TXT": b"read me\r\n" * 100})
    data = bytearray(exe.read_bytes())
    (stream,) = read_resources(exe)["SOLID"]["STREAM"].values()
    at = data.index(stream) + 12  # the first block's header
    size = (data[at] + 1) * 4
    flags, pos = data[at + 1], at + 2
    for _ in range(bin(flags & 0xC0).count("1")):  # its compressed and uncompressed sizes
        while data[pos] & 0x80:
            pos += 1
        pos += 1
    assert data[pos:pos + 2] == b"\x21\x01"  # LZMA2, one property byte: the dictionary's
    data[pos + 2] = 35
    data[at + size - 4:at + size] = zlib.crc32(data[at:at + size - 4]).to_bytes(4, "little")
    exe.write_bytes(data)
    return exe


# The readers judge as the launcher does (exit codes of list, verify, extract all, extract one,
# and a phrase of verify's): traces of a payload that cannot be read whole are damage, a PE
# without any payload is not an installer, and what the x86 launcher cannot allocate fails there.
X86 = ARCH == "x86"
READERS = {
    "a checksum record cut loose from its entry": (lambda h, t: h.launcher([
        ("README.TXT", encode_file(b"read me", t / "a")),
        ("README.TXS", None, checksum_record(encode_file(b"read me", t / "a"), b"read me"))]),
        (0, 1, 1, 1), "pair with its entries"),
    "one solid part without the other": (lambda h, t: without_stream(h, t), (0, 1, 1, 1),
                                         "lacks one of its two parts"),
    "a program that is not an installer": (lambda h, t: QSETUP, (1, 1, 1, 1), "not an installer"),
    # Whole, but checked by its decoder alone: a warning, told apart from a clean pass.
    "a package without checksum records": (lambda h, t: h.launcher({"README.TXT": b"read me"}),
                                           (0, 3, 0, 0), "carry no checksum record"),
    "an entry over the x86 decoder bound": (large_dictionary_entry,
                                            (0, 1, 0, 0) if X86 else (0, 0, 0, 0),
                                            "more than the x86 launcher takes on" if X86 else ""),
    "a block over the x86 decoder bound": (large_dictionary_block,
                                           (0, 1, 0, 0) if X86 else (0, 0, 0, 0),
                                           "more memory than the x86 launcher takes on" if X86
                                           else ""),
}


@pytest.mark.parametrize("kind", READERS)
def test_the_readers_judge_a_package_as_the_launcher_does(harness, tmp_path, kind):
    make, (listed_rc, verify_rc, extract_rc, one_rc), phrase = READERS[kind]
    exe = make(harness, tmp_path)
    assert quillpack("list", exe, check=False).returncode == listed_rc
    verified = quillpack("verify", exe, check=False)
    assert verified.returncode == verify_rc and phrase in verified.stderr, verified.stderr
    assert quillpack("extract", "-q", exe, "-C", tmp_path / "all", check=False).returncode == \
        extract_rc
    assert quillpack("extract", "-q", exe, "-C", tmp_path / "one", "README.TXT",
                     check=False).returncode == one_rc
    if extract_rc:
        assert files_under(tmp_path / "all") == {} and files_under(tmp_path / "one") == {}
    if "x86 decoder bound" in kind:
        # The launcher does what verify said it would.
        run = harness.run(exe, b"-u", cwd=harness.temp_dir())
        assert (run.status, run.exit_code, run.texts()) == (
            ("exit", 2, [MSG_OUT_OF_MEMORY]) if X86 else ("exit", 0, []))


# The command line, read alike by every command: arguments ({src}: a folder of one small file,
# {exe}: an installer of it, {out}: a new installer), the exit status, a phrase of the output.
COMMAND_LINES = [
    (["--help"], 0, "usage: quillpack COMMAND"),
    (["-V"], 0, "licence: 0BSD"),
    (["build", "--help"], 0, "-j, --jobs N"),
    (["list", "-h"], 0, "usage: quillpack list [--json]"),
    (["verify", "{exe}", "--help"], 0, "usage: quillpack verify"),
    (["extract", "--help"], 0, "-y, --force"),
    (["--help", "extract"], 0, "-y, --force"),  # before the command, as after it
    (["-q", "verify", "{exe}"], 0, ""),
    (["build", "-o", "{out}", "--jobs", "0", "{src}"], 2, "--jobs must be in the range [1, 1024]"),
    (["build", "-o", "{out}", "-jmany", "{src}"], 2, '-j: "many" is not a whole number'),
    (["build", "-o", "{out}", "--block-size=4096", "{src}"], 2,
     "--block-size must be in the range [1, 1024]"),
    (["build", "-o", "{out}", "{src}", "--solid"], 2, "--solid needs a value"),
    (["list", "-C", "x", "{exe}"], 2, "-C is an option of extract, not of list"),
    (["verify", "--quiet=yes", "{exe}"], 2, "--quiet takes no value"),
    (["verify", "{exe}", "-q"], 0, ""),
    (["build", "--no-setup", "--output={out}", "--solid=off", "--block-size", "4", "{src}"], 0,
     "warning: --block-size is ignored with --solid off"),
    (["build", "--no-setup", "{src}", "--store=never", "--output", "{out}"], 0,
     "warning: --store is ignored in the solid form"),
    # A file of a few bytes is no smaller packed: no ratio of several hundred percent.
    (["build", "--no-setup", "-o{out}", "{src}"], 0, "(no smaller: files this small"),
]


@pytest.mark.parametrize("args, status, phrase", COMMAND_LINES)
def test_every_command_reads_its_command_line_alike(tmp_path, args, status, phrase):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "a.txt").write_bytes(b"a")
    exe = tmp_path / "setup.exe"
    quillpack("build", "-q", "--no-setup", "-o", exe, tmp_path / "src")
    places = {"src": tmp_path / "src", "exe": exe, "out": tmp_path / "out.exe"}
    r = quillpack(*(a.format(**places) for a in args), check=False)
    assert r.returncode == status and phrase in r.stdout + r.stderr, r.stdout + r.stderr


def test_the_manual_page_names_every_long_option_of_every_help():
    page = (ROOT / "packaging" / "quillpack.1").read_text().replace("\\-", "-")
    for command in ([], ["build"], ["list"], ["verify"], ["extract"]):
        for option in re.findall(r"--[a-z][a-z-]*", quillpack(*command, "--help").stdout):
            assert option in page, (command, option)


def test_extract_replaces_nothing_unasked_and_takes_names_after_double_dash(tmp_path):
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "-readme.txt").write_bytes(b"from the package")
    (tmp_path / "src" / "b.txt").write_bytes(b"b")
    exe, out = tmp_path / "setup.exe", tmp_path / "out"
    quillpack("build", "-q", "--no-setup", "-o", exe, tmp_path / "src")
    out.mkdir()
    (out / "-README.TXT").write_bytes(b"my own notes")
    r = quillpack("extract", exe, "-C", out, check=False)
    assert r.returncode == 1 and f"{out / '-README.TXT'}: exists already" in r.stderr
    assert files_under(out) == {"-README.TXT": b"my own notes"}  # nothing at all, before decoding
    # After --, a name that begins with '-' is a name; --force (-y) replaces the file.
    quillpack("extract", "-q", "-yC", out, exe, "--", "-README.TXT")
    assert files_under(out) == {"-README.TXT": b"from the package"}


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


def build_as_user(*args, limit_writes=False):
    """quillpack build as a user runs it: under root too, permissions apply (without the rights to
    pass over them). `limit_writes`: the build may write not one byte to any file."""
    drop = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search"] * (os.geteuid() == 0)
    no_writes = (lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))) if limit_writes else None
    return subprocess.run([*drop, str(QUILLPACK), "build", "-q", "--no-setup", *map(str, args)],
                          capture_output=True, text=True, timeout=120, preexec_fn=no_writes)


@pytest.mark.parametrize("output, complaint", [
    ("pkg/readme.txt", "one of the inputs"),  # a file of a folder being packed
    ("setup.exe", "one of the inputs"),  # a file given itself
    ("alias/readme.txt", "one of the inputs"),  # the same file by another path
    ("alias/new.exe", "a folder being packed"),  # the next build would pack it
    ("ro/x.exe", "Permission denied"),
    ("missing/x.exe", "No such file or directory"),
    ("o.exe", "File exists"),  # a work file's name is taken: by a link to an input
])
def test_the_build_never_writes_over_its_inputs_and_says_why_it_cannot_write(tmp_path, output,
                                                                             complaint):
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "readme.txt").write_bytes(b"my precious notes")
    (tmp_path / "setup.exe").write_bytes(b"MZ the setup program")
    (tmp_path / "alias").symlink_to("pkg")
    (tmp_path / "ro").mkdir(mode=0o555)
    (tmp_path / "o.exe.spool").symlink_to(tmp_path / "pkg" / "readme.txt")
    before = files_under(tmp_path)
    r = build_as_user("-o", tmp_path / output, tmp_path / "pkg", tmp_path / "setup.exe")
    assert r.returncode == 1 and complaint in r.stderr and str(tmp_path / output) in r.stderr
    assert files_under(tmp_path) == before


def link(target):
    """Makes pkg/link, to `target`; answers the path a refusal must name."""
    def make(root):
        (root / "pkg" / "link").symlink_to(root / target)
        return root / "pkg" / "link"
    return make


def lock(path):
    def make(root):
        (root / path).chmod(0)
        return root / path
    return make


@pytest.mark.parametrize("make, options, outcome", [
    pytest.param(link("outside/secret.txt"), [], "outside the folders given", id="file out"),
    pytest.param(link("outside/secret.txt"), ["--follow-links"], {"LINK": b"secret"},
                 id="file out, followed"),
    pytest.param(link("outside"), [], "outside the folders given", id="folder out"),
    pytest.param(link("outside"), ["--follow-links"], {"LINK/SECRET.TXT": b"secret"},
                 id="folder out, followed"),
    pytest.param(link("pkg/sub"), [], {"LINK/A.TXT": b"a"}, id="folder within"),
    pytest.param(link("pkg"), ["--follow-links"], "never end", id="loop"),
    pytest.param(link("nowhere"), [], "leads nowhere", id="dangling"),
    pytest.param(lock("pkg/sub/a.txt"), [], "Permission denied", id="unreadable file"),
    pytest.param(lock("pkg/sub"), [], "Permission denied", id="unreadable folder"),
])
def test_links_and_unreadable_inputs_are_followed_or_named(tmp_path, make, options, outcome):
    (tmp_path / "pkg" / "sub").mkdir(parents=True)
    (tmp_path / "pkg" / "sub" / "a.txt").write_bytes(b"a")
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "secret.txt").write_bytes(b"secret")
    made = make(tmp_path)
    out = tmp_path / "o.exe"
    r = build_as_user(*options, "-o", out, tmp_path / "pkg")
    if isinstance(outcome, str):
        assert r.returncode == 1 and outcome in r.stderr, r.stderr
        assert f"{made}: " in r.stderr
        assert not out.exists()
        return
    assert r.returncode == 0, r.stderr
    quillpack("extract", "-q", out, "-C", tmp_path / "x")
    assert files_under(tmp_path / "x") == {"SUB/A.TXT": b"a", **outcome}


@pytest.mark.parametrize("size, options, complaint", [
    (5 << 30, ["--solid", "off"], "less than 4 GiB"),
    (1100 << 20, ["--solid", "off", "--store", "always"], "more than the 1024 MiB"),
])
def test_sizes_that_cannot_fit_are_refused_before_anything_is_encoded(tmp_path, size, options,
                                                                      complaint):
    (tmp_path / "pkg").mkdir()
    with open(tmp_path / "pkg" / "big.bin", "wb") as f:
        f.truncate(size)  # sparse: no disk space taken
    # A build that began to encode would be stopped by the limit at its first write.
    r = build_as_user(*options, "-o", tmp_path / "o.exe", tmp_path / "pkg", limit_writes=True)
    assert r.returncode == 1 and complaint in r.stderr, r.stderr


def test_an_interrupted_build_leaves_nothing_beside_its_output(tmp_path):
    first, source, out = tmp_path / "first", tmp_path / "source", tmp_path / "out"
    first.mkdir(), out.mkdir()
    (first / "kept.txt").write_bytes(b"kept" * 1000)
    stub = tmp_path / "stub.exe"
    quillpack("build", "-q", "--no-setup", "-o", stub, first)
    make_corpus.make(source, files=8, mib=32, seed=9)
    # The stub's file is unpacked beside the output for the build: a folder, there until the end.
    # (A build started with SIGINT ignored, as a script's background job is, leaves it ignored.)
    build = subprocess.Popen([QUILLPACK, "build", "-q", "--no-setup", "-j", "1", "--stub", stub,
                              "-o", out / "setup.exe", source], stderr=subprocess.PIPE, text=True,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    deadline = time.monotonic() + 60
    while not (out / "setup.exe.stubfiles").exists():
        assert build.poll() is None and time.monotonic() < deadline
        time.sleep(0.01)
    build.send_signal(signal.SIGINT)
    _, err = build.communicate(timeout=60)
    assert build.returncode == -signal.SIGINT and "interrupted" in err
    assert list(out.iterdir()) == []


def test_an_interrupted_extract_leaves_the_users_files_and_nothing_else(tmp_path):
    source, out = tmp_path / "source", tmp_path / "out"
    make_corpus.make(source, files=8, mib=32, seed=9)
    quillpack("build", "-q", "--no-setup", "--preset", "0", "-o", tmp_path / "setup.exe", source)
    out.mkdir()
    mine = {"MINE.TXT": b"my own notes", **{p.upper(): b"mine" for p in files_under(source)}}
    for rel, content in mine.items():
        (out / rel).parent.mkdir(parents=True, exist_ok=True)
        (out / rel).write_bytes(content)
    extract = subprocess.Popen([QUILLPACK, "extract", "-q", "-y", "-C", out, tmp_path / "setup.exe"],
                               stderr=subprocess.PIPE, text=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    # Stopped while its files are being written beside the user's.
    deadline = time.monotonic() + 60
    while not any(p.name.startswith(".quillpack-") for p in out.rglob("*")):
        assert extract.poll() is None and time.monotonic() < deadline
        time.sleep(0.01)
    extract.send_signal(signal.SIGINT)
    _, err = extract.communicate(timeout=60)
    assert extract.returncode == -signal.SIGINT and "interrupted" in err, err
    assert files_under(out) == mine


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
        # --force: replacing is asked for, and still never destroys.
        if tool == "linux":
            r = quillpack("extract", "-q", "--force", damaged, "-C", out, check=False)
        else:
            r = subprocess.run([WINE, str(BUILD_WIN / "quillpack.exe"), "extract", "-q", "--force",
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
