"""Prints how long RB22/RB44.load_from_file take (reading plus checking every
value) next to reading the same file into a bytearray from the page cache,
and the peak resident memory of a first RB44 load in a fresh process.

usage: python benchmarks/load_from_file.py [DATA_DIR]   (default: data/)
"""

import os
import statistics
import subprocess
import sys
import time

import Qorvella

RUNS = 7


def read_into_memory(path):
    buf = bytearray(os.path.getsize(path))
    with open(path, "rb", buffering=0) as f:
        f.readinto(buf)
    return buf


def load(cls, path):
    rb = cls()
    rb.load_from_file(path)
    return rb


def timed(fn, *args):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        result = fn(*args)
        times.append(time.perf_counter() - start)
        del result
    return min(times), statistics.median(times)


# ru_maxrss survives exec on Linux, so the child is started before this
# process has grown; VmHWM (the new process's own high-water mark) is printed
# alongside as a cross-check.
PEAK_CHILD = """
import resource, sys, Qorvella
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
rb = Qorvella.RB44()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
rb.load_from_file(sys.argv[1])
print(before, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, hwm())
"""


def peak_rss_of_first_rb44_load(path):
    done = subprocess.run([sys.executable, "-c", PEAK_CHILD, path], capture_output=True, text=True, check=True)
    before_kib, after_kib, hwm_kib = map(int, done.stdout.split())
    size = os.path.getsize(path)
    print(
        f"rb44.dat: peak RSS (ru_maxrss) {after_kib / 1024:.1f} MiB after a first load in a fresh process "
        f"({before_kib / 1024:.1f} MiB before it; VmHWM {hwm_kib / 1024:.1f} MiB), "
        f"file {size / 2**20:.1f} MiB, peak/file {after_kib * 1024 / size:.3f}"
    )


def main():
    data_dir = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("DATA_DIR", "data")
    if os.path.exists(os.path.join(data_dir, "rb44.dat")):
        peak_rss_of_first_rb44_load(os.path.join(data_dir, "rb44.dat"))
    for cls, name in ((Qorvella.RB22, "rb22.dat"), (Qorvella.RB44, "rb44.dat")):
        path = os.path.join(data_dir, name)
        if not os.path.exists(path):
            print(f"{name}: missing in {data_dir}, skipped")
            continue
        read_into_memory(path)  # warm the page cache
        read_best, read_median = timed(read_into_memory, path)
        load_best, load_median = timed(load, cls, path)
        print(f"{name}: readinto best {read_best * 1e3:9.3f} ms, median {read_median * 1e3:9.3f} ms")
        print(
            f"{name}: load     best {load_best * 1e3:9.3f} ms, median {load_median * 1e3:9.3f} ms"
            f"  (ratio best {load_best / read_best:.2f}, median {load_median / read_median:.2f})"
        )


if __name__ == "__main__":
    main()
