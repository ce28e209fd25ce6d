# Warnings for our own targets, and a helper for the test executables.

# The warnings our targets are built with. They are errors only where the build asks for it
# (CMAKE_COMPILE_WARNING_AS_ERROR, set by the presets the tests use), so that a user's
# compiler or flags with a new warning still build.
function(quorvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# quorvel_test(NAME SOURCES a.cc b.cc LIBS x y): one GoogleTest executable, its tests
# registered with CTest one by one.
function(quorvel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  quorvel_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
