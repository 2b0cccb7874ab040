"""Reports' tables as pandas DataFrames: the one place that imports pandas
(an optional extra, `pip install 'qorvella[pandas]'`)."""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any


def dataframe(columns: Mapping[str, Any]) -> Any:
    """A pandas.DataFrame of `columns` (name → equal-length values), typed Any:
    pandas has no type information of its own. ImportError naming the extra
    when pandas is missing."""
    try:
        import pandas  # type: ignore[import-untyped]
    except ImportError as e:
        raise ImportError("to_dataframe needs pandas: pip install 'qorvella[pandas]'") from e
    return pandas.DataFrame(dict(columns))
