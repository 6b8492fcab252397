# The Windows executables' resources (mingw-w64's windres): kova.exe's manifest,
# application icon and version record, and the platform check's manifest. The
# product name, identifier and version come from the application context
# (src/config/app_context.h), so the resources cannot drift from what the program
# says of itself.
enable_language(RC)

file(READ ${CMAKE_SOURCE_DIR}/src/config/app_context.h kova_app_context_text)
function(kova_context_text var name)
  if(NOT kova_app_context_text MATCHES "${name} = \"([^\"]+)\"")
    message(FATAL_ERROR "src/config/app_context.h has no ${name}")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
kova_context_text(KOVA_PRODUCT_NAME kProductName)
kova_context_text(KOVA_APP_IDENTIFIER kAppIdentifier)
kova_context_text(KOVA_VERSION kAppVersion)
if(NOT KOVA_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the application version ${KOVA_VERSION} is not MAJOR.MINOR.PATCH")
endif()
set(KOVA_VERSION_QUAD "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(KOVA_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(KOVA_BINARY_NAME kova)

set(kova_resource_dir ${CMAKE_BINARY_DIR}/resources)
set(KOVA_MANIFEST ${kova_resource_dir}/kova.manifest)
set(KOVA_PLATFORM_CHECK_MANIFEST ${kova_resource_dir}/platform_check.manifest)
set(KOVA_ICON ${kova_resource_dir}/kova.ico)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/kova.manifest.in ${KOVA_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/platform_check.manifest.in ${KOVA_PLATFORM_CHECK_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/kova.rc.in ${kova_resource_dir}/kova.rc @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/platform_check.rc.in ${kova_resource_dir}/platform_check.rc @ONLY)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(kova_app_icon_png ${CMAKE_SOURCE_DIR}/frontend/assets/app-icon.png)
add_custom_command(
  OUTPUT ${KOVA_ICON}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/app_icon.py ${kova_app_icon_png} ${KOVA_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/app_icon.py ${kova_app_icon_png}
  COMMENT "Building the application icon")
set_source_files_properties(${kova_resource_dir}/kova.rc PROPERTIES OBJECT_DEPENDS "${KOVA_ICON};${KOVA_MANIFEST}")
set_source_files_properties(${kova_resource_dir}/platform_check.rc PROPERTIES OBJECT_DEPENDS "${KOVA_PLATFORM_CHECK_MANIFEST}")
set(KOVA_RESOURCES ${kova_resource_dir}/kova.rc ${KOVA_ICON})
set(KOVA_PLATFORM_CHECK_RESOURCES ${kova_resource_dir}/platform_check.rc)
