# Checks of the manual page, run by ctest as `cmake -D... -P manual_page.cmake`:
#   CHECK=render  MANUAL=<roff file>: groff formats it without a single warning (-ww), as
#                 `man -l` and lintian would show it;
#   CHECK=options MANUAL=<roff file> PROGRAM=<qelvanto>: every option that `qelvanto --help`
#                 lists is described in the manual.
cmake_minimum_required(VERSION 3.25)

if(CHECK STREQUAL "render")
  find_program(GROFF groff REQUIRED)
  # -k passes the UTF-8 text through preconv, as man does.
  execute_process(COMMAND "${GROFF}" -man -k -Tutf8 -ww -z "${MANUAL}"
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff on ${MANUAL} (status ${status}):\n${warnings}")
  endif()
elseif(CHECK STREQUAL "options")
  # The options that the manual describes: the heading lines of its tagged paragraphs,
  # a line ".TP", then one such as '.BI \-\-min " N"' or '.BR \-h ", " \-\-help'.
  file(READ "${MANUAL}" manual)
  string(REGEX MATCHALL "\n\\.TP\n[^\n]*" headings "${manual}")
  string(REPLACE "\\-" "-" headings "${headings}")
  string(REGEX MATCHALL "[ \"]--?[A-Za-z][-a-z]*" described "${headings}")
  list(TRANSFORM described REPLACE "^[ \"]" "")
  # The options as the help names them at the start of its lines: "  --min N", "  -h, --help".
  execute_process(COMMAND "${PROGRAM}" --help RESULT_VARIABLE status OUTPUT_VARIABLE help)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} --help failed with ${status}")
  endif()
  string(REGEX MATCHALL "\n  (-[A-Za-z], )?--[a-z][-a-z]*" entries "${help}")
  string(REGEX MATCHALL "-?-[A-Za-z][-a-z]*" listed "${entries}")
  if(NOT listed)
    message(FATAL_ERROR "no option found in the help of ${PROGRAM}:\n${help}")
  endif()
  set(missing "")
  foreach(name IN LISTS listed)
    if(NOT name IN_LIST described)
      list(APPEND missing "${name}")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "the manual ${MANUAL} has no entry for: ${missing}")
  endif()
else()
  message(FATAL_ERROR "CHECK must be render or options")
endif()
