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

# qyn_add_test(<name> LABELS <labels...> SOURCES <files...> [LIBS <targets...>]
#              [ENV <VAR=value...>] [NO_MAIN] [TIMEOUT <s>] [RESOURCE_LOCK <names...>])
# Registers one GoogleTest binary with CTest under the given labels.
function(qyn_add_test name)
  cmake_parse_arguments(A "NO_MAIN" "TIMEOUT" "LABELS;SOURCES;LIBS;ENV;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qyn_options ${A_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT A_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    QYN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QYN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QYN_GUI_THREAD_GUARD=1;${A_ENV}")
  if(A_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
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
