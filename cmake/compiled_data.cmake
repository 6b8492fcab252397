# Checked-in data compiled into the executable, the same on every build:
# kova_compiled_data_sources lists the generated sources, kova_frontend_files the
# front-end files the embedded table is made from.
file(GLOB_RECURSE kova_frontend_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/*)
# The checked-in power setting catalogue is compiled in as one string literal per
# line; file(READ) drops carriage returns, so every line ends in CRLF again here.
file(READ ${CMAKE_SOURCE_DIR}/src/power_plan/setting_identities.json kova_identities)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/power_plan/setting_identities.json)
string(REPLACE "\\" "\\\\" kova_identities "${kova_identities}")
string(REPLACE "\"" "\\\"" kova_identities "${kova_identities}")
string(REPLACE "\n" "\\r\\n\"\n      \"" kova_identities "${kova_identities}")
set(KOVA_SETTING_IDENTITIES "\"${kova_identities}\"")
configure_file(${CMAKE_SOURCE_DIR}/src/power_plan/setting_identities.cpp.in
               ${CMAKE_BINARY_DIR}/generated/setting_identities.cpp @ONLY)
# The default game icon is a checked-in PNG, compiled in as a byte array.
file(READ ${CMAKE_SOURCE_DIR}/assets/default_game_icon.png kova_icon_hex HEX)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/default_game_icon.png)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," KOVA_DEFAULT_GAME_ICON "${kova_icon_hex}")
configure_file(${CMAKE_SOURCE_DIR}/src/games/icons/default_game_icon.cpp.in
               ${CMAKE_BINARY_DIR}/generated/default_game_icon.cpp @ONLY)
set(kova_compiled_data_sources ${CMAKE_BINARY_DIR}/generated/setting_identities.cpp
    ${CMAKE_BINARY_DIR}/generated/default_game_icon.cpp)
# The lower-case mapping (src/core/unicode_lower.h) is generated at build time from
# Unicode's own data, the files of Debian's unicode-data package (scripts/setup
# installs it); the script runs on the build machine in both builds.
set(KOVA_UNICODE_DATA /usr/share/unicode CACHE PATH "The folder holding UnicodeData.txt and SpecialCasing.txt")
foreach(file UnicodeData.txt SpecialCasing.txt)
  if(NOT EXISTS ${KOVA_UNICODE_DATA}/${file})
    message(FATAL_ERROR "${KOVA_UNICODE_DATA}/${file} is missing (Debian's unicode-data package; scripts/setup installs it)")
  endif()
endforeach()
set(kova_unicode_lower_table ${CMAKE_BINARY_DIR}/generated/unicode_lower_table.cpp)
add_custom_command(
  OUTPUT ${kova_unicode_lower_table}
  COMMAND ${CMAKE_COMMAND} -DDATA=${KOVA_UNICODE_DATA} -DOUT=${kova_unicode_lower_table}
          -P ${CMAKE_SOURCE_DIR}/cmake/unicode_lower_table.cmake
  DEPENDS ${KOVA_UNICODE_DATA}/UnicodeData.txt ${KOVA_UNICODE_DATA}/SpecialCasing.txt
          ${CMAKE_SOURCE_DIR}/cmake/unicode_lower_table.cmake
  COMMENT "Generating the lower-case mapping from the Unicode data")
