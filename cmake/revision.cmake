# Writes OUT, a header with QUORVEL_REVISION: REVISION when given, else the revision of the git
# checkout SOURCE (git describe --always --dirty), else "unknown" (a source tree without git).
# The file is rewritten only when the revision changed, so that a build recompiles only then.
#
#   cmake -DSOURCE=DIR -DOUT=FILE [-DREVISION=TEXT] -P revision.cmake
if(NOT REVISION)
  find_program(GIT git)
  if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE} describe --always --dirty --abbrev=12
                    OUTPUT_VARIABLE REVISION OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
      set(REVISION "")
    endif()
  endif()
endif()
if(NOT REVISION MATCHES "^[A-Za-z0-9._+~-]+$")
  set(REVISION unknown)
endif()
set(text "// Made by cmake/revision.cmake: the source revision of this build.\n#pragma once\n#define QUORVEL_REVISION \"${REVISION}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
