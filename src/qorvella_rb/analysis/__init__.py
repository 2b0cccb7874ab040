"""What results mean: the decay fit, interleaved and per-gate errors, the
report and the standard figure."""

from .interleaved import GateErrors as GateErrors
from .interleaved import InterleavedError as InterleavedError
from .interleaved import error_per_gate as error_per_gate
from .interleaved import fit_interleaved as fit_interleaved
from .interleaved import interleaved_error as interleaved_error
