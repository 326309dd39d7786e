"""The progress window never goes "Not Responding": Windows marks a window whose thread has not
looked at its message queue for 5 seconds as hung and draws a ghost over it. Wine draws no ghost,
so the test watches the looks themselves: Wine's relay channel traces the launcher's calls of
PeekMessageA and WriteFile, each with its time and thread, while it unpacks a long entry.
"""
import random
import re
import subprocess

from conftest import WINE, encode_file

RELAYED = "user32.PeekMessageA;kernel32.WriteFile"
# Wine names the module as the caller imported it: "KERNEL32.WriteFile", "user32.PeekMessageA".
CALL = re.compile(r"^(\d+\.\d+):([0-9a-f]+):Call "
                  r"(?:user32\.(PeekMessageA)|kernel32\.(WriteFile))\(",
                  re.MULTILINE | re.IGNORECASE)
MOST_MS = 200  # the longest the launcher may go without a look while it works


def relay_calls(debug):
    """(seconds, function) of each call, of the thread that wrote the unpacked file."""
    calls = [(float(t), tid, peek or write) for t, tid, peek, write in CALL.findall(debug)]
    writers = [tid for _, tid, f in calls if f == "WriteFile"]
    launcher = max(set(writers), key=writers.count)
    return [(t, f) for t, tid, f in calls if tid == launcher]


def test_the_launcher_looks_at_its_queue_at_least_every_200_ms_while_it_unpacks(harness,
                                                                                tmp_path):
    rng = random.Random(24)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9)))
             for _ in range(4000)]
    lines = [b" ".join(rng.choices(words, k=12)) + b"\r\n" for _ in range(20000)]
    data = b"".join(rng.choices(lines, k=700000))  # about 50 MB of text
    exe = harness.launcher([("LONG.TXT", encode_file(data, tmp_path, "--preset", "0"))])
    key = r"HKCU\Software\Wine\Debug"
    subprocess.run([WINE, "reg", "add", key, "/v", "RelayInclude", "/t", "REG_SZ", "/d", RELAYED,
                    "/f"], check=True, capture_output=True, timeout=60)
    try:
        run = harness.run(exe, b"-u", debug="+timestamp,+relay", timeout_ms=120000)
    finally:
        subprocess.run([WINE, "reg", "delete", key, "/v", "RelayInclude", "/f"],
                       capture_output=True, timeout=60)
    assert run.status == "exit" and run.exit_code == 0 and run.messages == []
    calls = relay_calls(run.debug)
    writes = [t for t, f in calls if f == "WriteFile"]
    assert writes[-1] - writes[0] > 2 * MOST_MS / 1000, "the entry took too little time to tell"
    # From the first write to the last, no stretch of work without a look.
    looks = [writes[0]] + [t for t, f in calls if f == "PeekMessageA"
                           and writes[0] <= t <= writes[-1]] + [writes[-1]]
    longest = max(b - a for a, b in zip(looks, looks[1:]))
    assert longest * 1000 <= MOST_MS, f"{longest * 1000:.0f} ms without a look at the queue"
