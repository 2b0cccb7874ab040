"""Writes `make bench`'s figures into docs/performance.md: the table between
the two marker lines is replaced, the hand-written rest of the page is kept
byte for byte. The page is written like every file the project writes: to a
new file beside it, then renamed over it, so a failed run leaves the old page.

usage: python benchmarks/performance_page.py PAGE   checks that PAGE has the markers
"""

import os
import sys
import tempfile

BEGIN = "<!-- figures: written by benchmarks/bench.py (make bench); edits between these markers are replaced -->"
END = "<!-- end of figures -->"
HEADER = ("figure", "measured", "target", "verdict")


def cell(text):
    """A table cell: pipes escaped, leading indentation (a sub-row) kept visible."""
    stripped = text.lstrip(" ")
    indent = "↳ " if len(stripped) < len(text) else ""
    return indent + stripped.replace("|", "\\|")


def figures(rows, measured_on):
    """The generated section: one line saying when and where, then the table.
    rows: (figure, measured, target, verdict) tuples of strings."""
    lines = [measured_on, "", "| " + " | ".join(HEADER) + " |", "|" + "---|" * len(HEADER)]
    for row in rows:
        if len(row) != len(HEADER):
            raise ValueError(f"a row has {len(row)} cells, expected {len(HEADER)}: {row!r}")
        lines.append("| " + " | ".join(cell(str(c)) for c in row) + " |")
    return "\n".join(lines)


def replaced(page, rows, measured_on):
    """The page's text with the section between the markers replaced."""
    begin, end = page.find(BEGIN), page.find(END)
    if begin < 0 or end < 0 or end < begin or page.count(BEGIN) != 1 or page.count(END) != 1:
        raise ValueError(f"the page needs exactly one {BEGIN!r} line and, after it, one {END!r} line")
    head = page[: begin + len(BEGIN)]
    return head + "\n" + figures(rows, measured_on) + "\n" + page[end:]


def write(path, rows, measured_on):
    with open(path, encoding="utf-8") as f:
        text = replaced(f.read(), rows, measured_on)
    directory = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=os.path.basename(path) + ".", suffix=".partial", dir=directory)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(temporary, os.stat(path).st_mode & 0o777)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        replaced(f.read(), [], "")
    print(f"{sys.argv[1]}: markers in place")
