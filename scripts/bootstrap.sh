#!/usr/bin/env bash
# Installs whatever the build and tests need and is missing: a CPython 3.13
# virtual environment in .venv/ with the Python build and test tools, and
# GoogleTest, and clang with its libFuzzer runtime (for the fuzz harnesses),
# from Debian. Safe to run again; it only adds what is missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
venv="$root/.venv"

if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' 2>/dev/null; then
  py="$("$root/scripts/find-python.sh")"
  echo "bootstrap: creating .venv with $py"
  rm -rf "$venv"
  "$py" -m venv "$venv"
fi

stamp="$venv/.requirements-installed"
if [ ! -f "$stamp" ] || ! cmp -s "$root/requirements-dev.txt" "$stamp"; then
  echo "bootstrap: installing Python tools into .venv"
  "$venv/bin/python" -m pip install --quiet --upgrade pip 2>/dev/null || true
  "$venv/bin/python" -m pip install --quiet -r "$root/requirements-dev.txt"
  cp "$root/requirements-dev.txt" "$stamp"
fi

apt_install() {
  if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "$@" >/dev/null
  else
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
  fi
}

have_gtest() {
  [ -f /usr/include/gtest/gtest.h ] && compgen -G '/usr/lib/*/libgtest.a' >/dev/null
}
if ! have_gtest; then
  echo "bootstrap: installing GoogleTest (libgtest-dev)"
  apt_install libgtest-dev
fi

# libFuzzer ships with clang's runtime libraries (libclang-rt-*-dev on Debian 12).
have_libfuzzer() {
  command -v clang++ >/dev/null && [ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] ||
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null
}
if ! command -v clang++ >/dev/null || ! have_libfuzzer; then
  echo "bootstrap: installing clang and libFuzzer (clang, libclang-rt-14-dev)"
  apt_install clang libclang-rt-14-dev
fi
