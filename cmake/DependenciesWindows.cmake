# The libraries of the Windows build (cmake/toolchain-mingw-w64.cmake): only what the floors, the
# seams and their tests use. Cross-built libraries are found in WORTFANG_CROSS_PREFIXES.
find_package(Threads REQUIRED)

# fmt header-only, from a folder that holds nothing but fmt's headers: the host's /usr/include must
# never reach the cross compiler.
set(WORTFANG_FMT_INCLUDE /usr/include/fmt CACHE PATH "Folder with fmt's headers (Debian's libfmt-dev)")
set(fmt_only ${PROJECT_BINARY_DIR}/cross-include/fmt-only)
file(MAKE_DIRECTORY ${fmt_only})
file(CREATE_LINK ${WORTFANG_FMT_INCLUDE} ${fmt_only}/fmt SYMBOLIC)
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${fmt_only})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)

# toml++ header-only the same way (Debian's package is built as a shared library; its headers are
# the whole library when TOML_HEADER_ONLY is set). The target keeps the name the Linux build uses.
set(WORTFANG_TOMLPP_INCLUDE /usr/include/toml++ CACHE PATH "Folder with toml++'s headers (Debian's libtomlplusplus-dev)")
set(tomlpp_only ${PROJECT_BINARY_DIR}/cross-include/tomlpp-only)
file(MAKE_DIRECTORY ${tomlpp_only})
file(CREATE_LINK ${WORTFANG_TOMLPP_INCLUDE} ${tomlpp_only}/toml++ SYMBOLIC)
add_library(PkgConfig::TOMLPP INTERFACE IMPORTED)
target_include_directories(PkgConfig::TOMLPP SYSTEM INTERFACE ${tomlpp_only})
target_compile_definitions(PkgConfig::TOMLPP INTERFACE TOML_HEADER_ONLY=1)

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
