# Run by CTest when it reads the test list (a TEST_INCLUDE_FILES script that
# qyn_add_test_entries writes): lists the cases of one GoogleTest binary and
# registers one CTest entry per suite, or per case for the suites named in
# QYN_BY_CASE, so that no entry holds minutes of work and each has the time
# limit for itself. The list is kept beside the binary and made again only
# when the binary is newer.
#
# Inputs (set by the including file): QYN_FAMILY, QYN_EXE, QYN_PREFIX,
# QYN_FILTER, QYN_LABELS, QYN_TIMEOUT, QYN_ENV, QYN_LOCKS, QYN_SKIP_RC,
# QYN_BY_CASE, QYN_WORKDIR, QYN_ENTRIES (the file of entries made here),
# QYN_SETTINGS (the including file: when it changes, the entries are made
# again).

function(_qyn_quote out value)
  # A bracket argument needs no escaping, whatever the value holds.
  set(eq "=")
  while(value MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${value}]${eq}]" PARENT_SCOPE)
endfunction()

function(_qyn_entry_lines out name)
  set(cmd "")
  foreach(part IN LISTS QYN_PREFIX ITEMS "${QYN_EXE}" ${ARGN})
    _qyn_quote(q "${part}")
    string(APPEND cmd " ${q}")
  endforeach()
  _qyn_quote(qname "${name}")
  set(props "")
  foreach(pair IN ITEMS "LABELS;QYN_LABELS" "TIMEOUT;QYN_TIMEOUT" "ENVIRONMENT;QYN_ENV"
                        "RESOURCE_LOCK;QYN_LOCKS" "SKIP_RETURN_CODE;QYN_SKIP_RC"
                        "WORKING_DIRECTORY;QYN_WORKDIR")
    list(GET pair 0 prop)
    list(GET pair 1 var)
    if(NOT "${${var}}" STREQUAL "")
      _qyn_quote(v "${${var}}")
      string(APPEND props " ${prop} ${v}")
    endif()
  endforeach()
  set(${out} "add_test(${qname}${cmd})\nset_tests_properties(${qname} PROPERTIES${props})\n"
      PARENT_SCOPE)
endfunction()

function(_qyn_make_entries)
  if(NOT EXISTS "${QYN_EXE}")
    # Not built in this tree (a run that builds one label only): an entry
    # without labels, so that a run by label passes it by and a full run
    # says what is missing.
    _qyn_quote(qname "${QYN_FAMILY}_NOT_BUILT")
    file(WRITE "${QYN_ENTRIES}" "add_test(${qname} ${qname})\n")
    return()
  endif()
  set(filter_arg "")
  if(QYN_FILTER)
    set(filter_arg "--gtest_filter=${QYN_FILTER}")
  endif()
  set(ENV{QT_QPA_PLATFORM} offscreen)
  execute_process(COMMAND "${QYN_EXE}" --gtest_list_tests ${filter_arg}
    WORKING_DIRECTORY "${QYN_WORKDIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 300)
  if(NOT rc EQUAL 0)
    # Keep the failure visible under the family's labels: the entry runs
    # the listing again and fails with its output.
    message(WARNING "${QYN_FAMILY}: listing its cases failed (${rc}): ${errors}")
    set(QYN_PREFIX "")
    _qyn_entry_lines(text "${QYN_FAMILY}:LISTING_FAILED" --gtest_list_tests ${filter_arg})
    file(WRITE "${QYN_ENTRIES}" "${text}")
    return()
  endif()

  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(text "")
  set(suite "")
  set(by_case FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      set(by_case FALSE)
      foreach(pattern IN LISTS QYN_BY_CASE)
        # A pattern is a suite's name, where * stands for any text.
        string(REGEX REPLACE "([][+.?()^$|\\\\])" "\\\\\\1" regex "${pattern}")
        string(REPLACE "*" ".*" regex "${regex}")
        if(suite MATCHES "^${regex}$")
          set(by_case TRUE)
        endif()
      endforeach()
      if(NOT by_case)
        _qyn_entry_lines(lines_out "${QYN_FAMILY}:${suite}" "--gtest_filter=${suite}.*")
        string(APPEND text "${lines_out}")
      endif()
    elseif(by_case AND line MATCHES "^  ([^ ]+)")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^DISABLED_")
        _qyn_entry_lines(lines_out "${QYN_FAMILY}:${suite}.${name}" "--gtest_filter=${suite}.${name}")
        string(APPEND text "${lines_out}")
      endif()
    endif()
  endforeach()
  file(WRITE "${QYN_ENTRIES}" "${text}")
endfunction()

if(NOT EXISTS "${QYN_ENTRIES}" OR "${QYN_EXE}" IS_NEWER_THAN "${QYN_ENTRIES}"
   OR "${QYN_SETTINGS}" IS_NEWER_THAN "${QYN_ENTRIES}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${QYN_ENTRIES}")
  _qyn_make_entries()
endif()
include("${QYN_ENTRIES}")
