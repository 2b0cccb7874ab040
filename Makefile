# Quick start: `make run` (install, build, generate data, RB session and experiment), `make test`.
SHELL := /bin/bash
.DEFAULT_GOAL := run

ROOT := $(abspath .)
VENV := $(ROOT)/.venv
PY := $(VENV)/bin/python
DATA_DIR ?= $(ROOT)/data
CPP_BUILD := $(ROOT)/build/cpp
BENCH_BUILD := $(ROOT)/build/bench
CMAKE := $(VENV)/bin/cmake
export PATH := $(VENV)/bin:$(PATH)

.PHONY: run data test bench bench-generation bench-tools env install cpp-build cpp-test py-test stubtest clean

# Python 3.13 venv, build/test tools, GoogleTest: only what is missing.
env:
	@bash scripts/bootstrap.sh

# Builds the extension and the command-line host into .venv (incremental).
install: env
	@$(PY) -m pip install --quiet --no-build-isolation $(ROOT)

cpp-build: env
	@$(CMAKE) -S $(ROOT) -B $(CPP_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(VENV)/bin/ninja \
	  -DQORVELLA_TESTS=ON -DQORVELLA_PYTHON=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
	@$(CMAKE) --build $(CPP_BUILD)

cpp-test: cpp-build
	@cd $(CPP_BUILD) && $(VENV)/bin/ctest --output-on-failure

py-test: install
	@$(PY) -m pytest -q $(ROOT)/tests/python

# The installed stub against the installed module, then the companion
# package's own annotations; no allowlist is needed.
stubtest: install
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy.stubtest Qorvella
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy --strict -p qorvella_rb

test: cpp-test py-test stubtest

# rb22.dat is always rebuilt; rb44.dat (half a GB) is kept when it has its
# exact size. `make run` self-tests both afterwards.
data: install
	@mkdir -p $(DATA_DIR)
	@$(VENV)/bin/qorvella-tables generate 22 --dir $(DATA_DIR)
	@[ "$$(stat -c %s $(DATA_DIR)/rb44.dat 2>/dev/null)" = 534574088 ] || \
	  $(VENV)/bin/qorvella-tables generate 44 --dir $(DATA_DIR)

run: install data
	@$(PY) $(ROOT)/examples/checker_demo.py
	@printf "self-test of rb22.dat: " && $(VENV)/bin/qorvella-tables self-test 22 --dir $(DATA_DIR)
	@printf "self-test of rb44.dat: " && $(VENV)/bin/qorvella-tables self-test 44 --dir $(DATA_DIR)
	@$(PY) $(ROOT)/examples/rb_session.py $(DATA_DIR)
	@$(PY) $(ROOT)/examples/rb_experiment.py $(DATA_DIR)

bench-tools: install
	@$(CMAKE) -S $(ROOT) -B $(BENCH_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(VENV)/bin/ninja \
	  -DQORVELLA_BENCHMARKS=ON -DQORVELLA_PYTHON=OFF -DQORVELLA_CLI=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
	@$(CMAKE) --build $(BENCH_BUILD) --target qorvella-generation-phases > /dev/null

# One table of figures against their targets (timings: best of a few runs),
# generation phases included.
bench: bench-tools
	@$(MAKE) --no-print-directory data > /dev/null
	@$(PY) $(ROOT)/benchmarks/bench.py --phases $(BENCH_BUILD)/qorvella-generation-phases $(DATA_DIR)

# Generation alone: seconds per phase for both groups, ns per two-qubit table
# entry, and the wall time and peak RSS of one `qorvella-tables generate 44`.
bench-generation: bench-tools
	@$(PY) $(ROOT)/benchmarks/generation.py $(BENCH_BUILD)/qorvella-generation-phases

clean:
	rm -rf $(ROOT)/build
