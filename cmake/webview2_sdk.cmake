# The WebView2 SDK of the Windows build, as scripts/setup-webview2-sdk placed it: the
# headers for the web view host (src/platform/win32/shell only) and the loader DLL
# that ships beside kova.exe. The version is the one that script pins.
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/setup-webview2-sdk kova_webview2_pin REGEX "^version=")
string(REGEX REPLACE "^version=" "" KOVA_WEBVIEW2_VERSION "${kova_webview2_pin}")
set(KOVA_WEBVIEW2_SDK ${CMAKE_SOURCE_DIR}/build/webview2-sdk/${KOVA_WEBVIEW2_VERSION}
    CACHE PATH "The unpacked build/native folder of the WebView2 SDK package")
if(NOT EXISTS ${KOVA_WEBVIEW2_SDK}/include/WebView2.h OR NOT EXISTS ${KOVA_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
  message(FATAL_ERROR "The WebView2 SDK ${KOVA_WEBVIEW2_VERSION} is not in ${KOVA_WEBVIEW2_SDK}: run scripts/setup")
endif()
# The SDK's header names the Windows SDK's "EventToken.h"; mingw-w64 spells it in lower case.
file(WRITE ${CMAKE_BINARY_DIR}/webview2-compat/EventToken.h "#include <eventtoken.h>\n")
set(KOVA_WEBVIEW2_INCLUDE ${KOVA_WEBVIEW2_SDK}/include ${CMAKE_BINARY_DIR}/webview2-compat)
set(KOVA_WEBVIEW2_LOADER ${KOVA_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
