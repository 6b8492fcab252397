# The Windows build: kova.exe for x86-64 Windows, cross-built with mingw-w64
# (cmake/mingw-w64.cmake) by scripts/build-windows. The platform layer is the Win32
# backend (src/platform/win32); the simulated machine, its tools and the Linux test
# suites are not part of it. The libraries Debian has only for Linux are cross-built
# from its sources (cmake/windows_libraries.cmake); Windows' own WinHTTP, BCrypt and
# WIC take the place of libcurl, the hash and libpng; Boost.Asio/Beast header-only
# over ws2_32/mswsock; no SQLite.
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# Windows 10 and later, wide-character APIs, no min/max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# This C++ library has no futex on Windows: its atomic wait looks at the value, then
# sleeps on a condition without looking again under its lock, so a wake-up between the
# two is lost and the waiter sleeps for good. std::binary_semaphore is built on it, and
# std::stop_callback's destructor waits on one when its callback runs on another
# thread. The library's POSIX semaphores (winpthreads, a Windows semaphore underneath)
# take its place; nothing of ours waits on an atomic (windows_no_atomic_wait checks).
add_compile_definitions($<$<COMPILE_LANGUAGE:CXX>:_GLIBCXX_USE_POSIX_SEMAPHORE=1>)
# No DLL beside the executable but Windows' own: the C++ and GCC run-time libraries
# and the thread library are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# The executables carry no symbol tables (a Release build has no debug information).
add_link_options(-s)

# The front end is embedded by a tool of the build machine (scripts/build-windows builds it).
set(KOVA_HOST_EMBED_ASSETS "" CACHE FILEPATH "kova_embed_assets built for the build machine")
if(NOT KOVA_HOST_EMBED_ASSETS)
  message(FATAL_ERROR "The Windows build needs KOVA_HOST_EMBED_ASSETS (scripts/build-windows sets it)")
endif()

# Sources of a folder: kova_windows_sources(<var> <folder> [RECURSE] [EXCLUDE <regex>...])
function(kova_windows_sources var folder)
  cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  endif()
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# The Boost headers of the build machine, and only those: /usr/include as a whole
# would bring glibc's headers in.
set(kova_boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${kova_boost_include})
file(CREATE_LINK /usr/include/boost ${kova_boost_include}/boost SYMBOLIC)

include(${CMAKE_SOURCE_DIR}/cmake/compiled_data.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/windows_libraries.cmake)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
  COMMAND ${KOVA_HOST_EMBED_ASSETS} ${CMAKE_SOURCE_DIR}/frontend ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp
  DEPENDS ${KOVA_HOST_EMBED_ASSETS} ${kova_frontend_files}
  COMMENT "Embedding the front end")

# Every library is compiled in unity batches: the standard library and our headers are
# parsed once per batch, and a template both files use is compiled once, which is most
# of a file's cost. Files of one library must not define the same internal name.
set(CMAKE_UNITY_BUILD ON)
set(KOVA_WINDOWS_UNITY_BATCH_SIZE 64 CACHE STRING "Files per unity batch of the Windows build")
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KOVA_WINDOWS_UNITY_BATCH_SIZE})

kova_windows_sources(core_sources src/core)
add_library(kova_core STATIC ${core_sources} ${kova_unicode_lower_table})
target_include_directories(kova_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
# The platform layer: the portable interfaces' helpers and the Win32 backend (its
# SHA-256 goes to the storage library, its shell parts to the shell's).
kova_windows_sources(platform_sources src/platform EXCLUDE "/message_table\\.cpp$")
# The DLL search and the load configuration belong to the executables that start
# elevated or from any folder (kova.exe, the platform check), which link them in.
kova_windows_sources(win32_sources src/platform/win32 RECURSE EXCLUDE "/win32/shell/" "/bcrypt_sha256\\.cpp$"
                     "/dll_search\\.cpp$")
add_library(kova_platform_win32 STATIC ${platform_sources} ${win32_sources}
            ${CMAKE_SOURCE_DIR}/src/platform/posix/task_pool.cpp)
target_include_directories(kova_platform_win32 PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kova_platform_win32 PUBLIC kova_core advapi32 bcrypt ole32 shell32 uuid)
# The system areas of the Win32 backend.
target_link_libraries(kova_platform_win32 PUBLIC cfgmgr32 pdh wintrust)
# DPAPI for the account's saved credentials and pending session release.
target_link_libraries(kova_platform_win32 PUBLIC crypt32)

# One static library per subsystem folder, as in the Linux build.
set(kova_windows_excluded "/src/storage/sha256_sodium\\.cpp$" "/src/games/icons/png_image\\.cpp$")
set(kova_system_libraries kova_platform_win32)
# kova_windows_library(<name> <folder> [EXCLUDE <regex>] [SOURCES ...]): the folder's
# sources, sub-folders included.
function(kova_windows_library name folder)
  cmake_parse_arguments(ARG "" "EXCLUDE" "SOURCES" ${ARGN})
  kova_windows_sources(sources ${folder} RECURSE EXCLUDE ${kova_windows_excluded} ${ARG_EXCLUDE})
  add_library(${name} STATIC ${sources} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC kova_platform_win32)
  set(kova_system_libraries ${kova_system_libraries} ${name} PARENT_SCOPE)
endfunction()
kova_windows_library(kova_json src/json)
kova_windows_library(kova_storage src/storage SOURCES ${CMAKE_SOURCE_DIR}/src/platform/win32/bcrypt_sha256.cpp)
kova_windows_library(kova_config src/config SOURCES ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
target_link_libraries(kova_config PRIVATE kova_lib_brotli)
kova_windows_library(kova_tweaks src/tweaks)
kova_windows_library(kova_measure src/measure)
kova_windows_library(kova_msi src/msi)
kova_windows_library(kova_power_plan src/power_plan SOURCES ${CMAKE_BINARY_DIR}/generated/setting_identities.cpp)
kova_windows_library(kova_sidecar_pipe src/games/sidecar)
kova_windows_library(kova_games src/games EXCLUDE "/src/games/sidecar/" SOURCES ${CMAKE_BINARY_DIR}/generated/default_game_icon.cpp)
kova_windows_library(kova_tuning src/tuning)
# The account client, sessions and their release (the account command reaches them).
kova_windows_library(kova_account src/account)
# The updaters: minisign over libsodium, packages read with libzip, the installer's
# CRC checked again with zlib.
kova_windows_library(kova_update src/update)
target_link_libraries(kova_update PUBLIC kova_lib_sodium kova_lib_zip kova_lib_zlib)
# The audio engine (audio-engine/src), its worker programs carried as text.
kova_windows_sources(audio_engine_sources audio-engine/src RECURSE)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/generated/semantic_worker_programs.cpp
  COMMAND ${CMAKE_COMMAND} -DWORKERS=${CMAKE_SOURCE_DIR}/audio-engine/workers
          -DOUT=${CMAKE_BINARY_DIR}/generated/semantic_worker_programs.cpp -P ${CMAKE_SOURCE_DIR}/cmake/embed_workers.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/audio-engine/workers/clapsep_worker.py
          ${CMAKE_SOURCE_DIR}/audio-engine/workers/audiosep_worker.py
          ${CMAKE_SOURCE_DIR}/audio-engine/workers/worker_modules.py ${CMAKE_SOURCE_DIR}/cmake/embed_workers.cmake
  COMMENT "Embedding the semantic worker programs")
add_library(kova_audio_engine STATIC ${audio_engine_sources} ${CMAKE_BINARY_DIR}/generated/semantic_worker_programs.cpp)
include(${CMAKE_SOURCE_DIR}/cmake/semantic_pins.cmake)
target_include_directories(kova_audio_engine PUBLIC ${CMAKE_SOURCE_DIR}/audio-engine/src ${CMAKE_SOURCE_DIR}/src
                                                    ${kova_semantic_pins_include})
# The route hands its chains over on Boost.Lockfree's wait-free ring (header-only).
target_include_directories(kova_audio_engine SYSTEM PUBLIC ${kova_boost_include})
target_link_libraries(kova_audio_engine PUBLIC kova_platform_win32 PRIVATE kova_lib_kissfft kova_lib_flac kova_lib_mpg123)
# Its files share internal names across folders: batches of 8, as in the Linux build.
set_target_properties(kova_audio_engine PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
list(APPEND kova_system_libraries kova_audio_engine)
file(GLOB kova_ipc_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ipc/*.cpp)
kova_windows_library(kova_app src/app SOURCES ${kova_ipc_sources})
target_link_libraries(kova_app PUBLIC kova_audio_engine)
# The shell's portable parts; its Linux single instance and signals (shell/linux)
# have Win32 counterparts in src/platform/win32/shell.
kova_windows_sources(shell_sources src/platform/shell)
# The windowed program's entry (wWinMain) belongs to kova.exe alone.
kova_windows_sources(win32_shell_sources src/platform/win32/shell EXCLUDE "/windows_program\\.cpp$")
add_library(kova_platform_shell STATIC ${shell_sources} ${win32_shell_sources})
target_include_directories(kova_platform_shell PUBLIC ${CMAKE_SOURCE_DIR}/src)
include(${CMAKE_SOURCE_DIR}/cmake/webview2_sdk.cmake)
target_include_directories(kova_platform_shell SYSTEM PRIVATE ${KOVA_WEBVIEW2_INCLUDE})
target_include_directories(kova_platform_shell SYSTEM PRIVATE ${kova_boost_include})
target_link_libraries(kova_platform_shell PUBLIC kova_platform_win32 ws2_32 mswsock)
list(APPEND kova_system_libraries kova_platform_shell)

include(${CMAKE_SOURCE_DIR}/cmake/windows_resources.cmake)
# A windowed program (wWinMain): a double-click opens no console; tool modes attach to
# the console they were started from.
# kova_system32_dlls(<target>): its DLLs come from System32 alone, the static imports
# too (the load configuration's DependentLoadFlags, pointed to after the link).
set(kova_dll_search_source ${CMAKE_SOURCE_DIR}/src/platform/win32/dll_search.cpp)
function(kova_system32_dlls target)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/pe_load_config.py $<TARGET_FILE:${target}>)
endfunction()
add_executable(kova WIN32 src/kova_windows_main.cpp src/platform/win32/shell/windows_program.cpp
               ${kova_dll_search_source} ${KOVA_RESOURCES})
kova_system32_dlls(kova)
target_link_options(kova PRIVATE -municode)
# The WebView2 loader ships beside kova.exe, which loads it from its own folder only.
add_custom_command(TARGET kova POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KOVA_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:kova>)
# The libraries call into each other in every direction: the linker goes over them
# as one group.
target_link_libraries(kova PRIVATE -Wl,--start-group ${kova_system_libraries} -Wl,--end-group)

# The governor tick on the Win32 backend, a figure measured against the machine's
# own processes (bench/governor_tick_win32.cpp); built only when asked for.
add_executable(governor_tick_win32 EXCLUDE_FROM_ALL bench/governor_tick_win32.cpp)
target_link_libraries(governor_tick_win32 PRIVATE -Wl,--start-group ${kova_system_libraries} -Wl,--end-group)

# The platform contract on the Win32 backend, run under Wine by CTest: one Wine
# prefix under the build folder, made once by the first test and stopped by the last
# one, so no Wine process outlives the tests.
option(KOVA_WINE_TESTS "Build the Win32 contract tests and run them under Wine" ON)
if(KOVA_WINE_TESTS)
  enable_testing()
  set(kova_gtest_root /usr/src/googletest/googletest)
  add_library(kova_gtest STATIC ${kova_gtest_root}/src/gtest-all.cc)
  target_include_directories(kova_gtest SYSTEM PUBLIC ${kova_gtest_root}/include PRIVATE ${kova_gtest_root})
  # The contract's cases, compiled once for both executables that run them (a batch
  # of them costs about 30 s of CPU).
  file(GLOB kova_contract_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/platform_contract/*_test.cpp)
  add_library(kova_contract_cases OBJECT ${kova_contract_sources} ${CMAKE_SOURCE_DIR}/tests/platform_contract/win32_machine.cpp)
  target_include_directories(kova_contract_cases PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_include_directories(kova_contract_cases SYSTEM PRIVATE ${kova_boost_include})
  target_link_libraries(kova_contract_cases PUBLIC kova_platform_win32 kova_gtest ws2_32 mswsock)
  add_executable(platform_contract ${CMAKE_SOURCE_DIR}/tests/platform_contract/contract_main.cpp)
  target_include_directories(platform_contract PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(platform_contract PRIVATE kova_contract_cases)

  find_program(KOVA_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
  find_program(KOVA_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine REQUIRED)
  set(kova_wine_env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  # Wine's sound driver gets ALSA's null device, so Core Audio has endpoints to open.
  list(APPEND kova_wine_env "ALSA_CONFIG_PATH=${CMAKE_SOURCE_DIR}/tests/wine/null-sound.conf")
  add_test(NAME wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh ${KOVA_WINE64} ${KOVA_WINESERVER}
                                    ${CMAKE_BINARY_DIR}/wine-tests/prefix)
  # Ends what is left of the prefix's processes and waits for its server to go (one
  # that already went is as good).
  add_test(NAME wine_stop COMMAND sh -c "'${KOVA_WINESERVER}' -k 2>/dev/null; '${KOVA_WINESERVER}' -w; true")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${kova_wine_env}" TIMEOUT 300)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${kova_wine_env}")
  # kova_wine_test(<name> <command...>): a test run in the build's Wine prefix.
  function(kova_wine_test name)
    add_test(NAME ${name} COMMAND ${ARGN})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${kova_wine_env}" TIMEOUT 300
                         LABELS wine)
  endfunction()
  kova_wine_test(platform_contract_wine ${CMAKE_SOURCE_DIR}/tests/wine/logged.sh
                 ${CMAKE_BINARY_DIR}/wine-tests/platform_contract.log ${KOVA_WINE64} $<TARGET_FILE:platform_contract>)
  # The same cases as a report for a run on a real PC (tests/platform_check).
  # With the desktop's web view, which only a PC with the WebView2 runtime proves, and
  # kova.exe started as Windows starts it (elevation, a tool mode's console).
  add_executable(kova-platform-check ${CMAKE_SOURCE_DIR}/tests/platform_check/platform_check_main.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform_check/web_view_check_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform_check/desktop_shell_check_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform_check/main_window_check_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform_check/windows_program_check_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/platform_check/desktop_session_check_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/windows_program/session_end_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/windows_program/desktop_windows.cpp
                 ${CMAKE_SOURCE_DIR}/tests/windows_program/impostor_pipe.cpp
                 ${CMAKE_SOURCE_DIR}/tests/windows_program/child_run.cpp ${kova_dll_search_source}
                 ${KOVA_PLATFORM_CHECK_RESOURCES})
  kova_system32_dlls(kova-platform-check)
  # A pdh.dll that marks its load, in a folder of its own (beside the check it would be
  # loaded by Wine, which takes a program's own folder first).
  add_library(kova-pdh-marker SHARED ${CMAKE_SOURCE_DIR}/tests/platform_check/marker_pdh.cpp)
  set_target_properties(kova-pdh-marker PROPERTIES OUTPUT_NAME pdh PREFIX "" UNITY_BUILD OFF
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pdh-marker)
  add_dependencies(kova-platform-check kova-pdh-marker)
  target_include_directories(kova-platform-check PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(kova-platform-check PRIVATE kova_contract_cases kova_platform_shell kova_sidecar_pipe kova_json)
  # The first-size case reads each monitor's own DPI.
  target_link_libraries(kova-platform-check PRIVATE shcore)
  kova_wine_test(platform_check_wine ${CMAKE_SOURCE_DIR}/tests/wine/platform_check.sh ${KOVA_WINE64}
                 $<TARGET_FILE:kova-platform-check> ${CMAKE_BINARY_DIR}/wine-tests/platform_check)
  # The outputs the Linux build gives for the same inputs (tests/parity, the same
  # expected lines): decoding, the analysis, the updaters' checks, the command table.
  # The sound inputs are written by the Linux build only.
  file(GLOB kova_parity_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/parity/*.cpp)
  list(FILTER kova_parity_sources EXCLUDE REGEX "/media_fixtures\\.cpp$")
  add_executable(cross_build_parity ${kova_parity_sources} ${CMAKE_SOURCE_DIR}/tests/platform_contract/win32_machine.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/minisign_signer.cpp ${CMAKE_SOURCE_DIR}/tests/support/raw_zip.cpp
                 ${kova_gtest_root}/src/gtest_main.cc)
  target_include_directories(cross_build_parity PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The source tree as Wine's drive Z: shows it.
  target_compile_definitions(cross_build_parity PRIVATE KOVA_PARITY_FIXTURES="Z:${CMAKE_SOURCE_DIR}/tests/fixtures/parity")
  target_link_libraries(cross_build_parity PRIVATE kova_gtest
                        -Wl,--start-group ${kova_system_libraries} -Wl,--end-group)
  kova_wine_test(cross_build_parity_wine ${CMAKE_SOURCE_DIR}/tests/wine/logged.sh
                 ${CMAKE_BINARY_DIR}/wine-tests/cross_build_parity.log ${KOVA_WINE64} $<TARGET_FILE:cross_build_parity>)
  kova_wine_test(tool_modes_wine ${CMAKE_SOURCE_DIR}/tests/wine/tool_modes.sh ${KOVA_WINE64} $<TARGET_FILE:kova>
                 ${CMAKE_BINARY_DIR}/wine-tests/tool_modes)
  # The browser fallback's browser, played by a program that ends at once.
  add_executable(kova-stand-in-browser ${CMAKE_SOURCE_DIR}/tests/wine/stand_in_browser.cpp)
  kova_wine_test(desktop_wine ${CMAKE_SOURCE_DIR}/tests/wine/desktop.sh ${KOVA_WINE64} $<TARGET_FILE:kova>
                 ${CMAKE_BINARY_DIR}/wine-tests/desktop $<TARGET_FILE:kova-stand-in-browser>)
  kova_wine_test(tampered_loader_wine ${CMAKE_SOURCE_DIR}/tests/wine/tampered_loader.sh ${KOVA_WINE64}
                 $<TARGET_FILE:kova> ${KOVA_WEBVIEW2_LOADER} ${CMAKE_BINARY_DIR}/wine-tests/tampered_loader)
  # kova.exe and the platform check as Windows reads them (resources, headers) and a
  # tool mode's output through its starter's streams.
  file(GLOB kova_windows_program_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/windows_program/*.cpp)
  add_executable(windows_program_tests ${kova_windows_program_tests})
  target_include_directories(windows_program_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Its web-view settings case holds a stand-in for the runtime's settings object.
  target_include_directories(windows_program_tests SYSTEM PRIVATE ${KOVA_WEBVIEW2_INCLUDE})
  target_link_libraries(windows_program_tests PRIVATE kova_gtest version
                        -Wl,--start-group ${kova_system_libraries} -Wl,--end-group)
  kova_wine_test(windows_program_wine ${CMAKE_SOURCE_DIR}/tests/wine/logged.sh
                 ${CMAKE_BINARY_DIR}/wine-tests/windows_program.log ${KOVA_WINE64} $<TARGET_FILE:windows_program_tests>
                 --kova $<TARGET_FILE:kova> --platform-check $<TARGET_FILE:kova-platform-check>)
  # Its cases that need a desktop's windows, in a virtual desktop of Wine's.
  kova_wine_test(desktop_session_wine ${CMAKE_SOURCE_DIR}/tests/wine/desktop_session.sh ${KOVA_WINE64}
                 $<TARGET_FILE:windows_program_tests> ${CMAKE_BINARY_DIR}/wine-tests/desktop_session.log
                 --kova $<TARGET_FILE:kova> --platform-check $<TARGET_FILE:kova-platform-check>)
  # The tests run in two lanes side by side (scripts/test runs CTest with -j): the two
  # runs of the contract's cases change the same machine-wide state (the spooler's start
  # type, the contract's registry key), and every start of kova.exe appends to the
  # start-up log whose lines tool_modes_wine counts. The tool modes go first: their
  # timer scan waits about 20 s on the system's timer, the longest entry.
  set_tests_properties(platform_contract_wine PROPERTIES RESOURCE_LOCK wine_contract)
  # The platform check starts kova.exe too, and holds the desktop's names meanwhile.
  set_tests_properties(platform_check_wine PROPERTIES RESOURCE_LOCK "wine_contract;kova_startup_log")
  set_tests_properties(tool_modes_wine desktop_wine tampered_loader_wine windows_program_wine desktop_session_wine PROPERTIES
                       RESOURCE_LOCK kova_startup_log)
  set_tests_properties(tool_modes_wine PROPERTIES COST 100)
  # No wait of this build can lose its wake-up (the semaphore setting above).
  add_test(NAME windows_no_atomic_wait COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/no_atomic_wait.sh
                                               ${KOVA_MINGW_PREFIX}-nm ${CMAKE_BINARY_DIR})
endif()
