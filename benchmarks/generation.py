"""Prints the cost of data-file generation: seconds per phase for both groups
(from the C++ phase timer qorvella-generation-phases), then the wall time and
peak resident memory of one `qorvella-tables generate 44` run in a fresh
process, as a user runs it.

usage: python benchmarks/generation.py PHASES_EXE [TABLES_EXE]
  PHASES_EXE  the qorvella-generation-phases executable (built with
              -DQORVELLA_BENCHMARKS=ON)
  TABLES_EXE  the qorvella-tables host (default: the one beside this Python)
"""

import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

N44 = 11520


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    phases = sys.argv[1]
    tables = sys.argv[2] if len(sys.argv) > 2 else str(Path(sys.executable).with_name("qorvella-tables"))

    with tempfile.TemporaryDirectory(prefix="qorvella-generate44-") as d:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        done = subprocess.run([tables, "generate", "44", "--dir", d], stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if done.returncode != 0:
            sys.exit(f"qorvella-tables generate 44 failed ({done.returncode})")
        size = os.path.getsize(os.path.join(d, "rb44.dat"))
    print("qorvella-tables generate 44 (fresh process):")
    print(f"  wall            {wall:9.3f} s")
    print(f"  user + system   {after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime:9.3f} s")
    # ru_maxrss of the children is the largest of any child so far: this run
    # comes first, so it is the generation run's own peak.
    print(f"  peak RSS        {after.ru_maxrss / 1024:9.1f} MB")
    print(f"  rb44.dat        {size} bytes")
    print()
    print("Phases (in-process, one run each):", flush=True)
    subprocess.run([phases, "all"], check=True)


if __name__ == "__main__":
    main()
