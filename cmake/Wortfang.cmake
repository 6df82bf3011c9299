# Helpers shared by every folder's CMakeLists.txt.

function(wortfang_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# What a build holds follows from the libraries its configure finds. A library that is looked for
# but not found (on Windows: not among WORTFANG_CROSS_PREFIXES) is marked missing; every library,
# program and test of ours that links it is then left out, and marked missing in turn, with the
# reason in the configure's output. On Linux every library is required, so nothing is left out.

# wortfang_mark_missing(TARGET REASON)
function(wortfang_mark_missing target reason)
  set_property(GLOBAL APPEND PROPERTY WORTFANG_MISSING ${target})
  set_property(GLOBAL PROPERTY "WORTFANG_MISSING_REASON_${target}" "${reason}")
endfunction()

# wortfang_first_missing(VAR TARGET...): VAR is the first TARGET that is marked missing, else empty.
function(wortfang_first_missing var)
  get_property(missing GLOBAL PROPERTY WORTFANG_MISSING)
  set(${var} "" PARENT_SCOPE)
  foreach(t ${ARGN})
    if(t IN_LIST missing)
      set(${var} ${t} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# wortfang_leave_out(VAR TARGET DEPS...): VAR is true when one of DEPS is missing; TARGET is then
# marked missing and the configure says why.
function(wortfang_leave_out var target)
  wortfang_first_missing(dep ${ARGN})
  if(dep)
    get_property(why GLOBAL PROPERTY "WORTFANG_MISSING_REASON_${dep}")
    wortfang_mark_missing(${target} "needs ${dep}")
    message(STATUS "Left out ${target}: needs ${dep} (${why})")
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# wortfang_add_library(NAME [SOURCES ...] [DEPS public...] [PRIVATE_DEPS ...])
# Without SOURCES every .cpp of the calling folder is taken. Left out when a dependency is missing.
function(wortfang_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  wortfang_leave_out(out ${name} ${A_DEPS} ${A_PRIVATE_DEPS})
  if(out)
    return()
  endif()
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  wortfang_warnings(${name})
endfunction()

# wortfang_add_program(NAME SOURCES ... LIBS ...): one of our programs, left out when a library is
# missing.
function(wortfang_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  wortfang_leave_out(out ${name} ${A_LIBS})
  if(out)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  wortfang_warnings(${name})
endfunction()

# The system a test runs on, as PLATFORMS names it.
if(WIN32)
  set(WORTFANG_PLATFORM windows)
else()
  set(WORTFANG_PLATFORM linux)
endif()

# wortfang_test_wanted(VAR NAME PLATFORMS LIBS...): VAR is true when the test or helper NAME is for
# this system (PLATFORMS, a list; empty means linux) and every library it links is found; else NAME
# is marked missing.
function(wortfang_test_wanted var name platforms)
  set(${var} FALSE PARENT_SCOPE)
  if(NOT platforms)
    set(platforms linux)
  endif()
  if(NOT WORTFANG_PLATFORM IN_LIST platforms)
    wortfang_mark_missing(${name} "not built for ${WORTFANG_PLATFORM}")
    return()
  endif()
  wortfang_leave_out(out ${name} ${ARGN})
  if(NOT out)
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# wortfang_add_test(NAME [SOURCES ... LIBS ... [QT]] [COMMAND ...]
#                   [LABELS unit|desktop|audio|engine|package] [PLATFORMS linux windows]
#                   [TIMEOUT s] [DEPENDS targets...] [DEFINES ...] [INCLUDES dirs...])
# The one way a test is registered, in the folder of what it tests (tests/<folder>/).
# TIMEOUT: 120 s unless given, 300 s under wine.
# SOURCES: a googletest program NAME built from them and LIBS. On Linux each test case becomes its own
#   ctest entry (discovered when ctest runs); on Windows the program is one entry, run through wine.
# QT: the program gets a main that creates a QApplication (offscreen for the unit label).
# COMMAND: the ctest entry runs this instead (a script, given $<TARGET_FILE:NAME> when there is a
#   program); it is one entry, and exit code 77 means skipped.
# PLATFORMS: the systems it is built and run on (default linux). Every test carries its system as a
#   label as well: "linux", or "windows" for those run under wine.
# DEPENDS: targets built before the test runs; DEFINES, INCLUDES: for the program's compilation.
#   Pass them here: a test left out has no target that later calls could name.
# A test is left out when a library it links is missing (see wortfang_mark_missing).
function(wortfang_add_test name)
  cmake_parse_arguments(A "QT" "TIMEOUT" "SOURCES;LIBS;LABELS;PLATFORMS;COMMAND;DEPENDS;DEFINES;INCLUDES" ${ARGN})
  set(libs ${A_LIBS})
  if(A_QT)
    list(APPEND libs wortfang_test_qt_main)
  endif()
  wortfang_test_wanted(wanted ${name} "${A_PLATFORMS}" ${libs})
  if(NOT wanted)
    return()
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  # What scripts/test runs under wine; on Linux the label comes from tests/CMakeLists.txt.
  if(WIN32)
    list(APPEND A_LABELS windows)
  endif()
  # Programs start several times slower under wine.
  if(NOT A_TIMEOUT AND WIN32)
    set(A_TIMEOUT 300)
  elseif(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The sanitizers slow the program (and a model load) several times over.
  if(WORTFANG_TSAN OR WORTFANG_ASAN)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 5")
  endif()
  if(A_SOURCES)
    add_executable(${name} ${A_SOURCES})
    if(A_QT)
      target_link_libraries(${name} PRIVATE wortfang_test_qt_main)
    else()
      target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_link_libraries(${name} PRIVATE ${A_LIBS} wortfang_test_support GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
    target_include_directories(${name} PRIVATE ${A_INCLUDES})
    wortfang_warnings(${name})
  endif()
  if(A_DEPENDS)
    if(NOT A_SOURCES)
      add_custom_target(${name} ALL)
    endif()
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  # Unit tests never need a display; only one variable fits through gtest_discover_tests here.
  set(env "WORTFANG_TEST=1")
  if("unit" IN_LIST A_LABELS AND NOT WIN32)
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(A_COMMAND OR WIN32)
    if(NOT A_COMMAND)
      set(A_COMMAND ${name} --gtest_color=no)
    endif()
    add_test(NAME ${name} COMMAND ${A_COMMAND})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}"
      SKIP_RETURN_CODE 77)
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 30
      PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
  endif()
endfunction()

# wortfang_add_test_helper(NAME [STATIC] SOURCES ... LIBS ... [PLATFORMS linux windows] [DEFINES ...])
# A program the tests start, or with STATIC a library several tests link; built like a test (same
# PLATFORMS, left out when a library is missing).
function(wortfang_add_test_helper name)
  cmake_parse_arguments(A "STATIC" "" "SOURCES;LIBS;PLATFORMS;DEFINES" ${ARGN})
  wortfang_test_wanted(wanted ${name} "${A_PLATFORMS}" ${A_LIBS})
  if(NOT wanted)
    return()
  endif()
  if(A_STATIC)
    add_library(${name} STATIC ${A_SOURCES})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  else()
    add_executable(${name} ${A_SOURCES})
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  wortfang_warnings(${name})
endfunction()
