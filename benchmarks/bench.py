"""The benchmark suite behind `make bench`: one table of figures, each next to
its target, all measured in this run on this machine.

usage: python benchmarks/bench.py [--phases EXE] [--compact EXE] [--page PATH] [DATA_DIR]
                                                          (DATA_DIR default: $DATA_DIR or data/)
  --phases EXE   the qorvella-generation-phases timer (built by `make bench`):
                 adds the two-qubit generation's seconds per phase to the table
  --compact EXE  the qorvella-compact-perf timer (built by `make bench`): adds the
                 built-in two-qubit group's build and batch figures measured in C++
  --page PATH    the page whose table of figures is replaced by this run's
                 (default: docs/performance.md; --page - writes no page)

Timings are the best of a few runs (the machine is shared and noisy); memory
figures are peak resident set sizes of fresh child processes.
"""

import datetime
import os
import platform
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import Qorvella
from exports import export_rows, pulse_rows
from fit_size import POINTS, fit_figures
from gate_sets import gate_set_figures
from layer_fidelity import figures as layer_fidelity_figures
from load_from_file import load, read_into_memory, timed
from mirror import figures as mirror_figures
from performance_page import write as write_page
from purity import ANALYSIS_SEQUENCES
from purity import figures as purity_figures

import qorvella_rb

RUNS = 3
TABLE_ENTRIES_44 = 11520 * 11520
RB44_SIZE = 534574088
PAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs", "performance.md")


def cli():
    return shutil.which("qorvella-tables") or os.path.join(os.path.dirname(sys.executable), "qorvella-tables")


def cli_benchmark(group, data_dir):
    """Best seconds reported by `qorvella-tables benchmark G 1000 1000` (its own clock)."""
    best = None
    for _ in range(RUNS):
        out = subprocess.run(
            [cli(), "benchmark", group, "1000", "1000", "--dir", data_dir], capture_output=True, text=True, check=True
        ).stdout
        us = int(re.search(r"duration = (\d+)us", out).group(1))
        best = us if best is None else min(best, us)
    return best / 1e6


def python_session(cls, checker, path, count=1000, depth=1000):
    """Best seconds for `count` sequences of `depth` Cliffords built and checked
    from Python, list conversions included (index lists drawn beforehand)."""
    rb = cls()
    rb.load_from_file(path)
    draw = random.Random(10085)
    lists = [[draw.randrange(rb.N) for _ in range(depth)] for _ in range(count)]
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        for indices in lists:
            sequence, recovery = rb.get_full_sequence_and_inverse_sequence(indices)
            if not checker(sequence, recovery):
                raise RuntimeError("checker rejected a built sequence")
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


# VmHWM, not ru_maxrss: the latter carries the parent's peak across exec, and
# this parent has held an RB44 of its own by the time the child starts.
PEAK_CHILD = """
import sys, Qorvella
rb = Qorvella.RB44()
rb.load_from_file(sys.argv[1])
print(next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:")))
"""


def peak_rss_of_rb44_load(path):
    out = subprocess.run([sys.executable, "-c", PEAK_CHILD, path], capture_output=True, text=True, check=True)
    return int(out.stdout) * 1024


# A fresh interpreter: import of the companion package and the built-in
# two-qubit group, timed from before the import.
BUILD_CHILD = """
import time
start = time.perf_counter()
import qorvella_rb
imported = time.perf_counter()
qorvella_rb.CliffordGroup(2)
print(time.perf_counter() - start, time.perf_counter() - imported)
"""

# Resident memory a fresh interpreter adds for the companion package and both
# built-in groups: peak (VmHWM) minus the bare interpreter, with whatever the
# import and the builds load themselves (the child names numpy and Qorvella if
# they were loaded). Then what importing numpy adds on top, as the first call
# that returns an array or designs an experiment does.
RSS_CHILD = """
import sys
def status(key):
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(key + ":")) * 1024
bare = status("VmRSS")
import qorvella_rb
package = status("VmRSS")
qorvella_rb.CliffordGroup(1)
qorvella_rb.CliffordGroup(2)
peak = status("VmHWM")
loaded = ",".join(m for m in ("numpy", "Qorvella") if m in sys.modules) or "neither"
before_numpy = status("VmRSS")
import numpy
print(bare, package, peak, status("VmRSS") - before_numpy, loaded)
"""


def builtin_group_build():
    """Best seconds of (import and build, the build alone) in fresh interpreters."""
    runs = [
        tuple(
            map(
                float,
                subprocess.run(
                    [sys.executable, "-c", BUILD_CHILD], capture_output=True, text=True, check=True
                ).stdout.split(),
            )
        )
        for _ in range(RUNS)
    ]
    return min(r[0] for r in runs), min(r[1] for r in runs)


def builtin_group_rss():
    """Bytes a fresh interpreter adds: in all (peak), for the package's import, for
    building both groups (peak over that); which of numpy and Qorvella those
    loaded; and the bytes a later import of numpy adds."""
    out = subprocess.run([sys.executable, "-c", RSS_CHILD], capture_output=True, text=True, check=True).stdout
    bare, package, peak, numpy_bytes, loaded = out.split()
    bare, package, peak = int(bare), int(package), int(peak)
    return peak - bare, package - bare, peak - package, loaded, int(numpy_bytes)


def best_of(fn, *args):
    return side_by_side(lambda: fn(*args))[0]


def side_by_side(*fns, runs=RUNS):
    """Best seconds of each function, the functions taking turns in every
    round, so that a busy spell on the shared machine hits them alike."""
    best = [None] * len(fns)
    for _ in range(runs):
        for k, fn in enumerate(fns):
            start = time.perf_counter()
            fn()
            elapsed = time.perf_counter() - start
            best[k] = elapsed if best[k] is None else min(best[k], elapsed)
    return best


def batch_figures(group):
    """(ns per Clifford of one batch call on 1000 lists of 1000, speed-up of
    two threads each running such a batch over one thread running both)."""
    import numpy as np

    work = [np.random.default_rng(s).integers(0, group.order, size=(1000, 1000), dtype=np.int32) for s in (1, 2)]
    one = best_of(group.sequences_and_recoveries, work[0])

    def serial():
        for w in work:
            group.sequences_and_recoveries(w)

    def threaded():
        threads = [threading.Thread(target=group.sequences_and_recoveries, args=(w,)) for w in work]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    serial_best, threaded_best = side_by_side(serial, threaded, runs=3 * RUNS)
    return one * 1e9 / work[0].size, serial_best / threaded_best


def per_list_ns(rb, count=1000, depth=1000):
    """ns per Clifford of RB44.get_full_sequence_and_inverse_sequence, one call per list."""
    draw = random.Random(10085)
    lists = [[draw.randrange(rb.N) for _ in range(depth)] for _ in range(count)]

    def run():
        for indices in lists:
            rb.get_full_sequence_and_inverse_sequence(indices)

    return best_of(run) * 1e9 / (count * depth)


def without_sync_library(directory):
    """benchmarks/without_sync.c built as a preloadable library in `directory`
    (None without a C compiler)."""
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "without_sync.c")
    library = os.path.join(directory, "without_sync.so")
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", library, source], check=True)
    return library


def generation_44(preload=None):
    """Wall seconds and peak RSS (bytes) of `qorvella-tables generate 44` in a
    scratch directory; the listing is written too, as in a normal run. With
    `preload`, that library is preloaded into the run. Dirty pages of earlier
    runs are written out first, so that no run pays for another's."""
    env = dict(os.environ, LD_PRELOAD=preload) if preload else None
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as scratch:
        os.sync()
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        start = time.perf_counter()
        subprocess.run([cli(), "generate", "44", "--dir", scratch], stdout=subprocess.DEVNULL, check=True, env=env)
        elapsed = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        if os.path.getsize(os.path.join(scratch, "rb44.dat")) != RB44_SIZE:
            raise RuntimeError("generated rb44.dat has the wrong size")
    # ru_maxrss of children is the largest child so far (and a child starts
    # with its parent's peak): run first, while this process is still small.
    return elapsed, max(before, after) * 1024


def generation_phases_44(exe):
    """{phase: seconds} and the table's ns per entry, from one in-process run
    of every two-qubit phase (lines "44 <phase>   <value> s|ns")."""
    out = subprocess.run([exe, "44"], capture_output=True, text=True, check=True).stdout
    phases = {}
    for line in out.splitlines():
        m = re.match(r"44 (.+?)\s+([0-9.]+) (s|ns)$", line.strip())
        if m:
            phases[m.group(1)] = float(m.group(2))
    return phases


def main():
    args = sys.argv[1:]
    phases_exe = compact_exe = None
    page = PAGE
    while args[:1] in (["--phases"], ["--compact"], ["--page"]):
        if args[0] == "--phases":
            phases_exe = args[1]
        elif args[0] == "--compact":
            compact_exe = args[1]
        else:
            page = None if args[1] == "-" else args[1]
        args = args[2:]
    data_dir = os.path.abspath(args[0] if args else os.environ.get("DATA_DIR", "data"))
    p22, p44 = os.path.join(data_dir, "rb22.dat"), os.path.join(data_dir, "rb44.dat")
    for p in (p22, p44):
        if not os.path.exists(p):
            sys.exit(f"{p} is missing: run `make run` (or `qorvella-tables generate 22|44 --dir {data_dir}`) first")

    rows = []
    load_at_start = os.getloadavg()[0]

    def row(figure, measured, target, met):
        rows.append((figure, measured, target, ("met" if met else "MISSED") if target != "-" else ""))
        print(f"  measured: {figure}: {measured}", file=sys.stderr, flush=True)

    gen_s, gen_rss = generation_44()
    row("rb44_generate_data_file, whole run", f"{gen_s:.2f} s", "<= 12 s", gen_s <= 12)
    with tempfile.TemporaryDirectory() as build:
        library = without_sync_library(build)
        if library is None:
            row("  the same run without syncing to the disk", "no C compiler", "-", True)
        else:
            unsynced_s, _ = generation_44(preload=library)
            ratio = gen_s / unsynced_s
            row(
                "  with the sync to the disk vs the same run without it",
                f"{gen_s:.2f} s / {unsynced_s:.2f} s = {ratio:.3f}x",
                "<= 1.05x",
                ratio <= 1.05,
            )
    ns = gen_s * 1e9 / TABLE_ENTRIES_44
    # The 60 ns target is for the table phase (below); this is the whole run spread over the entries.
    row("  whole run / 11520^2 table entries", f"{ns:.1f} ns", "-", True)
    row("  peak RSS of the two-qubit generation", f"{gen_rss / 1e6:.0f} MB", "<= 600 MB", gen_rss <= 600e6)

    if phases_exe:
        with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_TMP")) as scratch:
            cwd = os.getcwd()
            os.chdir(scratch)  # the routines write fixed file names into the working directory
            try:
                phases = generation_phases_44(phases_exe)
            finally:
                os.chdir(cwd)
        for name in (
            "enumeration",
            "element records",
            "table",
            "inverse table",
            "write",
            "listing",
            "whole generation",
        ):
            if name in phases:
                row(f"  in-process phase: {name}", f"{phases[name]:.3f} s", "-", True)
        if "table per entry" in phases:
            ns = phases["table per entry"]
            row("  in-process table, per entry", f"{ns:.1f} ns", "<= 60 ns", ns <= 60)

    s = cli_benchmark("22", data_dir)
    row("rb22_benchmark(1000, 1000)", f"{s:.4f} s", "<= 0.04 s", s <= 0.04)
    s = cli_benchmark("44", data_dir)
    row("rb44_benchmark(1000, 1000)", f"{s:.3f} s", "<= 0.4 s", s <= 0.4)

    s = python_session(Qorvella.RB22, Qorvella.rb22_checker, p22)
    row("Python: 1000 x depth 1000, RB22 build + rb22_checker", f"{s:.3f} s", "<= 0.15 s", s <= 0.15)
    s = python_session(Qorvella.RB44, Qorvella.rb44_checker, p44)
    row("Python: 1000 x depth 1000, RB44 build + rb44_checker", f"{s:.3f} s", "<= 0.6 s", s <= 0.6)

    read_into_memory(p44)  # warm the page cache
    read_best, _ = timed(read_into_memory, p44)
    load_best, _ = timed(load, Qorvella.RB44, p44)
    ratio = load_best / read_best
    row(
        "RB44.load_from_file vs reading the file into memory",
        f"{load_best:.3f} s / {read_best:.3f} s = {ratio:.2f}x",
        "<= 1.3x",
        ratio <= 1.3,
    )

    rss = peak_rss_of_rb44_load(p44)
    size = os.path.getsize(p44)
    row(
        "peak RSS of a first RB44 load (fresh process)",
        f"{rss / 1e6:.0f} MB = {rss / size:.3f}x file",
        "<= 1.1x file size",
        rss <= 1.1 * size,
    )

    # Built-in groups, side by side with the data-file path measured above.
    build, alone = builtin_group_build()
    row(
        "import qorvella_rb + CliffordGroup(2) (fresh process) vs warm RB44.load_from_file",
        f"{build:.3f} s / {load_best:.3f} s = {build / load_best:.2f}x",
        "<= 0.5x (aim 0.2 s)",
        build <= 0.5 * load_best,
    )
    row("  CliffordGroup(2) alone, after the import", f"{alone:.3f} s = {alone / load_best:.2f}x the load", "-", True)
    added, package, groups, loaded, numpy_bytes = builtin_group_rss()
    row(
        "RSS added by import qorvella_rb + CliffordGroup(1) + CliffordGroup(2)",
        f"{added / 1e6:.1f} MB",
        "<= 16 MB",
        added <= 16e6,
    )
    row(
        "  of which: the package's import / both groups (peak); numpy or Qorvella loaded",
        f"{package / 1e6:.1f} / {groups / 1e6:.1f} MB; {loaded}",
        "-",
        True,
    )
    row("  + numpy, on the first call returning arrays or designing", f"{numpy_bytes / 1e6:.1f} MB", "-", True)
    rb44 = Qorvella.RB44()
    rb44.load_from_file(p44)
    file_group = qorvella_rb.CliffordGroup(rb44)
    built = qorvella_rb.CliffordGroup(2)
    built_s, file_s = side_by_side(
        *(lambda g=g: qorvella_rb.design_experiment(g, [1000], 1000, 10085) for g in (built, file_group))
    )
    ratio = built_s / file_s
    row(
        "design_experiment(group, [1000], 1000, seed): built-in vs data-file group",
        f"{built_s:.3f} s / {file_s:.3f} s = {ratio:.2f}x",
        "<= 1x",
        ratio <= 1,
    )
    ns, speedup = batch_figures(built)
    per_list = per_list_ns(rb44)
    row(
        "batch sequences_and_recoveries, 1000 x 1000 two-qubit Cliffords",
        f"{ns:.0f} ns per Clifford (per-list RB44 call: {per_list:.0f} ns)",
        "<= 150 ns",
        ns <= 150,
    )
    row("  the same batch on two threads vs one", f"{speedup:.2f}x", ">= 1.7x", speedup >= 1.7)
    if compact_exe:
        out = subprocess.run([compact_exe], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            m = re.match(r"44 (.+?)\s+([0-9.]+) (s|ns)$", line.strip())
            if m:
                row(f"  C++, built-in group: {m.group(1)}", f"{m.group(2)} {m.group(3)}", "-", True)

    pulse_rows(row)
    export_rows(row)

    for kind, what in (("rb", "20 lengths"), ("distinct", "every point its own length")):
        f = fit_figures(kind)
        row(
            f"fit_decay of {POINTS:,} points ({what}): seconds / peak memory added per point",
            f"{f['seconds']:.2f} s / {f['bytes_per_point']:.0f} B",
            "<= 10 s / <= 1 KB",
            f["seconds"] <= 10 and f["bytes_per_point"] <= 1024,
        )

    for figure, measured, target, met in gate_set_figures():
        row(figure, measured, target, met)
    for gate_set in LAYER_FIDELITY_GATE_SETS:
        layer_fidelity_rows(row, gate_set, layer_fidelity_figures(gate_set=gate_set))

    pu = purity_figures()
    pu_setup = f"{pu['circuits']} circuits: 9 bases x the RB design's lengths and samples"
    for key, what in (("design", "design"), ("qiskit", "as Qiskit circuits"), ("qasm3", "as OpenQASM 3 text")):
        ratio = pu[f"{key}_s"] / pu[f"rb_{key}_s"]
        row(
            f"purity RB, two qubits ({pu_setup}): {what} vs the same RB design's"
            if key == "design"
            else f"  {what} vs the same RB design's",
            f"{pu[key + '_s'] * 1e3:.1f} ms / {pu['rb_' + key + '_s'] * 1e3:.1f} ms: {ratio:.1f}x",
            "<= 9x",
            ratio <= 9,
        )
    if pu["peer_s"] is None:
        row("  Qiskit Experiments' PurityRB(...).circuits()", "qiskit-experiments not installed", "-", True)
    else:
        row(
            "  Qiskit circuits vs Qiskit Experiments' PurityRB(...).circuits() (same lengths and samples)",
            f"{pu['qiskit_s']:.3f} s / {pu['peer_s']:.3f} s: {pu['peer_s'] / pu['qiskit_s']:.1f}x faster",
            "-",
            True,
        )
    row(
        f"  fit_unitarity of {ANALYSIS_SEQUENCES:,} sequences x 9 bases",
        f"{pu['analysis_s']:.3f} s",
        "<= 1 s",
        pu["analysis_s"] <= 1,
    )

    mr = mirror_figures()
    mr_setup = f"{mr['circuits']} circuits, {mr['layers']} layers on 100 qubits"
    row(
        f"mirror RB: design on a 100-qubit chain ({mr_setup})", f"{mr['design_s']:.3f} s", "<= 1 s", mr["design_s"] <= 1
    )
    if mr["peer_s"] is None:
        row(
            "  designed and as Qiskit circuits", f"{mr['qiskit_s']:.2f} s (qiskit-experiments not installed)", "-", True
        )
    else:
        ratio = mr["peer_s"] / mr["qiskit_s"]
        row(
            "  designed and as Qiskit circuits vs LayerFidelity(...).circuits() on the same chain",
            f"{mr['qiskit_s']:.2f} s / {mr['peer_s']:.2f} s: {ratio:.1f}x faster",
            ">= 20x",
            ratio >= 20,
        )
    row("  as OpenQASM 3 text / as Cirq circuits", f"{mr['qasm3_s']:.2f} s / {mr['cirq_s']:.2f} s", "-", True)
    row("  sampled simulation, 100 shots per circuit", f"{mr['simulate_s']:.2f} s", "-", True)

    publish(rows, page, load_at_start)


LAYER_FIDELITY_GATE_SETS = {
    "cz": "",
    "ecr": " in directed ecr+sx, every fourth pair reversed",
}


def layer_fidelity_rows(row, gate_set, lf):
    """The rows of a 100-qubit layer-fidelity chain in a gate set of
    benchmarks/layer_fidelity.py, from its figures `lf`; `row(figure,
    measured, target, met)` as in main."""
    lf_setup = f"{lf['circuits']} circuits, {lf['steps']} steps on 100 qubits{LAYER_FIDELITY_GATE_SETS[gate_set]}"
    row(
        f"layer fidelity: design of a 100-qubit chain ({lf_setup})",
        f"{lf['design_s']:.3f} s (first, groups built: {lf['first_design_s']:.3f} s)",
        "<= 1 s",
        lf["design_s"] <= 1 and lf["first_design_s"] <= 1,
    )
    row(
        "  its played operations, every step compiled on its own (export programs)",
        f"{lf['programs_s']:.2f} s for {lf['operations'] / 1e6:.1f} M operations",
        "-",
        True,
    )
    row("  the same laid out as the exports play it (coded)", f"{lf['layout_s']:.2f} s", "-", True)
    row("  as OpenQASM 3 text", f"{lf['qasm3_s']:.2f} s", "-", True)
    row("  as Cirq circuits", f"{lf['cirq_s']:.2f} s", "-", True)
    if lf["peer_s"] is None:
        row("  as Qiskit circuits", f"{lf['qiskit_s']:.2f} s (qiskit-experiments not installed)", "-", True)
    else:
        ratio = lf["peer_s"] / lf["qiskit_s"]
        row(
            "  as Qiskit circuits vs Qiskit Experiments' LayerFidelity(...).circuits()",
            f"{lf['qiskit_s']:.2f} s / {lf['peer_s']:.2f} s: {ratio:.1f}x faster",
            ">= 20x",
            ratio >= 20,
        )
    row("  exact simulation of every circuit (product noise)", f"{lf['simulate_s']:.2f} s", "-", True)
    row(
        "  memory of the design (peak RSS added in a fresh process)",
        f"{lf['design_rss'] / 1e6:.1f} MB ({lf['clifford_bytes'] / 1e6:.2f} MB of one-qubit Cliffords)",
        "-",
        True,
    )


def publish(rows, page, load_at_start):
    """Prints the table and, unless `page` is None, writes it into that page
    with one line saying when, where and under what load it was measured."""
    cpu = next(
        (line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
        platform.processor(),
    )
    python = f"Python {platform.python_version()}"
    machine = f"{platform.node()}: {os.cpu_count()} cores, {cpu}, {memory_gib():.0f} GiB, {python}"
    print(f"\nQorvella benchmarks on {machine}")
    width = max(len(r[0]) for r in rows)
    mwidth = max(len(r[1]) for r in rows)
    twidth = max(len(r[2]) for r in rows)
    print(f"{'figure':<{width}}  {'measured':<{mwidth}}  {'target':<{twidth}}  verdict")
    print(f"{'-' * width}  {'-' * mwidth}  {'-' * twidth}  -------")
    for figure, measured, target, verdict in rows:
        print(f"{figure:<{width}}  {measured:<{mwidth}}  {target:<{twidth}}  {verdict}")
    if page:
        measured_on = (
            f"Measured by `make bench` on {datetime.date.today().isoformat()}, in one run on {machine}; "
            f"load average {load_at_start:.1f} at the start, {os.getloadavg()[0]:.1f} at the end."
        )
        write_page(page, rows, measured_on)
        print(f"\nwritten into {page}")


def memory_gib():
    with open("/proc/meminfo") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("MemTotal:")) / 2**20


if __name__ == "__main__":
    main()
