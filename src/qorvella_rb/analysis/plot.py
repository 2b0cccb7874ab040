"""The standard RB figure (matplotlib, the `plot` extra, imported on first use)."""

from __future__ import annotations

import io
import math
import os
from typing import TYPE_CHECKING

import numpy as np

from .fit import DecayFit, fit_decay

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

    from ..results.results import RBResultsLike


def _draw(ax: Axes, data: RBResultsLike, fit: DecayFit, label: str, color: str) -> None:
    m = np.asarray(data.lengths, dtype=np.float64)
    y = np.asarray(data.survivals, dtype=np.float64)
    ax.plot(m, y, ".", color=color, alpha=0.2, markersize=4, zorder=1)
    lengths = np.unique(m)
    means = np.array([y[m == k].mean() for k in lengths])
    # Error bar: the standard error of the mean over the sequences at a length,
    # or, for a single sequence, its own standard error when it has one.
    errs = np.array(
        [
            y[m == k].std(ddof=1) / math.sqrt(np.count_nonzero(m == k))
            if np.count_nonzero(m == k) > 1
            else (np.asarray(data.standard_errors)[m == k][0] if data.standard_errors is not None else 0.0)
            for k in lengths
        ]
    )
    ax.errorbar(lengths, means, yerr=errs, fmt="o", color=color, markersize=5, capsize=3, zorder=3)
    curve = np.linspace(0.0, lengths.max(), 400)
    err = f" ± {fit.r_err:.1e}" if math.isfinite(fit.r_err) else " (no error estimate)"
    ax.plot(
        curve,
        fit.model(curve),
        "-",
        color=color,
        lw=1.5,
        zorder=2,
        label=f"{label}: EPC = {fit.r:.2e}{err}" + (" (warnings)" if fit.warnings else ""),
    )


def plot_decay(
    data: RBResultsLike,
    fit: DecayFit | None = None,
    *,
    interleaved: RBResultsLike | None = None,
    interleaved_fit: DecayFit | None = None,
    label: str = "reference",
    interleaved_label: str | None = None,
    title: str | None = None,
    path: str | os.PathLike[str] | None = None,
) -> Figure:
    """Survival against sequence length: every sequence as a faint point, the
    mean at each length with its standard error, the fitted curve, and the
    error per Clifford with its standard error in the legend; the interleaved
    experiment on the same axes when given. Fits that are not given are made
    with `fit_decay` (weighted by the results' standard errors).

    Returns the matplotlib Figure (not registered with pyplot, so nothing is
    shown and no backend is needed); saves it as PNG to `path` when given.
    Raises ImportError when matplotlib is missing.
    """
    try:
        from matplotlib.figure import Figure
    except ImportError as e:
        raise ImportError("plot_decay needs matplotlib: pip install 'qorvella[plot]'") from e
    fig = Figure(figsize=(7.0, 4.5), layout="constrained")
    ax = fig.add_subplot()
    runs = [(data, fit, label, "C0")]
    if interleaved is not None:
        runs.append((interleaved, interleaved_fit, interleaved_label or "interleaved", "C1"))
    for run, run_fit, run_label, color in runs:
        if run_fit is None:
            run_fit = fit_decay(run.lengths, run.survivals, run.dimension, sigma=run.standard_errors)
        _draw(ax, run, run_fit, run_label, color)
    ax.set_xlabel("sequence length m (Cliffords)")
    ax.set_ylabel("survival probability")
    ax.set_ylim(0.0, 1.02)
    ax.grid(alpha=0.3)
    ax.legend(fontsize=8, loc="upper right")
    ax.set_title(
        title or f"Randomized benchmarking, {data.num_qubits} qubit{'s' if data.num_qubits > 1 else ''}: A p^m + B",
        fontsize=10,
    )
    if path is not None:
        save_png(fig, path)
    return fig


def save_png(fig: Figure, path: str | os.PathLike[str]) -> None:
    """Saves a figure as PNG the way every saved file is written (saved_files.write_file)."""
    from ..saved_files import write_file

    image = io.BytesIO()
    fig.savefig(image, dpi=120, format="png")
    write_file(path, image.getvalue())
