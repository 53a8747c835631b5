#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ zlib1g-dev libicu-dev libgtest-dev libbenchmark-dev locales)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi

# The engine must not depend on the process locale: the tests run once more
# under a German and a Turkish locale. Generate them when they are missing.
if command -v locale-gen >/dev/null 2>&1 && ! locale -a 2>/dev/null | grep -qi '^de_DE.utf8$'; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  for l in "de_DE.UTF-8 UTF-8" "tr_TR.UTF-8 UTF-8"; do
    grep -q "^$l" /etc/locale.gen 2>/dev/null || echo "$l" | $sudo_cmd tee -a /etc/locale.gen >/dev/null
  done
  $sudo_cmd locale-gen >/dev/null
fi

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVESKAR_SANITIZE=address,undefined -DVESKAR_BUILD_TESTS=ON -DVESKAR_BUILD_BENCH=ON
cmake --build "$build"

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Nothing in the engine may read the process locale: the text, number, date and
# locale suites run once under a German and a Turkish locale ...
for loc in de_DE.UTF-8 tr_TR.UTF-8; do
  for t in "$build"/tests/platform_tests "$build"/tests/foundation_tests; do
    [ -x "$t" ] || continue
    echo "== $(basename "$t") under LC_ALL=$loc"
    LC_ALL=$loc LANG=$loc "$t" --gtest_brief=1 --gtest_filter='-*Process*:*Fork*:*Timer*'
  done
done
# ... and everything runs under ctest in the plain C locale.
LC_ALL=C LANG=C ctest --test-dir "$build" -j "$jobs" --output-on-failure
