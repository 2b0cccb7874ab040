"""The README's and the docs' examples run as written. Every fenced block names its language:
```python blocks are run, each in its own child interpreter, in a scratch
directory whose data/ holds this session's generated data files (the relative
paths the README uses); ```text (output shown) and ```sh (shell commands that
build or install) are not run. An unmarked fence or an indented code block
fails here, so a new example cannot slip past unrun."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
DOCS = [README, *sorted((ROOT / "docs").glob("*.md"))]
NOT_RUN = {"text", "sh"}
FENCE = re.compile(r"^```(\S*)\s*$")


def fenced_blocks(lines):
    """[(line number of the opening fence, language, code)]; fails on an unclosed fence."""
    blocks, start, language, body = [], None, "", []
    for number, line in enumerate(lines, start=1):
        match = FENCE.match(line)
        if start is None and match:
            start, language, body = number, match.group(1), []
        elif start is not None and line.rstrip() == "```":
            blocks.append((start, language, "\n".join(body) + "\n"))
            start = None
        elif start is not None:
            body.append(line)
    assert start is None, f"line {start}: fence never closed"
    return blocks


def indented_code(lines):
    """Line numbers of indented code blocks (four spaces after a blank line,
    outside fences and list items): Markdown shows them as code."""
    found, in_fence, in_list, previous_blank = [], False, False, True
    for number, line in enumerate(lines, start=1):
        if line.startswith("```"):
            in_fence = not in_fence
            continue
        if in_fence:
            continue
        if re.match(r"^\s*([-*+]|\d+\.) ", line):
            in_list = True
        elif not line.strip():
            previous_blank = True
            continue
        elif not line.startswith(" "):
            in_list = False
        if line.startswith("    ") and not in_list and previous_blank:
            found.append(number)
        previous_blank = False
    return found


LINES = {doc.name: doc.read_text(encoding="utf-8").splitlines() for doc in DOCS}
BLOCKS = {name: fenced_blocks(lines) for name, lines in LINES.items()}
PYTHON = [
    (f"{name}:{start}", code)
    for name, blocks in BLOCKS.items()
    for start, language, code in blocks
    if language == "python"
]


@pytest.mark.parametrize("name", list(LINES))
def test_every_code_block_says_whether_it_runs(name):
    unmarked = [start for start, language, _ in BLOCKS[name] if language != "python" and language not in NOT_RUN]
    assert unmarked == [], f"{name} lines {unmarked}: fence language must be python, text or sh"
    assert indented_code(LINES[name]) == [], f"{name}: indented code blocks; use a fenced ```sh or ```text block"
    assert any(where.startswith("README.md:") for where, _ in PYTHON), "README.md has no python example"


@pytest.mark.parametrize(("start", "code"), PYTHON, ids=[start for start, _ in PYTHON])
def test_python_example_runs(start, code, request, tmp_path):
    data = tmp_path / "data"
    data.mkdir()
    for name, fixture in (("rb22.dat", "data22_dir"), ("rb44.dat", "data44_dir")):
        if f"data/{name}" in code:  # the big file only for the blocks that read it
            (data / name).symlink_to(request.getfixturevalue(fixture) / name)
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, f"{start}: example failed\n{done.stdout[-2000:]}\n{done.stderr[-4000:]}"


LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchor(heading):
    """The anchor a Markdown heading gets (GitHub's rule)."""
    text = re.sub(r"[^\w\- ]", "", heading.lstrip("#").strip().lower())
    return text.replace(" ", "-")


def headings(lines):
    """Anchors of the headings outside fenced blocks (a comment in code is no heading)."""
    found, in_fence = set(), False
    for line in lines:
        if line.startswith("```"):
            in_fence = not in_fence
        elif not in_fence and re.match(r"#{1,6} ", line):
            found.add(anchor(line))
    return found


@pytest.mark.parametrize("name", list(LINES))
def test_every_relative_link_reaches_its_page_and_heading(name):
    doc = next(d for d in DOCS if d.name == name)
    broken = []
    for target in LINK.findall("\n".join(LINES[name])):
        if re.match(r"[a-z]+:", target):  # http:, https:, mailto:
            continue
        path, _, fragment = target.partition("#")
        page = (doc.parent / path).resolve() if path else doc
        if not page.exists():
            broken.append(target)
        elif fragment:
            if fragment not in headings(page.read_text(encoding="utf-8").splitlines()):
                broken.append(target)
    assert broken == [], f"{name}: links to no page or heading: {broken}"
