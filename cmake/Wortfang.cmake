# Helpers shared by every folder's CMakeLists.txt.

function(wortfang_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# wortfang_add_library(NAME [SOURCES ...] [DEPS public...] [PRIVATE_DEPS ...])
# Without SOURCES every .cpp of the calling folder is taken.
function(wortfang_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  wortfang_warnings(${name})
endfunction()

# wortfang_add_test(NAME SOURCES ... LIBS ... [LABELS unit|desktop|audio|engine] [QT] [TIMEOUT s])
# Each test case becomes its own ctest entry (discovered when ctest runs).
# QT: the test gets a main that creates a QApplication (offscreen for the unit label).
function(wortfang_add_test name)
  cmake_parse_arguments(A "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # The sanitizers slow the program (and a model load) several times over.
  if(WORTFANG_TSAN OR WORTFANG_ASAN)
    math(EXPR A_TIMEOUT "${A_TIMEOUT} * 5")
  endif()
  add_executable(${name} ${A_SOURCES})
  if(A_QT)
    target_link_libraries(${name} PRIVATE wortfang_test_qt_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} wortfang_test_support GTest::gtest GTest::gmock)
  wortfang_warnings(${name})
  # Unit tests never need a display; only one variable fits through gtest_discover_tests here.
  set(env "WORTFANG_TEST=1")
  if("unit" IN_LIST A_LABELS)
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
