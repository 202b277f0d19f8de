# How every test of the tree is registered with CTest.
#
# A test program's tests are listed by the program itself when ctest starts.
# On a loaded machine that listing, like anything else, may take many times
# its usual second: it is not a test's verdict, and CMake's own default limit
# of five seconds would drop a whole program's tests for the machine's sake.
# So the one time limit, on a listing as on every test, is the one that
# catches a hang.
include(GoogleTest)

if(NOT DEFINED TAL_TEST_HANG_SECONDS)
  set(TAL_TEST_HANG_SECONDS 600)
endif()

# tal_discover_tests(<target> [gtest_discover_tests options...]) — registers
# every test that the GoogleTest program <target> lists.
function(tal_discover_tests target)
  tal_test_code(${target})
  gtest_discover_tests(${target} ${ARGN}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${TAL_TEST_HANG_SECONDS}
    PROPERTIES TIMEOUT ${TAL_TEST_HANG_SECONDS})
endfunction()

# tal_add_test(NAME <name> COMMAND <command...> [add_test options...]) — one
# test by name, as add_test makes it.
function(tal_add_test)
  cmake_parse_arguments(T "" "NAME" "" ${ARGN})
  add_test(${ARGN})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${TAL_TEST_HANG_SECONDS})
endfunction()

# tal_test_code(<target>) — in the sanitizer trees, the test files of <target>
# (its *_test.cpp) build at -O0. They are half of such a tree's compile time
# at -O1 and compile in about half that at -O0, where the sanitizers check
# them as fully; the code they test, and the harnesses that drive it, keep
# the -O1 that the long tests need.
function(tal_test_code target)
  if(NOT (TAL_SANITIZE OR TAL_TSAN))
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "_test\\.cpp$")
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target}
    APPEND PROPERTY COMPILE_OPTIONS $<$<CONFIG:Debug>:-O0>)
endfunction()
