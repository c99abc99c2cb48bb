# Test helpers. Every test program links the engine, GoogleTest and the
# shared test support (the recording editor and file helpers). They link
# the static engine, so the internal headers' symbols are reachable too.
#
#   ravlo_add_test(NAME SOURCES a.cpp b.cpp [LABELS guest] [LIBS extra])
#
# Tests labelled "guest" need a kernel sequencer (or an RTC, or a
# synthesiser): they run inside the test guest, or directly where the host
# has /dev/snd/seq. A test gets one label: the discovered tests' properties
# cannot carry a list. A concurrency test that needs the guest is labelled
# "guest-stress", which both `-L guest` and `-L stress` select (ctest's
# labels are regular expressions), so the guest runs it and the
# ThreadSanitizer run takes it into the guest.
find_package(GTest REQUIRED)
include(GoogleTest)

set(RAVLO_FIXTURES ${PROJECT_SOURCE_DIR}/tests/fixtures)

function(ravlo_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_LIBS)
    target_link_libraries(${name} PRIVATE ${T_LIBS})
  endif()
  target_link_libraries(${name} PRIVATE ravlo_test_support ravlo GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    RAVLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RAVLO_FIXTURES="${RAVLO_FIXTURES}"
    RAVLO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(_props "")
  if(T_LABELS)
    set(_props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${_props} TIMEOUT 300)
endfunction()
