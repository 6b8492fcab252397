# The libraries of kova.exe that Debian has only for Linux, cross-built from Debian's
# source packages by scripts/build-windows-libraries into KOVA_WINDOWS_LIBRARIES
# (static libraries and headers): one imported target each, named as in the Linux
# build's pkg-config modules.
set(KOVA_WINDOWS_LIBRARIES "" CACHE PATH "The cross-built libraries (scripts/build-windows-libraries)")
if(NOT KOVA_WINDOWS_LIBRARIES)
  message(FATAL_ERROR "The Windows build needs KOVA_WINDOWS_LIBRARIES (scripts/build-windows sets it)")
endif()

# kova_windows_library_import(<target> <archive...> [DEFINES ...] [LINKS ...])
function(kova_windows_library_import target)
  cmake_parse_arguments(ARG "" "" "DEFINES;LINKS;INCLUDES" ${ARGN})
  set(archives)
  foreach(archive ${ARG_UNPARSED_ARGUMENTS})
    set(file ${KOVA_WINDOWS_LIBRARIES}/lib/lib${archive}.a)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: run scripts/build-windows-libraries")
    endif()
    list(APPEND archives ${file})
  endforeach()
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${KOVA_WINDOWS_LIBRARIES}/include;${ARG_INCLUDES}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${archives};${ARG_LINKS}")
endfunction()

# FLAC decoding (the static library's declarations without dllimport).
kova_windows_library_import(kova_lib_flac FLAC DEFINES FLAC__NO_DLL)
kova_windows_library_import(kova_lib_mpg123 mpg123 LINKS shlwapi)
# KISS FFT in float, as the Linux build's kissfft-float.
kova_windows_library_import(kova_lib_kissfft kissfft-float DEFINES kiss_fft_scalar=float
                            INCLUDES ${KOVA_WINDOWS_LIBRARIES}/include/kissfft)
kova_windows_library_import(kova_lib_sodium sodium DEFINES SODIUM_STATIC)
# Debian's mingw-w64 zlib (libz-mingw-w64-dev), as its static archive: beside it lies
# the import library of zlib1.dll, a DLL Windows does not have, which find_package(ZLIB)
# would take.
find_library(KOVA_MINGW_ZLIB_ARCHIVE NAMES libz.a REQUIRED NO_CACHE)
find_path(KOVA_MINGW_ZLIB_INCLUDE zlib.h REQUIRED NO_CACHE)
add_library(kova_lib_zlib INTERFACE IMPORTED)
set_target_properties(kova_lib_zlib PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${KOVA_MINGW_ZLIB_INCLUDE}"
                                               INTERFACE_LINK_LIBRARIES "${KOVA_MINGW_ZLIB_ARCHIVE}")
# libzip over that zlib, its crypto on Windows' BCrypt.
kova_windows_library_import(kova_lib_zip zip DEFINES ZIP_STATIC LINKS kova_lib_zlib bcrypt advapi32)
# Only the decoder: the front end is compressed on the build machine.
kova_windows_library_import(kova_lib_brotli brotlidec brotlicommon)
