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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# quorvel_man_page(TARGET DESCRIPTION INCLUDE [COMPONENT C]): the man page TARGET(1), made by
# help2man from the program's --help and --version and the sections of the help2man file
# INCLUDE, built with the program and installed gzipped (into the install component C, else
# the directory's default).
function(quorvel_man_page target description include)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  if(ARG_COMPONENT)
    set(component COMPONENT ${ARG_COMPONENT})
  endif()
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
  # Installed compressed, as Debian wants them: gzip -n keeps name and time out, so that the
  # same page gives the same bytes.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND sh -c "gzip -n -9 -c \"$1\" >\"$1.gz\"" sh ${page}
    DEPENDS ${page}
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 ${component})
endfunction()

# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all: fortified
# functions, stack protector, format checks, read-only relocations, immediate binding), in
# every build that optimises, since the packages are made from such a build. The optimisation
# and the debug information stay the build type's; a Debug build (the sanitizers') goes without,
# as fortified functions need optimisation.
option(QUORVEL_DPKG_BUILDFLAGS "Build with the hardening flags of dpkg-buildflags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(QUORVEL_DPKG_BUILDFLAGS AND DPKG_BUILDFLAGS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-ffile-prefix-map=")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${flags})
    else()
      add_compile_options(${flags})
    endif()
  endforeach()
endif()

# quorvel_revision: links the header quorvel_revision.h in, whose QUORVEL_REVISION is the
# source's git revision (or QUORVEL_REVISION given to CMake, for a build from a source archive),
# checked at every build.
set(QUORVEL_REVISION "" CACHE STRING "The source revision the programs name (empty: from git)")
set(quorvel_revision_header ${CMAKE_BINARY_DIR}/generated/quorvel_revision.h)
add_custom_target(quorvel_revision_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DOUT=${quorvel_revision_header}
          -DREVISION=${QUORVEL_REVISION} -P ${PROJECT_SOURCE_DIR}/cmake/revision.cmake
  BYPRODUCTS ${quorvel_revision_header}
  COMMENT "Source revision"
  VERBATIM)
add_library(quorvel_revision INTERFACE)
target_include_directories(quorvel_revision INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(quorvel_revision quorvel_revision_header)
