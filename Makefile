# Quick start: `make run` (install, build, generate data, RB session and experiment), `make test`.
# Builds for tests, sanitizers, fuzzing and benchmarks are CMake presets (CMakePresets.json).
SHELL := /bin/bash
.DEFAULT_GOAL := run

ROOT := $(abspath .)
VENV := $(ROOT)/.venv
PY := $(VENV)/bin/python
DATA_DIR ?= $(ROOT)/data
# Exact versions of everything installed into .venv (scripts/lock.sh, `make lock`).
LOCK := $(ROOT)/constraints/py3.13.txt
CMAKE := $(VENV)/bin/cmake
export PATH := $(VENV)/bin:$(PATH)

# Data files written by this build's qorvella-tables, shared by the test runs.
TEST_DATA := $(ROOT)/build/test-data
DATA_ENV := QORVELLA_RB22_DAT=$(TEST_DATA)/rb22.dat QORVELLA_RB44_DAT=$(TEST_DATA)/rb44.dat
SAN_ENV := UBSAN_OPTIONS=print_stacktrace=1
# Left to the release build's cpp-test: the checkers' numerical-stability run over
# 10^8 gates touches no memory a shorter run does not, and instrumented it takes minutes.
SAN_LEFT_OUT := Checkers.HundredsOfMillionsOfGatesKeepTheVerdict
FUZZ_SECONDS ?= 60
PHASE_TIMER := $(ROOT)/build/bench/qorvella-generation-phases
COMPACT_TIMER := $(ROOT)/build/bench/qorvella-compact-perf
BUILD_PHASE_TIMER = $(CMAKE) --preset bench > /dev/null && \
  $(CMAKE) --build --preset bench --target qorvella-generation-phases qorvella-compact-perf > /dev/null
# Every optional extra of the package, whatever pyproject.toml lists.
ALL_EXTRAS = $(shell $(PY) -c 'import tomllib; print(",".join(tomllib.load(open("$(ROOT)/pyproject.toml", "rb"))["project"].get("optional-dependencies", {})))')

# The other CPythons the companion package supports (without the Qorvella module).
# The oldest runs every test: it gets older numpy, scipy and Qiskit than 3.13's.
# The others get 3.13's, so the tests marked slow (simulated devices, exhaustive
# per-gate-set checks), run with them on 3.13 and 3.10, are left out there.
COMPANION_PYTHONS := 3.10 3.11 3.12
COMPANION_FULL := 3.10

.PHONY: run data test check lock test-latest typecheck lint format bench bench-coverage bench-generation env env-test install install-test cpp-test py-test stubtest \
  sanitize fuzz clean test-data companion-pythons $(addprefix companion-python-,$(COMPANION_PYTHONS))

# What running needs: a CPython 3.13 venv with the build tools (only what is missing).
env:
	@bash scripts/bootstrap.sh run

# What the tests need on top: pytest, mypy, ruff, GoogleTest, clang with libFuzzer.
env-test:
	@bash scripts/bootstrap.sh test

# Builds the extension and the command-line host into .venv (incremental),
# with the extra the examples need (the benchmarks take every extra: they
# compare with Qiskit).
EXTRAS = plot
bench bench-generation: EXTRAS = $(ALL_EXTRAS)
install: env
	@$(PY) -m pip install --quiet --no-build-isolation -c $(LOCK) "$(ROOT)[$(EXTRAS)]"

install-test: env-test
	@$(PY) -m pip install --quiet --no-build-isolation -c $(LOCK) "$(ROOT)[$(ALL_EXTRAS)]"

# rb22.dat is always rebuilt; rb44.dat (half a GB) is kept when it is intact
# (its exact size, and it passes the loader's checks). `make run` self-tests
# both afterwards.
# The generation's own progress lines go to DATA_DIR/generate22.log and generate44.log.
data: install
	@mkdir -p $(DATA_DIR)
	@$(VENV)/bin/qorvella-tables generate 22 --dir $(DATA_DIR) > $(DATA_DIR)/generate22.log
	@bash $(ROOT)/scripts/ensure-data-file.sh $(VENV)/bin/qorvella-tables $(DATA_DIR) 44 $(DATA_DIR)/generate44.log
	@echo "data: rb22.dat and rb44.dat in $(DATA_DIR) (the generation's output in generate22.log, generate44.log)"

# When `make` started: `make run` reports its whole time, installs included.
STARTED := $(shell date +%s)
run: install data
	@bash $(ROOT)/scripts/run-main-job.sh $(PY) $(VENV)/bin/qorvella-tables $(DATA_DIR) $(STARTED)

test: lint cpp-test py-test stubtest sanitize fuzz companion-pythons

# The loop before each commit: style, types, the release build's C++ tests and
# the Python tests not marked slow, on every core. `make test` is the full gate.
check: lint cpp-test typecheck
	@QORVELLA_DATA_DIR=$(TEST_DATA) $(PY) -m pytest -q -n auto --dist loadfile -m "not slow" $(ROOT)/tests

# The locks again from today's releases (commit them to take the upgrade).
lock:
	@bash scripts/lock.sh

# The suite against the newest releases, in .venv-latest, without the locks:
# prints every version that differs from constraints/py3.13.txt, then runs the
# Python tests, stubtest and mypy. Not part of `make test`: an upgrade is a choice.
test-latest:
	@bash scripts/test-latest.sh "$(ALL_EXTRAS)"

# Style: ruff's lint rules, and both formatters in check mode (`make format` applies them).
CXX_SOURCES = $(shell git -C $(ROOT) ls-files '*.h' '*.cc')
lint: env-test
	@$(VENV)/bin/ruff check --quiet $(ROOT)
	@$(VENV)/bin/ruff format --check --quiet $(ROOT)
	@cd $(ROOT) && $(VENV)/bin/clang-format --dry-run -Werror $(CXX_SOURCES)

format: env-test
	@$(VENV)/bin/ruff check --quiet --fix $(ROOT)
	@$(VENV)/bin/ruff format --quiet $(ROOT)
	@cd $(ROOT) && $(VENV)/bin/clang-format -i $(CXX_SOURCES)

# The generated data files let the compact-group tests compare with them in full.
cpp-test: env-test test-data
	@$(CMAKE) --preset release > /dev/null
	@$(CMAKE) --build --preset release
	@$(DATA_ENV) $(VENV)/bin/ctest --preset release

py-test: install-test test-data
	@QORVELLA_DATA_DIR=$(TEST_DATA) $(PY) -m pytest -q -n auto --dist loadfile $(ROOT)/tests

# The installed stubs against the installed modules, then the companion
# package's own annotations; no allowlist is needed.
stubtest: install-test
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy.stubtest Qorvella
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy.stubtest qorvella_rb._compact
	@$(MAKE) --no-print-directory typecheck

typecheck: install-test
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy --strict -p qorvella_rb

# The companion package on each other supported CPython, one venv each
# (.venv-3.10, ...): built and installed with every extra, the install check of
# docs/development.md, and its tests (conftest.py skips the module's and the data files').
companion-pythons: $(addprefix companion-python-,$(COMPANION_PYTHONS))
$(addprefix companion-python-,$(COMPANION_PYTHONS)): companion-python-%: env
	@bash $(ROOT)/scripts/companion-python.sh $* "$(ALL_EXTRAS)" $(if $(filter $*,$(COMPANION_FULL)),,-m "not slow")

# Generated again only when the installed host has changed.
test-data: install-test
	@bash $(ROOT)/scripts/test-data.sh $(VENV)/bin/qorvella-tables $(TEST_DATA)

# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan) over the C++
# tests, which load and query the generated rb44.dat, and over the module's
# Python tests.
sanitize: env-test test-data
	@$(CMAKE) --preset asan > /dev/null
	@nice $(CMAKE) --build --preset asan
	@$(SAN_ENV) $(DATA_ENV) ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 \
	  $(VENV)/bin/ctest --test-dir $(ROOT)/build/asan -j $$(nproc) --output-on-failure -E "$(SAN_LEFT_OUT)"
	@bash $(ROOT)/scripts/sanitized-pytest.sh $(ROOT)/build/asan $(TEST_DATA)

# libFuzzer harnesses (build/fuzz) with ASan and UBSan;
# `make fuzz FUZZ_SECONDS=3600` for a long run.
fuzz: env-test test-data
	@$(CMAKE) --preset fuzz > /dev/null
	@nice $(CMAKE) --build --preset fuzz
	@$(SAN_ENV) $(DATA_ENV) bash $(ROOT)/scripts/run-fuzzers.sh $(ROOT)/build/fuzz $(FUZZ_SECONDS)

# One table of figures against their targets (timings: best of a few runs),
# generation phases included, printed and written into docs/performance.md. Qiskit Experiments, what the Qiskit export is
# compared with, is installed here only (no test needs it); without it that row says so.
BENCH_REQUIREMENTS := qiskit-experiments
bench: install
	@$(PY) -m pip install --quiet -c $(LOCK) $(BENCH_REQUIREMENTS) || echo "bench: $(BENCH_REQUIREMENTS) not installed"
	@$(BUILD_PHASE_TIMER)
	@$(MAKE) --no-print-directory data > /dev/null
	@$(PY) $(ROOT)/benchmarks/bench.py --phases $(PHASE_TIMER) --compact $(COMPACT_TIMER) $(DATA_DIR)

# Coverage of the stated errors and intervals over many simulated experiments with
# known truth, beside Qiskit Experiments' on the same counts, written into
# docs/coverage.md (about 11 minutes on 4 processes; not a test). The test install: its Aer
# spot check plays the slow tests' device (tests/package/test_device.py).
bench-coverage: install-test
	@$(PY) -m pip install --quiet -c $(LOCK) $(BENCH_REQUIREMENTS) || echo "bench-coverage: $(BENCH_REQUIREMENTS) not installed"
	@$(PY) $(ROOT)/benchmarks/coverage.py --processes 4 --page $(ROOT)/docs/coverage.md

# Generation alone: seconds per phase for both groups, ns per two-qubit table
# entry, and the wall time and peak RSS of one `qorvella-tables generate 44`.
bench-generation: install
	@$(BUILD_PHASE_TIMER)
	@$(PY) $(ROOT)/benchmarks/generation.py $(PHASE_TIMER)

clean:
	rm -rf $(ROOT)/build
