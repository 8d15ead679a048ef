#!/usr/bin/env python3
"""The full-memory test gives memory back to a program that needs it.

    memory_stress_safety.py BINARY

Starts `memory-stress --percent 85`, waits until its workload runs, then starts a second
process that allocates and touches a quarter of the machine's memory. The machine has no swap,
so the second process gets its memory only if the test gives slices back in time; the test must
then end with the coverage it really had. It takes most of the memory: CTest runs it alone.
"""

import ctypes
import json
import mmap
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "..", "..", "schemas")
MIB = 1 << 20


def meminfo(key):
    with open("/proc/meminfo", encoding="ascii") as handle:
        for line in handle:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {key} in /proc/meminfo")


def allocate_and_touch(size):
    """The second program: takes `size` bytes and writes every page of them."""
    pieces = []
    step = 256 * MIB
    done = 0
    while done < size:
        piece = mmap.mmap(-1, min(step, size - done))
        address = ctypes.addressof(ctypes.c_char.from_buffer(piece))
        ctypes.memset(address, 1, len(piece))
        pieces.append(piece)
        done += len(piece)
    time.sleep(1)
    return 0


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main(binary):
    total = meminfo("MemTotal")
    events = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
    stress = subprocess.Popen(
        [binary, "memory-stress", "--percent", "85", "--seconds", "40", "--threads", "4", "--events"],
        stdout=subprocess.PIPE,
        stderr=events,
        text=True,
    )
    output = []
    reader = threading.Thread(target=lambda: output.append(stress.stdout.read()), daemon=True)
    reader.start()

    def verifying():
        events.seek(0)
        for line in events.read().splitlines():
            try:
                if json.loads(line).get("sample", {}).get("verified_work", 0) > 0:
                    return True
            except ValueError:
                pass
        return False

    deadline = time.monotonic() + 120
    while not verifying():
        if time.monotonic() > deadline or stress.poll() is not None:
            stress.kill()
            fail("the memory stress test did not start verifying within 120 s")
        time.sleep(0.2)
    available_before = meminfo("MemAvailable")

    wanted = total // 4
    second = subprocess.Popen([sys.executable, __file__, "--allocate", str(wanted)])
    second_status = second.wait(timeout=120)
    stress.wait(timeout=120)
    reader.join(timeout=10)
    out = output[0] if output else ""

    if second_status != 0:
        fail(f"the second program did not get its {wanted // MIB} MiB (status {second_status}); "
             f"{available_before // MIB} MiB were available before it started")
    if stress.returncode not in (0, 1):
        fail(f"the memory stress test ended with status {stress.returncode}")
    document = json.loads(out)
    memory = document["memory_stress"]
    row = document["results"][0]
    problems = []
    if not memory["releases"]:
        problems.append("no slice was given back")
    if memory["held_bytes_at_end"] >= memory["reserved_bytes"]:
        problems.append("the test held all its memory to the end")
    given = sum(release["bytes"] for release in memory["releases"])
    if memory["held_bytes_at_end"] != memory["reserved_bytes"] - given:
        problems.append("the memory held at the end is not what was reserved less what was given back")
    if memory["covered_bytes"] > memory["reserved_bytes"] or memory["covered_bytes"] % memory["slice_bytes"] != 0:
        problems.append("the coverage is not a whole number of slices of the reservation")
    gib = memory["covered_bytes"] / (1 << 30)
    if not memory["coverage"].startswith(f"{gib:.1f}".replace(".", ",") + " Gio vérifiés sur "):
        problems.append(f"the coverage text does not state the bytes covered: {memory['coverage']}")
    if row["status"] not in ("passed", "insufficient_work", "unavailable"):
        problems.append(f"the row ended {row['status']}: {row['detail']}")
    if memory["error_count"] != 0:
        problems.append(f"{memory['error_count']} wrong words")
    if problems:
        fail("; ".join(problems) + "\n" + json.dumps(memory, indent=1, ensure_ascii=False)[:4000])
    print(f"gave back {given // MIB} MiB in {len(memory['releases'])} slices; {memory['coverage']}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--allocate":
        sys.exit(allocate_and_touch(int(sys.argv[2])))
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
