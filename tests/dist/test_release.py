"""The release as users get it (scripts/dist.sh, make dist, make install): the Debian package
installs, carries no sanitizer and builds the same installer as the tree's quillpack; lintian finds
no error in it; the zip holds both Windows programs; the same sources built from scratch in another
folder give the same bytes; and make install puts each file where it belongs."""
import hashlib
import os
import pathlib
import shutil
import subprocess
import zipfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
VERSION = (ROOT / "VERSION").read_text().strip()
DEB = f"quillpack_{VERSION}_amd64.deb"
ZIP = f"quillpack-{VERSION}-windows.zip"
# The tests' own quillpack, under the sanitizers (make build made it).
TREE_QUILLPACK = ROOT / "build" / "host" / "quillpack"
# The release's date, as make dist takes it, for a copy of the tree that has no history.
EPOCH = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True,
                       text=True, check=True).stdout.strip()


def run(*cmd, cwd=ROOT, timeout=600, env=None):
    done = subprocess.run([str(c) for c in cmd], cwd=cwd, capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, **(env or {})})
    assert done.returncode == 0, f"{cmd}: {done.stdout[-3000:]}{done.stderr[-3000:]}"
    return done


@pytest.fixture(scope="module")
def dist(tmp_path_factory):
    """The artifacts made from the tree's own builds."""
    out = tmp_path_factory.mktemp("dist")
    run(ROOT / "scripts" / "dist.sh", out)
    return out


def test_package_installs_and_builds_the_same_installer_as_the_tree(dist, tmp_path):
    root = tmp_path / "root"
    run("dpkg", "-x", dist / DEB, root)
    tool = root / "usr" / "bin" / "quillpack"
    assert run(tool, "--version").stdout.splitlines()[0] == f"quillpack {VERSION}"
    # What users install is the release build, not the one with AddressSanitizer's runtime.
    assert b"AddressSanitizer" not in tool.read_bytes()
    package = tmp_path / "package"
    (package / "docs").mkdir(parents=True)
    (package / "SETUP.EXE").write_bytes(b"MZ" + bytes(range(256)) * 40)
    (package / "docs" / "readme.txt").write_bytes(b"read me\r\n" * 300)
    for arch in ("x86", "x64"):
        ours, trees = tmp_path / f"deb-{arch}.exe", tmp_path / f"tree-{arch}.exe"
        run(tool, "build", "-q", "--arch", arch, "-o", ours, package)
        run(TREE_QUILLPACK, "build", "-q", "--arch", arch, "-o", trees, package)
        assert ours.read_bytes() == trees.read_bytes(), arch


def test_lintian_finds_no_error(dist):
    done = subprocess.run(["lintian", "--fail-on", "error", dist / DEB], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr


def test_zip_and_sums_hold_what_was_built(dist):
    with zipfile.ZipFile(dist / ZIP) as z:
        top = f"quillpack-{VERSION}-windows/"
        for arch, build in (("x86", "win32"), ("x64", "win64")):
            built = (ROOT / "build" / build / "quillpack.exe").read_bytes()
            assert z.read(f"{top}{arch}/quillpack.exe") == built, arch
        names = set(z.namelist())
        assert {top + "README.md", top + "LICENSE", top + "licenses/liblzma.txt"} <= names
    sums = dict(reversed(line.split()) for line in (dist / "SHA256SUMS").read_text().splitlines())
    assert sums == {name: hashlib.sha256((dist / name).read_bytes()).hexdigest()
                    for name in (DEB, ZIP)}


def test_a_build_from_scratch_elsewhere_gives_the_same_bytes(dist, tmp_path):
    # The tree's files as they are (committed or not), in another folder with no build in it:
    # neither a path nor a time stamp nor an earlier build may show in the artifacts.
    src = tmp_path / "src"
    listed = run("git", "ls-files", "-z", "--cached", "--others", "--exclude-standard").stdout
    for name in filter(None, listed.split("\0")):
        if (ROOT / name).is_file():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, src / name)
    run("make", "dist", cwd=src, timeout=3600, env={"SOURCE_DATE_EPOCH": EPOCH})
    for name in (DEB, ZIP, "SHA256SUMS"):
        assert (src / "dist" / name).read_bytes() == (dist / name).read_bytes(), name


def test_make_install_puts_each_file_where_it_belongs(tmp_path):
    run("make", "install", f"DESTDIR={tmp_path}", "PREFIX=/opt/quill", timeout=1200)
    prefix = tmp_path / "opt" / "quill"
    installed = {str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file()}
    assert installed == {"bin/quillpack", "share/man/man1/quillpack.1",
                         "share/doc/quillpack/README.md", "share/doc/quillpack/LICENSE"}
    assert run(prefix / "bin" / "quillpack", "--version").stdout.startswith(f"quillpack {VERSION}")
    assert f'"quillpack {VERSION}"' in (prefix / "share/man/man1/quillpack.1").read_text()
