#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test through CTest: the
# Windows executable under Wine, the normal build (with the command-line tests run against both
# executables and the browser tests), then again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer; last, a short smoke of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
jobs="$(nproc)"
# ccache keeps compiled objects between runs on the same machine. Sources that use a
# precompiled header are cached only when ccache may ignore the header's own time stamps and
# the predefined macros it cannot see into. In its depend mode ccache takes the included files
# from the compiler's dependency list instead of running the preprocessor first, which on a
# machine without a cache saves about a second per source.
launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DEPEND=1
# Paths under the checkout are hashed relative to it, so a clone in another folder (CI's) hits
# the objects a build in the developer's checkout left.
export CCACHE_BASEDIR="$PWD"

# Every tree is built by Ninja, which compiles a target's sources as soon as the headers they
# need exist instead of after every library they link. A tree that an older form of this script
# configured with another generator is configured anew (its Wine prefix is kept).
configure() {
  local tree="$1"
  shift
  if [ -f "$tree/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$tree/CMakeCache.txt"; then
    rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
  fi
  cmake -G Ninja -B "$tree" "$@"
}

# How long each stage took, for the log.
stage_started=$SECONDS
stage_done() {
  echo "test.sh: $1 took $((SECONDS - stage_started)) s (total $SECONDS s)"
  stage_started=$SECONDS
}
stage_done "setting up"

# The Windows executable, cross-built with mingw-w64 and tested through Wine: its workloads and
# the unit tests in its own build tree, and the command-line tests (Wine.*) from the Linux
# build below.
configure build-windows -S . -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release "${launchers[@]}"
cmake --build build-windows -j "$jobs"
stage_done "building the Windows tree"
bash scripts/windows-prefix.sh "$PWD/build-windows/wine-prefix"
# Wine's Vulkan reaches the software driver only through an X display, on which the Wine
# server's desktop must open as well: one virtual display, up before the Wine server.
display_number="$(mktemp)"
Xvfb -displayfd 9 -nolisten tcp 9>"$display_number" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_number" ] && break; sleep 0.1; done
wine_display=":$(cat "$display_number")"
rm -f "$display_number"
# One Wine server for the whole run, started and warmed up before the tests: Wine programs
# that start at the same moment as the server can hang for good.
export WINEPREFIX="$PWD/build-windows/wine-prefix" WINEDEBUG=-all
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; kill "$xvfb_pid" 2>/dev/null || true' EXIT
DISPLAY="$wine_display" /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1
# In a prefix made moments ago, Wine now and then fails to start one of the many unit-test
# processes started at once: that test prints nothing at all, not even the test program's first
# line, and ends in a hundredth of a second (seen twice in 469 tests, each time in a new prefix,
# never in one that had run before). The test program is started once alone first, and a test
# that failed is run once more, alone, and named here; one that fails again fails the run.
DISPLAY="$wine_display" /usr/lib/wine/wine64 build-windows/tests/unit_tests.exe --gtest_filter=- >/dev/null 2>&1 || true
if ! DISPLAY="$wine_display" ctest --test-dir build-windows --output-on-failure -j "$jobs"; then
  echo "test.sh: running the failed tests of the Windows tree once more, alone"
  DISPLAY="$wine_display" ctest --test-dir build-windows --output-on-failure --rerun-failed
fi
stage_done "testing the Windows tree"

# The normal build also compiles the benchmarks, which nothing else builds, so an interface
# change that breaks one is seen here rather than on the next measurement. It carries line
# tables only, which is all a failing test's backtrace uses.
configure build -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRTAVO_BENCHMARKS=ON "${launchers[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DZIRTAVO_WINDOWS_EXE="$PWD/build-windows/zirtavo-check.exe" -DZIRTAVO_WINE_PREFIX="$PWD/build-windows/wine-prefix"
cmake --build build -j "$jobs"
stage_done "building the normal tree"
ctest --test-dir build --output-on-failure -j "$jobs"
stage_done "testing the normal tree"

# Tests that run without the leak checker: those that load the software Vulkan driver (the GPU
# tests, the verdict table's GPU rows, the self-test command, the journal report of each kind of
# run, vram and power among them), which is unloaded before the
# process ends, so the leak checker cannot tell its own allocations from ours; and those whose program leaves a thread stuck on a dead network share, where the leak
# checker, which must stop every thread before it looks, would wait for it for ever.
no_leak_check_tests='^(Gpu|Driver\.PowerGuard|DeadShare\.|SelfTest\.|SelfTestCommand\.|DriverVerdict\.|JournalReportCli\.EachKindOfRun)'
# The browser tests that never start the program (script rules in Node, pages over a scripted
# engine, the style sheet) prove nothing more in an instrumented build; nor does the full-memory
# test's page, whose few seconds over a tenth of the memory end before one instrumented pass.
page_only_tests='^browser\.(app_rules|hardware_rules|monitoring_rules|app_page|monitoring_panel|layout|memory_stress)$'
suppressions="$PWD/tests/sanitizers"
# The instrumented builds: optimised as the sanitizers' own guides advise (-O1) and with line
# tables only, which is all their reports use; the hot loops keep their -O3.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

configure build-asan -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRTAVO_SANITIZE=address,undefined \
  "${sanitizer_flags[@]}" "${launchers[@]}"
cmake --build build-asan -j "$jobs"
stage_done "building the AddressSanitizer tree"
ASAN_OPTIONS=allocator_may_return_null=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E "$no_leak_check_tests|$page_only_tests"
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -R "$no_leak_check_tests"
stage_done "testing the AddressSanitizer tree"

configure build-tsan -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIRTAVO_SANITIZE=thread \
  "${sanitizer_flags[@]}" "${launchers[@]}"
cmake --build build-tsan -j "$jobs"
stage_done "building the ThreadSanitizer tree"
TSAN_OPTIONS="allocator_may_return_null=1 suppressions=$suppressions/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" -E "$page_only_tests"
stage_done "testing the ThreadSanitizer tree"

# The readers of outside input under libFuzzer (clang, with ASan and UBSan): a short smoke of
# each target from its seed corpus; bench/fuzz.sh runs them for a million executions each.
configure build-fuzz -S tests/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launchers[@]}"
cmake --build build-fuzz -j "$jobs"
stage_done "building the fuzz targets"
bash tests/fuzz/smoke.sh build-fuzz 7
stage_done "fuzzing"
