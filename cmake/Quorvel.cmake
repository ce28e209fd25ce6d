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

# quorvel_man_page(TARGET DESCRIPTION INCLUDE): the man page TARGET(1), made by help2man from
# the program's --help and --version and the sections of the help2man file INCLUDE, built with
# the program and installed.
function(quorvel_man_page target description include)
  if(NOT QUORVEL_MAN_PAGES)
    return()
  endif()
  find_program(HELP2MAN help2man REQUIRED)
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --section=1 --name=${description} --include=${include}
            --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} ${include}
    COMMENT "Man page ${target}(1)"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
