#!/usr/bin/env bash
# Installs what is missing for MODE, and nothing else:
#   run   a CPython 3.13 virtual environment in .venv/ with the build tools
#         (requirements-build.txt); the package's own dependencies come with
#         its install. Every version is the one constraints/py3.13.txt pins.
#   test  the same, plus the test tools (requirements-dev.txt), GoogleTest,
#         and clang with its libFuzzer runtime (for the fuzz harnesses), from
#         Debian.
# Safe to run again; it only adds what is missing.
# Usage: bootstrap.sh run|test
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
venv="$root/.venv"
mode="${1:-run}"
case "$mode" in
  run | test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' 2>/dev/null; then
  py="$("$root/scripts/find-python.sh")"
  echo "bootstrap: creating .venv with $py"
  rm -rf "$venv"
  "$py" -m venv "$venv"
fi

lock="$root/constraints/py3.13.txt"
# Installs a requirements file again whenever it, a file it includes or the lock changed.
pip_install() {
  local file="$root/$1" stamp="$venv/.installed-$1"
  if [ ! -f "$stamp" ] || ! cat "$root"/requirements-*.txt "$lock" | cmp -s - "$stamp"; then
    echo "bootstrap: installing $1 into .venv"
    "$venv/bin/python" -m pip install --quiet -r "$file" -c "$lock"
    cat "$root"/requirements-*.txt "$lock" >"$stamp"
  fi
}

pip_install requirements-build.txt
[ "$mode" = test ] || exit 0
pip_install requirements-dev.txt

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
