# The libraries of the Windows build (cmake/toolchain-mingw-w64.cmake), cross-built ones found in
# WORTFANG_CROSS_PREFIXES. The floors, the seams and their tests need googletest and PortAudio.
find_package(Threads REQUIRED)

# A header-only library from a folder that holds nothing but its headers: the host's /usr/include
# must never reach the cross compiler. The link is <build>/cross-include/<name>-only/<subdir>.
function(wortfang_header_only target name include subdir)
  set(only ${PROJECT_BINARY_DIR}/cross-include/${name}-only)
  file(MAKE_DIRECTORY ${only})
  file(CREATE_LINK ${include} ${only}/${subdir} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} SYSTEM INTERFACE ${only})
  if(ARGN)
    target_compile_definitions(${target} INTERFACE ${ARGN})
  endif()
endfunction()

set(WORTFANG_FMT_INCLUDE /usr/include/fmt CACHE PATH "Folder with fmt's headers (Debian's libfmt-dev)")
wortfang_header_only(fmt::fmt fmt ${WORTFANG_FMT_INCLUDE} fmt FMT_HEADER_ONLY=1)

# toml++: Debian's package is built as a shared library; its headers are the whole library when
# TOML_HEADER_ONLY is set. The target keeps the name the Linux build uses.
set(WORTFANG_TOMLPP_INCLUDE /usr/include/toml++ CACHE PATH "Folder with toml++'s headers (Debian's libtomlplusplus-dev)")
wortfang_header_only(PkgConfig::TOMLPP tomlpp ${WORTFANG_TOMLPP_INCLUDE} toml++ TOML_HEADER_ONLY=1)

if(WORTFANG_TESTS)
  find_package(GTest REQUIRED)
endif()
set(WORTFANG_BENCH OFF)

# PortAudio with WASAPI and MME, cross-built by scripts/lib/cross/portaudio.sh (static).
find_path(WORTFANG_PORTAUDIO_INCLUDE portaudio.h REQUIRED)
find_library(WORTFANG_PORTAUDIO_LIB NAMES libportaudio.a portaudio REQUIRED)
add_library(PortAudio::PortAudio STATIC IMPORTED)
set_target_properties(PortAudio::PortAudio PROPERTIES IMPORTED_LOCATION ${WORTFANG_PORTAUDIO_LIB}
  INTERFACE_INCLUDE_DIRECTORIES ${WORTFANG_PORTAUDIO_INCLUDE}
  INTERFACE_LINK_LIBRARIES "winmm;ole32;uuid;setupapi")
# The name the Linux build knows it by.
add_library(PkgConfig::PORTAUDIO INTERFACE IMPORTED)
target_link_libraries(PkgConfig::PORTAUDIO INTERFACE PortAudio::PortAudio)

# The rest of the whole program: every library the Linux build finds through pkg-config, here from
# the static cross builds of scripts/lib/cross/ under the same target names, and Qt. Each one that is
# not among the prefixes is marked missing, and what needs it is left out (cmake/Wortfang.cmake):
# with only googletest and portaudio the build is the floors and seams with their tests.

# wortfang_cross_library(TARGET HEADER LIBRARY [DEFINES ...] [LINKS ...]): a static library of one
# of the cross prefixes as an imported target, or TARGET marked missing.
function(wortfang_cross_library target header library)
  cmake_parse_arguments(A "" "" "DEFINES;LINKS" ${ARGN})
  string(MAKE_C_IDENTIFIER "WORTFANG_${library}" var)
  find_path(${var}_INCLUDE ${header})
  find_library(${var}_LIB NAMES lib${library}.a)
  wortfang_first_missing(missing_link ${A_LINKS})
  if(NOT ${var}_INCLUDE OR NOT ${var}_LIB)
    wortfang_mark_missing(${target} "lib${library}.a or ${header} not in WORTFANG_CROSS_PREFIXES")
    return()
  elseif(missing_link)
    wortfang_mark_missing(${target} "needs ${missing_link}")
    return()
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${var}_LIB}
    INTERFACE_INCLUDE_DIRECTORIES ${${var}_INCLUDE}
    INTERFACE_COMPILE_DEFINITIONS "${A_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${A_LINKS}")
endfunction()

# zlib is Debian's own mingw build (libz-mingw-w64-dev); the static archive, never the DLL.
find_library(WORTFANG_ZLIB_LIB NAMES libz.a)
if(WORTFANG_ZLIB_LIB)
  add_library(WORTFANG_ZLIB STATIC IMPORTED)
  set_target_properties(WORTFANG_ZLIB PROPERTIES IMPORTED_LOCATION ${WORTFANG_ZLIB_LIB})
else()
  wortfang_mark_missing(WORTFANG_ZLIB "libz.a not found (Debian's libz-mingw-w64-dev)")
endif()
wortfang_cross_library(PkgConfig::PCRE2 pcre2.h pcre2-8 DEFINES PCRE2_STATIC PCRE2_CODE_UNIT_WIDTH=8)
wortfang_cross_library(PkgConfig::SQLITE3 sqlite3.h sqlite3)
wortfang_cross_library(PkgConfig::CURL curl/curl.h curl DEFINES CURL_STATICLIB
  LINKS WORTFANG_ZLIB ws2_32 crypt32 secur32 bcrypt advapi32)
wortfang_cross_library(WORTFANG_BZIP2 bzlib.h bz2)
wortfang_cross_library(PkgConfig::LIBARCHIVE archive.h archive DEFINES LIBARCHIVE_STATIC
  LINKS WORTFANG_BZIP2 WORTFANG_ZLIB bcrypt)
wortfang_cross_library(PkgConfig::FFTW3F fftw3.h fftw3f)

# nlohmann-json header-only like fmt and toml++ above.
set(WORTFANG_NLOHMANN_INCLUDE /usr/include/nlohmann CACHE PATH "Folder with nlohmann-json's headers (Debian's nlohmann-json3-dev)")
wortfang_header_only(nlohmann_json::nlohmann_json nlohmann ${WORTFANG_NLOHMANN_INCLUDE} nlohmann)

# Qt 6 cross-built (scripts/lib/cross/qt.sh), its prefix among WORTFANG_CROSS_PREFIXES; the build
# tools (moc, uic, rcc) of the same version come from the host.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt for the build tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake packages of the host Qt")
find_package(Qt6 QUIET COMPONENTS Core Gui Widgets)
if(NOT Qt6Widgets_FOUND)
  foreach(qt Qt6::Core Qt6::Gui Qt6::Widgets)
    wortfang_mark_missing(${qt} "no cross-built Qt 6 in WORTFANG_CROSS_PREFIXES")
  endforeach()
endif()
