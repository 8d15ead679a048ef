#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test through CTest:
# once in the normal build, then again under AddressSanitizer with UndefinedBehaviorSanitizer,
# and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The tests that load the software Vulkan driver: it is unloaded before the process ends, so
# the leak checker cannot tell its own allocations from ours; those tests run without it.
vulkan_tests='^(Gpu|Driver\.PowerGuard)'
suppressions="$PWD/tests/sanitizers"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRTAVO_SANITIZE=address,undefined
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=allocator_may_return_null=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E "$vulkan_tests"
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -R "$vulkan_tests"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRTAVO_SANITIZE=thread
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="allocator_may_return_null=1 suppressions=$suppressions/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs"

# The readers of outside input under libFuzzer (clang, with ASan and UBSan): a short smoke of
# each target from its seed corpus; bench/fuzz.sh runs them for a million executions each.
cmake -S tests/fuzz -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j "$jobs"
bash tests/fuzz/smoke.sh build-fuzz 7
