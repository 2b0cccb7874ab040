# Quick start: `make run` (install, build, generate data, RB session), `make test`.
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

.PHONY: run test bench bench-generation env install cpp-build cpp-test py-test clean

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

test: cpp-test py-test

# rb44.dat takes a while to build: it is kept when it has its exact size.
run: install
	@mkdir -p $(DATA_DIR)
	@$(PY) $(ROOT)/examples/checker_demo.py
	@$(VENV)/bin/qorvella-tables generate 22 --dir $(DATA_DIR)
	@[ "$$(stat -c %s $(DATA_DIR)/rb44.dat 2>/dev/null)" = 534574088 ] || \
	  $(VENV)/bin/qorvella-tables generate 44 --dir $(DATA_DIR)
	@$(PY) $(ROOT)/examples/rb_session.py $(DATA_DIR)

bench: install
	@echo "The benchmark suite is not built yet."

# Seconds per generation phase, ns per two-qubit table entry, and the wall
# time and peak RSS of one `qorvella-tables generate 44` run. Figures only.
bench-generation: install
	@$(CMAKE) -S $(ROOT) -B $(BENCH_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(VENV)/bin/ninja \
	  -DQORVELLA_BENCHMARKS=ON -DQORVELLA_PYTHON=OFF -DQORVELLA_CLI=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
	@$(CMAKE) --build $(BENCH_BUILD) --target qorvella-generation-phases
	@$(PY) $(ROOT)/benchmarks/generation.py $(BENCH_BUILD)/qorvella-generation-phases

clean:
	rm -rf $(ROOT)/build
