# The precompiled header sets of the Linux build. kova_core compiles the libraries' set and
# every other library reuses it; kova_test_support compiles the tests' set and every test
# binary reuses it. A reused header must come from a compilation with the same flags, so
# options and definitions that reach those headers are set for the whole build, never
# per target (GCC reports a header it cannot use: -Winvalid-pch).

# What nearly every subsystem file includes: the standard library's most used headers,
# the platform interface and the JSON records.
set(kova_library_pch
  <algorithm> <array> <chrono> <cmath> <cstdint> <functional> <map> <memory> <mutex>
  <optional> <set> <span> <string> <string_view> <utility> <variant> <vector>
  "${CMAKE_SOURCE_DIR}/src/platform/platform.h" "${CMAKE_SOURCE_DIR}/src/json/json.h")
# What nearly every test file includes besides: GoogleTest, the simulated machine's test
# fixture and the standard headers tests use most.
set(kova_test_pch ${kova_library_pch}
  <filesystem> <thread> <limits>
  <gtest/gtest.h> "${CMAKE_SOURCE_DIR}/tests/support/sim_test.h")

add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
# ccache caches a compilation that uses a precompiled header only when told that the
# header's macros and time stamps may be trusted, and GCC names the header in its
# preprocessed output.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endif()

# A library compiles in batches of 48 files: its files share most of their headers and
# the standard library's and the JSON records' template instances, which an -O0 build
# emits again in every batch (kova_games and kova_app took 292 s of compile CPU in
# batches of 48 against 338 s in batches of 16). A helper two of its files need lives
# once, in a header of theirs, never as two internal copies that clash in one batch.
set(KOVA_LIBRARY_UNITY_BATCH_SIZE 48 CACHE STRING "Library files per unity batch")

# kova_library_build(<library>): the library compiles with the libraries' set, in the
# libraries' batches.
function(kova_library_build name)
  if(name STREQUAL "kova_core")
    target_precompile_headers(kova_core PRIVATE ${kova_library_pch})
  else()
    target_precompile_headers(${name} REUSE_FROM kova_core)
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${KOVA_LIBRARY_UNITY_BATCH_SIZE})
endfunction()

# kova_test_headers_host(<target>): <target> compiles the tests' set.
function(kova_test_headers_host name)
  kova_test_code(${name})
  target_precompile_headers(${name} PRIVATE ${kova_test_pch})
  set_property(GLOBAL PROPERTY kova_test_pch_host ${name})
endfunction()

# Test files are many and short; beside the headers they share most of their template
# instances, so a test binary compiles in batches as large as a library's (unit_measure
# and unit_power_plan: 86 s of compile CPU against 105 s in batches of 16). Table rows,
# helpers and constants that another file of the batch also defines are named after
# what their file tests (`ClassificationCase`, `HotThreadStory`).
set(KOVA_TEST_UNITY_BATCH_SIZE 48 CACHE STRING "Test files per unity batch")

# kova_test_binary_build(<binary>): the test binary reuses the tests' set.
function(kova_test_binary_build name)
  kova_test_code(${name})
  get_property(host GLOBAL PROPERTY kova_test_pch_host)
  target_precompile_headers(${name} REUSE_FROM ${host})
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE ${KOVA_TEST_UNITY_BATCH_SIZE})
endfunction()
