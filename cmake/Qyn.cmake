# Shared build settings and the helpers that every folder uses.

add_library(qyn_options INTERFACE)
target_compile_options(qyn_options INTERFACE -Wall -Wextra)
# clang checks the QYN_GUARDED_BY / QYN_CAPABILITY annotations.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(qyn_options INTERFACE -Wthread-safety)
endif()
if(QYN_WERROR)
  target_compile_options(qyn_options INTERFACE -Werror)
endif()
target_include_directories(qyn_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(qyn_options INTERFACE QT_NO_KEYWORDS)

if(QYN_SANITIZE STREQUAL "address")
  set(_qyn_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(QYN_SANITIZE STREQUAL "thread")
  set(_qyn_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT QYN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QYN_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_qyn_san)
  target_compile_options(qyn_options INTERFACE ${_qyn_san})
  target_link_options(qyn_options INTERFACE ${_qyn_san})
endif()

# qyn_add_layer(<target> SOURCES_DIR <dir> [PUBLIC <targets...>] [PRIVATE <targets...>]
#               [EXCLUDE <files...>])
# One static library per layer folder; the sources are every .cpp/.h in the
# folder and its sub-folders. PUBLIC: what the layer's headers hand on (its
# users compile against it too); PRIVATE: what only its sources use. A folder
# without sources yet gives an interface library, so that upper layers can
# already link to it. EXCLUDE: files of the folder that belong elsewhere (an
# executable's main).
function(qyn_add_layer target)
  cmake_parse_arguments(A "" "SOURCES_DIR" "PUBLIC;PRIVATE;EXCLUDE" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qyn_add_layer(${target}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${A_SOURCES_DIR}/*.cpp ${A_SOURCES_DIR}/*.c)
  file(GLOB_RECURSE _hdr CONFIGURE_DEPENDS ${A_SOURCES_DIR}/*.h)
  file(GLOB_RECURSE _qrc CONFIGURE_DEPENDS ${A_SOURCES_DIR}/*.qrc)
  if(A_EXCLUDE)
    list(REMOVE_ITEM _src ${A_EXCLUDE})
  endif()
  if(_src)
    add_library(${target} STATIC ${_src} ${_hdr} ${_qrc})
    # The moc step does not notice a file added to a configured tree: when
    # the file list changes, drop its stamp so that it runs again.
    set(_list ${CMAKE_CURRENT_BINARY_DIR}/${target}_files.txt)
    string(REPLACE ";" "\n" _names "${_src};${_hdr}")
    set(_old "")
    if(EXISTS ${_list})
      file(READ ${_list} _old)
    endif()
    if(NOT _old STREQUAL "${_names}\n")
      file(WRITE ${_list} "${_names}\n")
      file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    endif()
    # qyn_options carries the src/ include directory to every user.
    target_link_libraries(${target} PUBLIC qyn_options ${A_PUBLIC} PRIVATE ${A_PRIVATE})
    # The fuzz targets steer by the coverage of the code they feed, which
    # lives in the layers, not in their own files.
    if(QYN_FUZZ)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE qyn_options ${A_PUBLIC} ${A_PRIVATE})
  endif()
endfunction()

# qyn_add_test_entries(<family> TARGET <target> LABELS <labels...> [TIMEOUT <s>]
#                      [PREFIX <command...>] [FILTER <gtest filter>] [ENV <VAR=value...>]
#                      [RESOURCE_LOCK <names...>] [SKIP_RETURN_CODE <n>]
#                      [BY_CASE <suites...>] [PARALLEL])
# Registers a GoogleTest binary with CTest as one entry per suite (per case
# for the suites under BY_CASE), named <family>:<suite>, each with its own
# time limit (default 300 s). The cases are listed when CTest starts, so a
# new case needs no new configure. PREFIX runs the binary under another
# command (an X server, a namespace). The entries of one family run one at a
# time, as the binary's cases always did (they may share addresses, ports or
# folders), unless PARALLEL says its suites can run side by side.
function(qyn_add_test_entries family)
  cmake_parse_arguments(A "PARALLEL" "TARGET;TIMEOUT;FILTER;SKIP_RETURN_CODE"
    "LABELS;PREFIX;ENV;RESOURCE_LOCK;BY_CASE" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(_locks ${A_RESOURCE_LOCK})
  if(NOT A_PARALLEL)
    list(APPEND _locks ${family})
  endif()
  set(_settings ${CMAKE_CURRENT_BINARY_DIR}/${family}_entries_settings.cmake)
  set(_val_FAMILY ${family})
  set(_val_PREFIX ${A_PREFIX})
  set(_val_FILTER ${A_FILTER})
  set(_val_LABELS ${A_LABELS})
  set(_val_TIMEOUT ${A_TIMEOUT})
  set(_val_ENV QT_QPA_PLATFORM=offscreen QYN_GUI_THREAD_GUARD=1 ${A_ENV})
  set(_val_LOCKS ${_locks})
  set(_val_SKIP_RC ${A_SKIP_RETURN_CODE})
  set(_val_BY_CASE ${A_BY_CASE})
  set(_text "")
  foreach(v FAMILY PREFIX FILTER LABELS TIMEOUT ENV LOCKS SKIP_RC BY_CASE)
    string(APPEND _text "set(QYN_${v} [==[${_val_${v}}]==])\n")
  endforeach()
  string(APPEND _text "set(QYN_EXE [==[$<TARGET_FILE:${A_TARGET}>]==])\n"
    "set(QYN_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "set(QYN_ENTRIES [==[${CMAKE_CURRENT_BINARY_DIR}/${family}_entries.cmake]==])\n"
    "set(QYN_SETTINGS [==[${_settings}]==])\n"
    "include([==[${PROJECT_SOURCE_DIR}/cmake/QynTestEntries.cmake]==])\n")
  file(GENERATE OUTPUT ${_settings} CONTENT "${_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_settings})
endfunction()

# qyn_test_code_options(<target>)
# The tests' own code is compiled for a quick build: -O1 in place of -O2 and
# line tables in place of full debug information (a failure's stack still
# names files and lines). The program's code they test keeps its build's
# flags. The later flag on the command line wins, with gcc and clang alike.
function(qyn_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1> -g1)
endfunction()

# qyn_test_headers(<target>)
# Most of a test file's compile is parsing GoogleTest, GoogleMock and Qt's
# headers. They are compiled once per build (qyn_test_pch, see
# tests/CMakeLists.txt) and every test program reuses them. Reuse needs the
# same flags everywhere, so every test program is compiled against the same
# Qt modules, whichever it uses.
# A program that uses Qt Network compiles the headers itself: Qt Test's
# headers read QT_NETWORK_LIB, so the shared header does not fit it.
function(qyn_test_headers target)
  target_link_libraries(${target} PRIVATE Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
  qyn_test_code_options(${target})
  # No time stamps in clang's header: a clone's files have others.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  # gcc 12 warns of bounds and overflows that std::string's operator+ never
  # reaches once the library's code comes from a precompiled header (gcc bugs
  # 105329, 105651).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)
  endif()
  get_target_property(_libs ${target} LINK_LIBRARIES)
  if(TARGET qyn_test_pch AND NOT target STREQUAL "qyn_test_pch" AND NOT "Qt6::Network" IN_LIST _libs)
    target_precompile_headers(${target} REUSE_FROM qyn_test_pch)
    # moc's output includes little: loading the header would cost it more
    # than the header saves.
    get_target_property(_dir ${target} BINARY_DIR)
    set_source_files_properties(${_dir}/${target}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(QYN_TEST_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${QYN_TEST_LAUNCHER}")
  endif()
endfunction()

# qyn_add_test(<name> LABELS <labels...> SOURCES <files...> [LIBS <targets...>]
#              [ENV <VAR=value...>] [NO_MAIN] [TIMEOUT <s>] [RESOURCE_LOCK <names...>]
#              [BY_CASE <suites...>] [PARALLEL])
# Builds one GoogleTest binary and registers its entries (qyn_add_test_entries).
function(qyn_add_test name)
  cmake_parse_arguments(A "NO_MAIN;PARALLEL" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV;RESOURCE_LOCK;BY_CASE"
    ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qyn_options ${A_LIBS} qyn_test_paths GTest::gtest GTest::gmock
    Threads::Threads)
  if(NOT A_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  qyn_test_headers(${name})
  set(_parallel "")
  if(A_PARALLEL)
    set(_parallel PARALLEL)
  endif()
  qyn_add_test_entries(${name} TARGET ${name} LABELS ${A_LABELS} TIMEOUT ${A_TIMEOUT}
    ENV ${A_ENV} RESOURCE_LOCK ${A_RESOURCE_LOCK} BY_CASE ${A_BY_CASE} ${_parallel})
  foreach(l IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY QYN_TESTS_${l} ${name})
  endforeach()
endfunction()

# qyn_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [CORPUS <dir>])
# A libFuzzer target; built only in a clang build with QYN_FUZZ on.
function(qyn_add_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QYN_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qyn_options ${A_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QYN_FUZZERS ${name})
  set_property(GLOBAL APPEND PROPERTY QYN_FUZZ_CORPORA "${name}=${A_CORPUS}")
endfunction()
