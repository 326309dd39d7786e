"""Writes a zip whose bytes depend on the files' contents alone: entries in name order, each
dated SOURCE_DATE_EPOCH (UTC), with fixed permissions and no extra fields.
    make_zip.py OUT.zip NAME=FILE...     (NAME: the path inside the zip; .exe files are executable)
"""
import os
import sys
import time
import zipfile


def main(out, pairs):
    stamp = int(os.environ["SOURCE_DATE_EPOCH"])
    # The zip format dates nothing before 1980.
    date = max(time.gmtime(stamp)[:6], (1980, 1, 1, 0, 0, 0))
    entries = sorted(pair.split("=", 1) for pair in pairs)
    with zipfile.ZipFile(out + ".new", "w") as z:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date)
            info.create_system = 3  # Unix, whatever system writes it: the permissions below
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(out + ".new", out)


if __name__ == "__main__":
    if len(sys.argv) < 3 or not all("=" in a for a in sys.argv[2:]):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
