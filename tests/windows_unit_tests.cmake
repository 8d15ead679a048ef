# The unit tests of the Windows cross build: one executable run through Wine, each test a CTest
# test. GoogleTest is built here from the build machine's own sources (Debian's googletest
# package) with the mingw-w64 toolchain.
set(ZIRTAVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the toolchain")
if(NOT EXISTS ${ZIRTAVO_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${ZIRTAVO_GOOGLETEST_SOURCE} is missing: run scripts/setup.sh --tests")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZIRTAVO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(library gtest gtest_main gmock gmock_main)
  target_compile_options(${library} PRIVATE -O1)
endforeach()
include(GoogleTest)

file(GLOB ZIRTAVO_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/*.cpp)
# Left out of the Windows run, each for its reason.
set(ZIRTAVO_LINUX_ONLY_UNIT_TESTS
  # Fake /sys hardware-monitor trees read by the Linux sensor list.
  component_list_test.cpp
  # Fake /proc and /sys trees and the build machine's uname read by the Linux host facts.
  host_facts_test.cpp
  # Fake /proc and /sys trees read by the Linux processor and memory snapshot.
  system_snapshot_test.cpp
  # The monitor opened over fake Linux machine trees.
  monitor_test.cpp
  # POSIX signal dispositions (sigaction, SIGHUP, SIGQUIT); tests/unit/windows covers the
  # console handler.
  platform_basics_test.cpp
  # FIFOs and symbolic links made with POSIX calls; tests/unit/windows lists folders there.
  directory_test.cpp
  # Owners, groups and refusals proved as another user in forked child processes.
  storage_list_test.cpp
  # Written files read back with POSIX calls, cached pages checked with mmap and mincore, and
  # refusals proved as another user in forked child processes.
  storage_test.cpp
  # These Vulkan tests need a Vulkan driver, which Wine does not have here.
  gpu_render_test.cpp
  gpu_vram_test.cpp
  gpu_workload_test.cpp
  # Its fault table cuts the storage test's file by its path and runs the GPU loops on the
  # software Vulkan driver; the runner's verdicts, runner_verdict_test.cpp, run here.
  driver_failure_test.cpp
  # Changes the storage test's file through its path, which a file marked for deletion on
  # close refuses on Windows; the self-test's own run through Wine is a command-line test.
  failure_facts_test.cpp
  # Proves the GPU verifiers on the software Vulkan driver.
  selftest_test.cpp
)
foreach(excluded ${ZIRTAVO_LINUX_ONLY_UNIT_TESTS})
  list(REMOVE_ITEM ZIRTAVO_UNIT_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/unit/${excluded})
endforeach()
file(GLOB ZIRTAVO_WINDOWS_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unit/windows/*.cpp)

add_executable(unit_tests ${ZIRTAVO_UNIT_TESTS} ${ZIRTAVO_WINDOWS_UNIT_TESTS})
target_compile_options(unit_tests PRIVATE ${ZIRTAVO_TEST_CODE_FLAGS})
target_include_directories(unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/support/windows)
# Wine sees the build machine's root as drive Z:.
target_compile_definitions(unit_tests PRIVATE
  ZIRTAVO_FIXTURES="Z:${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
  ZIRTAVO_ASSETS="Z:${CMAKE_SOURCE_DIR}/assets"
  ZIRTAVO_LINK_RECORDER="${CMAKE_CURRENT_SOURCE_DIR}/support/windows/record-link.sh")
target_link_libraries(unit_tests PRIVATE zirtavo gtest gtest_main gmock)
# The HTTP server's own test talks to it through Asio's sockets.
target_link_libraries(unit_tests PRIVATE Boost::headers)
# GoogleTest, GoogleMock and the JSON library, parsed once for the whole test program.
target_precompile_headers(unit_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <filesystem>
  <string> <vector>)
# The tests run in the prefix that scripts/windows-prefix.sh prepares, Wine's own messages off.
set_target_properties(unit_tests PROPERTIES CROSSCOMPILING_EMULATOR
  "env;WINEPREFIX=${ZIRTAVO_WINE_PREFIX};WINEDEBUG=-all;${ZIRTAVO_WINE}")
# Listed when CTest starts rather than after the build, so that building needs no Wine prefix.
gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
