"""Real Windows program files for the benchmark's corpus: the PE DLLs and programs that the
machine's Wine installation carries (scripts/install-deps.sh installs it), both architectures,
stripped of their symbols as shipped programs are. Which files, and so the figures, depend on the
Wine version installed; the report names it.
"""
import pathlib
import shutil
import subprocess

# A real file of another kind that installers carry: the CJK font scripts/install-deps.sh installs.
FONT = pathlib.Path("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc")

# Wine's PE files by architecture, and the MinGW strip that knows them.
WINE_DIRS = {"i386-windows": "i686-w64-mingw32-strip", "x86_64-windows": "x86_64-w64-mingw32-strip"}


def wine_program_files(out: pathlib.Path, every: int):
    """Copies every `every`-th of Wine's PE files (by name), stripped, below `out`: X86/ and X64/.
    Answers how many it copied; 0 where no Wine installation is found."""
    count = 0
    for root in sorted(pathlib.Path("/usr/lib").glob("*/wine/*-windows")):
        strip = WINE_DIRS.get(root.name)
        if not strip or not shutil.which(strip):
            continue
        target = out / ("X86" if root.name.startswith("i386") else "X64")
        target.mkdir(parents=True, exist_ok=True)
        files = sorted(p for p in root.iterdir() if p.suffix in (".dll", ".exe") and p.is_file())
        for p in files[::every]:
            subprocess.run([strip, "-o", str(target / p.name.upper()), str(p)], check=True,
                           capture_output=True)
            count += 1
    return count
