"""The decay fit on a million points: seconds and the peak memory it adds
per point, each in a fresh child process (peak VmHWM after the fit minus
the resident size with the data already built)."""

import json
import subprocess
import sys

POINTS = 1_000_000

FIT_CHILD = """
import json, sys, time
import numpy as np
import qorvella_rb as rbw

def status(key):
    return next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith(key + ":")) * 1024

n, distinct = int(sys.argv[1]), sys.argv[2] == "distinct"
rng = np.random.default_rng(5)
if distinct:  # every point its own length
    m = np.linspace(0.0, 500.0, n)
else:  # RB-like: 20 lengths, sequences spread over them
    m = rng.choice(np.unique(np.geomspace(1, 500, 20).round()), n)
y = np.clip(0.45 * 0.995**m + 0.5 + rng.normal(0.0, 0.02, n), 0.0, 1.0)
s = np.full(n, 0.02)
rbw.fit_decay(m[:100], y[:100], 2, sigma=s[:100])  # imports and first-call costs out of the figure
before = status("VmRSS")
start = time.perf_counter()
fit = rbw.fit_decay(m, y, 2, sigma=s)
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "bytes_per_point": (status("VmHWM") - before) / n, "p": fit.p}))
"""


def fit_figures(kind, points=POINTS):
    """{"seconds", "bytes_per_point", "p"} of one fit of `points` points;
    kind "rb" (20 lengths) or "distinct" (every point its own length)."""
    out = subprocess.run(
        [sys.executable, "-c", FIT_CHILD, str(points), kind], capture_output=True, text=True, check=True
    ).stdout
    return json.loads(out)
