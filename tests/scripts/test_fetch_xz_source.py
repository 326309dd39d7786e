"""scripts/fetch-xz-source.sh against local Debian repositories: the source of liblzma still comes
when the mirror serves a broken binary index, a revision that lacks a fix of a newer listed one is
refused, not used quietly, and the mirrors are those that the machine's apt configuration names."""
import email.utils
import hashlib
import os
import pathlib
import pwd
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
FETCH = ROOT / "scripts" / "fetch-xz-source.sh"
SUMS = ROOT / "cmake" / "xz-utils.sha256"


def pinned():
    """The pinned revision, its advisories and its files (name -> sha256) as listed."""
    revision, fixes, files = None, [], {}
    for line in SUMS.read_text().splitlines():
        words = line.split()
        if not words or words[0].startswith("#") or words[0] == "source":
            continue
        if words[0] == "revision":
            if revision:
                break
            revision = words[1]
        elif words[0] == "fixes":
            fixes = words[1:]
        else:
            files[words[1]] = words[0]
    return revision, fixes, files


def fetch(env, sums=SUMS):
    return subprocess.run([str(FETCH)], capture_output=True, text=True, timeout=300,
                          env={**os.environ, "QUILL_XZ_SUMS": str(sums), **env})


@pytest.fixture(scope="module")
def source_files(tmp_path_factory):
    """The pinned revision's files, from the project's own cache (the build fetched them)."""
    done = fetch({})
    assert done.returncode == 0, done.stderr
    _, folder = done.stdout.split()
    revision, _, files = pinned()
    return revision, {name: pathlib.Path(folder, name) for name in files}


def stanza(files):
    lines = ["Files:"] + [f" {hashlib.md5(p.read_bytes()).hexdigest()} {p.stat().st_size} {n}"
                          for n, p in files.items()]
    lines += ["Checksums-Sha256:"] + [f" {hashlib.sha256(p.read_bytes()).hexdigest()} "
                                      f"{p.stat().st_size} {n}" for n, p in files.items()]
    return lines


def make_repository(repo, suite, source_files):
    """A repository of one suite whose source index is sound and whose i386 binary index is not
    what its Release file says, as a mirror caught mid-sync serves it."""
    revision, files = source_files
    pool = repo / "pool" / "main" / "x" / "xz-utils"
    pool.mkdir(parents=True)
    for name, path in files.items():
        shutil.copy(path, pool / name)
    dist = repo / "dists" / suite
    sources = "\n".join(["Package: xz-utils", "Binary: xz-utils", f"Version: {revision}",
                         "Architecture: any", "Format: 3.0 (quilt)",
                         "Directory: pool/main/x/xz-utils", *stanza(files)]) + "\n"
    (dist / "main" / "source").mkdir(parents=True)
    (dist / "main" / "source" / "Sources").write_text(sources)
    (dist / "main" / "binary-i386").mkdir(parents=True)
    packages = dist / "main" / "binary-i386" / "Packages"
    packages.write_text("Package: half-synced\n")
    listed = [("main/source/Sources", sources.encode()),
              ("main/binary-i386/Packages", b"Package: half-synced\nVersion: 2\n")]
    release = ["Origin: Quill test", f"Suite: {suite}", f"Codename: {suite}",
               "Architectures: i386", "Components: main",
               f"Date: {email.utils.formatdate(usegmt=True)}", "SHA256:"]
    release += [f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}" for name, data in listed]
    (dist / "Release").write_text("\n".join(release) + "\n")
    return repo


@pytest.fixture
def mirror(tmp_path, source_files):
    return make_repository(tmp_path / "repo", "trixie", source_files)


def test_the_source_comes_although_a_binary_index_is_broken(tmp_path, mirror, source_files):
    revision, _ = source_files
    # The system's way, deb and deb-src in one configuration: the broken binary index fails the
    # suite's update, and apt keeps none of its indexes, the sound source index included.
    apt = tmp_path / "apt"
    (apt / "lists" / "partial").mkdir(parents=True)
    (apt / "sources.list").write_text(f"deb [trusted=yes arch=i386] file:{mirror} trixie main\n"
                                      f"deb-src [trusted=yes] file:{mirror} trixie main\n")
    options = [f"-oDir::Etc::SourceList={apt}/sources.list", f"-oDir::Etc::SourceParts={apt}/none",
               f"-oDir::State::Lists={apt}/lists", f"-oDir::Cache={apt}", "-oDebug::NoLocking=1",
               f"-oAPT::Sandbox::User={pwd.getpwuid(os.getuid()).pw_name}"]
    update = subprocess.run(["apt-get", *options, "update"], capture_output=True, text=True,
                            timeout=120)
    assert "unexpected size" in update.stderr or "Hash Sum mismatch" in update.stderr, update.stderr
    shown = subprocess.run(["apt-cache", *options, "showsrc", "xz-utils"], capture_output=True,
                           text=True, timeout=60)
    assert f"Version: {revision}" not in shown.stdout

    done = fetch({"QUILL_CACHE": str(tmp_path / "cache"),
                  "QUILL_XZ_APT_SOURCES": f"deb-src [trusted=yes] file:{mirror} trixie main"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[0] == revision
    assert done.stderr == ""  # the pinned revision: nothing to report
    cached = tmp_path / "cache" / "xz-utils"
    for name, path in source_files[1].items():
        assert (cached / name).read_bytes() == path.read_bytes()


def test_a_revision_that_lacks_a_newer_ones_fix_is_refused_unless_accepted(tmp_path, mirror,
                                                                           source_files):
    revision, fixes, files = pinned()
    newer = revision + "+quill9"
    sums = tmp_path / "sums"
    sums.write_text(f"revision {newer}\nfixes {' '.join(fixes)} GHSA-test-only-fix\n"
                    f"{'0' * 64}  xz-utils_{newer}.dsc\n"
                    f"revision {revision}\nfixes {' '.join(fixes)}\n" +
                    "".join(f"{digest}  {name}\n" for name, digest in files.items()))
    env = {"QUILL_CACHE": str(tmp_path / "cache"),
           "QUILL_XZ_APT_SOURCES": f"deb-src [trusted=yes] file:{mirror} trixie main"}

    refused = fetch(env, sums)
    assert refused.returncode != 0 and refused.stdout == ""
    assert f"refusing xz-utils {revision}" in refused.stderr
    assert "GHSA-test-only-fix" in refused.stderr and newer in refused.stderr
    assert f"QUILL_XZ_ACCEPT={revision}" in refused.stderr

    accepted = fetch({**env, "QUILL_XZ_ACCEPT": revision}, sums)
    assert accepted.returncode == 0, accepted.stderr
    assert accepted.stdout.split()[0] == revision
    assert f"not the pinned {newer}" in accepted.stderr  # taken, and said so


# The machine's apt configuration: its files, and the source lines the list's <debian> and
# <debian-security> become there (None: it names no Debian mirror). MAIN and SECURITY are local
# repositories; DECOY is none, and an entry naming it must be passed over.
DEBIAN_KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
DECOYS = f"""# deb file:MAIN bookworm main
deb cdrom:[Debian GNU/Linux 12 DVD]/ bookworm main
deb [signed-by=/usr/share/keyrings/other-archive.gpg] file:DECOY bookworm main
deb file:DECOY cloud-sdk-bookworm main
"""
BOTH = ["deb-src [trusted=yes] file:MAIN trixie main",
        "deb-src [trusted=yes] file:SECURITY trixie-security main"]
APT_CONFIGURATIONS = {
    "one-line entries": ({"sources.list": DECOYS + f"""\
deb [arch=amd64 signed-by={DEBIAN_KEYRING}] file:MAIN bookworm main
deb-src file:MAIN bookworm-updates main  # a comment
deb file:SECURITY bookworm-security main
"""}, BOTH),
    "deb822 stanzas after one-line entries": ({
        "sources.list": DECOYS,
        "sources.list.d/a-other.sources": """\
Types: deb
URIs: file:DECOY
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/other-archive.gpg
""",
        "sources.list.d/debian.sources": f"""\
Types: deb
URIs: file:DECOY
Suites: bookworm
Components: main
Enabled: no

# the mirror
types: deb deb-src
URIs: file:MAIN
Suites: bookworm
 bookworm-updates
Components: main
Signed-By: {DEBIAN_KEYRING}

Types: deb
URIs: file:SECURITY
Suites: bookworm-security
Components: main""",
        "sources.list.d/z-disabled.list.save": "deb file:DECOY bookworm main\n",
    }, BOTH),
    # The security suites are left out, and the script says so.
    "no security mirror": ({"sources.list": "deb file:MAIN bookworm main\n"}, BOTH[:1]),
    "no Debian mirror": ({"sources.list": DECOYS}, None),
}


@pytest.mark.parametrize("case", APT_CONFIGURATIONS, ids=list(APT_CONFIGURATIONS))
def test_the_mirrors_are_those_of_the_machines_apt_configuration(tmp_path, source_files, case):
    files, expected = APT_CONFIGURATIONS[case]
    places = {"MAIN": make_repository(tmp_path / "main", "trixie", source_files),
              "SECURITY": make_repository(tmp_path / "security", "trixie-security", source_files),
              "DECOY": tmp_path / "decoy"}

    def placed(text):
        for word, where in places.items():
            text = text.replace(f"file:{word}", f"file:{where}")
        return text

    etc = tmp_path / "etc-apt"
    for name, text in files.items():
        (etc / name).parent.mkdir(parents=True, exist_ok=True)
        (etc / name).write_text(placed(text))
    revision, fixes, sums = pinned()
    listed = tmp_path / "sums"
    listed.write_text("source deb-src [trusted=yes] <debian> trixie main\n"
                      "source deb-src [trusted=yes] <debian-security> trixie-security main\n"
                      f"revision {revision}\nfixes {' '.join(fixes)}\n" +
                      "".join(f"{digest}  {name}\n" for name, digest in sums.items()))
    cache = tmp_path / "cache"

    done = fetch({"QUILL_CACHE": str(cache), "QUILL_XZ_APT_ETC": str(etc)}, listed)
    if expected is None:
        assert done.returncode != 0 and done.stdout == ""
        assert f"the apt configuration in {etc} names no Debian mirror" in done.stderr
        assert not list((cache / "xz-utils").glob("apt-*")), "apt was asked all the same"
        return
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[0] == revision
    (used,) = (cache / "xz-utils").glob("apt-*/sources.list")
    assert used.read_text().splitlines() == [placed(line) for line in expected]
    if len(expected) < 2:
        assert "names no Debian security mirror" in done.stderr
    else:
        assert done.stderr == ""
