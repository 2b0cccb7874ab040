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
NINJA := -G Ninja -DCMAKE_MAKE_PROGRAM=$(VENV)/bin/ninja
export PATH := $(VENV)/bin:$(PATH)

# Data files written by this build's qorvella-tables, shared by the test runs.
TEST_DATA := $(ROOT)/build/test-data
DATA_ENV := QORVELLA_RB22_DAT=$(TEST_DATA)/rb22.dat QORVELLA_RB44_DAT=$(TEST_DATA)/rb44.dat

# Sanitizer builds: any report stops the run with a non-zero exit.
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SAN_ENV := UBSAN_OPTIONS=print_stacktrace=1
# One instrumented build of the core serves the C++ tests and the module.
ASAN_BUILD := $(ROOT)/build/asan
# The module's own tests; the generation tests run the (uninstrumented) host.
SAN_PY_TESTS := test_module.py test_checkers.py test_runtime.py test_hostile_arguments.py test_rb_builtin_groups.py
# The companion package with the instrumented qorvella_rb._compact in it.
ASAN_SITE := $(ASAN_BUILD)/site
FUZZ_BUILD := $(ROOT)/build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: run data test bench bench-generation bench-tools env install cpp-build cpp-test py-test stubtest \
  clean test-data sanitize cpp-sanitize py-sanitize asan-build fuzz-build fuzz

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

# The generated data files let the compact-group tests compare with them in full.
cpp-test: cpp-build test-data
	@cd $(CPP_BUILD) && $(DATA_ENV) $(VENV)/bin/ctest --output-on-failure

py-test: install test-data
	@QORVELLA_DATA_DIR=$(TEST_DATA) $(PY) -m pytest -q $(ROOT)/tests/python

# The installed stubs against the installed modules, then the companion
# package's own annotations; no allowlist is needed.
stubtest: install
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy.stubtest Qorvella
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy.stubtest qorvella_rb._compact
	@MYPY_CACHE_DIR=$(ROOT)/build/mypy-cache $(PY) -m mypy --strict -p qorvella_rb

test: cpp-test py-test stubtest sanitize fuzz

# Generated again only when the installed host has changed.
test-data: install
	@mkdir -p $(TEST_DATA)
	@stamp="$$(sha256sum $(VENV)/bin/qorvella-tables | cut -d' ' -f1)"; \
	if [ "$$(cat $(TEST_DATA)/host.sha256 2>/dev/null)" != "$$stamp" ] || \
	   [ "$$(stat -c %s $(TEST_DATA)/rb44.dat 2>/dev/null)" != 534574088 ]; then \
	  rm -f $(TEST_DATA)/host.sha256 && \
	  $(VENV)/bin/qorvella-tables generate 22 --dir $(TEST_DATA) > $(TEST_DATA)/generate22.out && \
	  $(VENV)/bin/qorvella-tables generate 44 --dir $(TEST_DATA) > $(TEST_DATA)/generate.out && \
	  echo "$$stamp" > $(TEST_DATA)/host.sha256; \
	fi

# AddressSanitizer and UndefinedBehaviorSanitizer over the C++ tests (which
# load and query the generated rb44.dat) and over the module's Python tests.
sanitize: cpp-sanitize py-sanitize

asan-build: env
	@$(CMAKE) -S $(ROOT) -B $(ASAN_BUILD) $(NINJA) -DQORVELLA_TESTS=ON -DQORVELLA_PYTHON=ON -DQORVELLA_CLI=OFF \
	  -DPython_EXECUTABLE=$(PY) -Dpybind11_DIR="$$($(PY) -m pybind11 --cmakedir)" \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" > /dev/null
	@nice $(CMAKE) --build $(ASAN_BUILD)

cpp-sanitize: asan-build test-data
	@cd $(ASAN_BUILD) && $(SAN_ENV) $(DATA_ENV) ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1 ./qorvella_tests --gtest_brief=1

# CPython is not instrumented: the ASan runtime is preloaded (with libstdc++,
# whose __cxa_throw ASan must find first), and leak detection is off because
# the interpreter keeps memory until exit by design. Reports go to files,
# since pytest captures the output of a test that takes the process down.
py-sanitize: asan-build test-data
	@rm -rf $(ASAN_BUILD)/reports $(ASAN_SITE) && mkdir -p $(ASAN_BUILD)/reports $(ASAN_SITE)
	@cp -r $(ROOT)/src/qorvella_rb $(ASAN_SITE)/ && cp $(ASAN_BUILD)/_compact.*.so $(ASAN_SITE)/qorvella_rb/
	@cd $(ROOT)/tests/python && \
	  export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:log_path=$(ASAN_BUILD)/reports/asan \
	    UBSAN_OPTIONS=print_stacktrace=1:log_path=$(ASAN_BUILD)/reports/ubsan \
	    LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
	    PYTHONPATH=$(ASAN_BUILD):$(ASAN_SITE) QORVELLA_DATA_DIR=$(TEST_DATA) && \
	  $(PY) -c 'import sys, Qorvella, qorvella_rb._compact as c; \
	    assert all(m.__file__.startswith(sys.argv[1]) for m in (Qorvella, c)), (Qorvella.__file__, c.__file__)' \
	    $(ASAN_BUILD) && \
	  $(PY) -m pytest -q -p no:cacheprovider $(SAN_PY_TESTS); status=$$?; \
	  if compgen -G '$(ASAN_BUILD)/reports/*' > /dev/null; then \
	    cat $(ASAN_BUILD)/reports/*; echo "sanitizer reports in $(ASAN_BUILD)/reports"; exit 1; fi; \
	  exit $$status

# libFuzzer harnesses (clang, from scripts/bootstrap.sh) with ASan and UBSan;
# `make fuzz FUZZ_SECONDS=3600` for a long run.
fuzz-build: env
	@$(CMAKE) -S $(ROOT) -B $(FUZZ_BUILD) $(NINJA) -DCMAKE_CXX_COMPILER=clang++ -DQORVELLA_FUZZ=ON \
	  -DQORVELLA_PYTHON=OFF -DQORVELLA_CLI=OFF -DQORVELLA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SAN_FLAGS) -fsanitize=fuzzer-no-link \
	    -fsanitize-coverage-ignorelist=$(ROOT)/fuzz/instrumentation_ignorelist.txt \
	    -fsanitize-ignorelist=$(ROOT)/fuzz/instrumentation_ignorelist.txt" > /dev/null
	@nice $(CMAKE) --build $(FUZZ_BUILD)

fuzz: fuzz-build test-data
	@$(SAN_ENV) $(DATA_ENV) bash $(ROOT)/scripts/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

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
	@$(PY) $(ROOT)/examples/rb_export.py $(DATA_DIR)

bench-tools: install
	@$(CMAKE) -S $(ROOT) -B $(BENCH_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(VENV)/bin/ninja \
	  -DQORVELLA_BENCHMARKS=ON -DQORVELLA_PYTHON=OFF -DQORVELLA_CLI=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
	@$(CMAKE) --build $(BENCH_BUILD) --target qorvella-generation-phases qorvella-compact-perf > /dev/null

# One table of figures against their targets (timings: best of a few runs),
# generation phases included.
bench: bench-tools
	@$(MAKE) --no-print-directory data > /dev/null
	@$(PY) $(ROOT)/benchmarks/bench.py --phases $(BENCH_BUILD)/qorvella-generation-phases \
	  --compact $(BENCH_BUILD)/qorvella-compact-perf $(DATA_DIR)

# Generation alone: seconds per phase for both groups, ns per two-qubit table
# entry, and the wall time and peak RSS of one `qorvella-tables generate 44`.
bench-generation: bench-tools
	@$(PY) $(ROOT)/benchmarks/generation.py $(BENCH_BUILD)/qorvella-generation-phases

clean:
	rm -rf $(ROOT)/build
