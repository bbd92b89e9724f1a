# The sanitizers, chosen by TARVIO_SANITIZE (ON: AddressSanitizer and
# UndefinedBehaviorSanitizer; "thread": ThreadSanitizer). Every library of ours
# links this target publicly, so each program that links one of them is
# compiled and linked with the same sanitizers.
add_library(tarvio_sanitize INTERFACE)
if(TARVIO_SANITIZE STREQUAL "thread")
  target_compile_options(tarvio_sanitize INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tarvio_sanitize INTERFACE -fsanitize=thread)
elseif(TARVIO_SANITIZE)
  target_compile_options(tarvio_sanitize INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tarvio_sanitize INTERFACE -fsanitize=address,undefined)
endif()
# Coverage for libFuzzer wherever the sanitizers go. Code built with it calls
# the coverage hooks, so every program links them: the fuzz programs through
# libFuzzer itself (fuzz/), every other program through the runtime that
# -fsanitize=fuzzer-no-link brings at link time.
if(TARVIO_FUZZ)
  target_compile_options(tarvio_sanitize INTERFACE -fsanitize=fuzzer-no-link)
  target_link_options(tarvio_sanitize INTERFACE -fsanitize=fuzzer-no-link)
endif()

# One static library per top-level folder. Sources are picked up from the
# folder itself so that adding a unit (a .h/.cpp pair) needs no list edit.
function(tarvio_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS;EXCLUDE" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(_srcs)
  foreach(dir ${ARG_DIRS})
    file(GLOB _found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND _srcs ${_found})
  endforeach()
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER _srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC tarvio_sanitize ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE tarvio_sanitize ${ARG_LIBS})
  endif()
endfunction()

# One GoogleTest executable per test folder; every *.cpp in the folder (and in
# the SUBDIRS named, which mirror a source folder's subfolders) is a test file,
# except those named in EXCLUDE (helpers built into a library of their own).
# INTEGRATION, SLOW and LONG: see tarvio_discover_labelled.
function(tarvio_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;INTEGRATION;SLOW;LONG;SUBDIRS;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_sub ${ARG_SUBDIRS})
    file(GLOB _sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/*.cpp)
    list(APPEND _srcs ${_sub_srcs})
  endforeach()
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER _srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE tarvio_sanitize tarvio_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tests)
  tarvio_discover_labelled(${name} LABEL ${ARG_LABELS} INTEGRATION ${ARG_INTEGRATION} SLOW ${ARG_SLOW}
    LONG ${ARG_LONG} ENVIRONMENT TARVIO_BUILD_DIR=${CMAKE_BINARY_DIR} TARVIO_SOURCE_DIR=${PROJECT_SOURCE_DIR})
endfunction()

# Registers a GoogleTest executable's tests with labels per test. INTEGRATION
# and SLOW are GoogleTest filter patterns ("RunCommand.*"): the tests they match
# are labelled integration (they run child processes or servers) or slow
# (randomized or long runs; slow wins where both match); every other test gets
# LABEL. One label per test: gtest_discover_tests flattens list-valued
# properties. `ctest -L unit` is the fast inner loop.
# Each test may run for 300 s, at least ten times as long as any takes under
# the sanitizers. LONG names tests (whole names, no patterns) that take up to
# eight times as long as the slowest of the rest (CPU-bound runs of a minute
# or more): they keep their label and may run for 2400 s, so that a machine
# several times oversubscribed leaves them the same margin.
function(tarvio_discover_labelled name)
  cmake_parse_arguments(ARG "" "LABEL" "INTEGRATION;SLOW;LONG;ENVIRONMENT" ${ARGN})
  list(JOIN ARG_INTEGRATION ":" _integration)
  list(JOIN ARG_SLOW ":" _slow)
  set(_filters)
  set(_labels)
  if(_integration OR _slow)
    set(_named "${_integration}")
    if(_integration AND _slow)
      string(APPEND _named ":")
    endif()
    string(APPEND _named "${_slow}")
    list(APPEND _filters "-${_named}")
  else()
    list(APPEND _filters "*")
  endif()
  list(APPEND _labels "${ARG_LABEL}")
  if(_integration)
    if(_slow)
      list(APPEND _filters "${_integration}-${_slow}")
    else()
      list(APPEND _filters "${_integration}")
    endif()
    list(APPEND _labels "integration")
  endif()
  if(_slow)
    list(APPEND _filters "${_slow}")
    list(APPEND _labels "slow")
  endif()
  list(LENGTH _filters _count)
  set(_timeouts)
  foreach(_i RANGE 1 ${_count})
    list(APPEND _timeouts 300)
  endforeach()
  if(ARG_LONG)
    # The long tests leave their groups, each taking the label its group gave it.
    list(JOIN ARG_LONG ":" _long)
    set(_grouped)
    foreach(_filter ${_filters})
      if(_filter MATCHES "-")
        list(APPEND _grouped "${_filter}:${_long}")
      else()
        list(APPEND _grouped "${_filter}-${_long}")
      endif()
    endforeach()
    set(_filters ${_grouped})
    foreach(_test ${ARG_LONG})
      set(_label "${ARG_LABEL}")
      foreach(_kind integration slow)
        string(TOUPPER ${_kind} _arg)
        foreach(_pattern ${ARG_${_arg}})
          string(REPLACE "." "\\." _regex "${_pattern}")
          string(REPLACE "*" ".*" _regex "${_regex}")
          string(REPLACE "?" "." _regex "${_regex}")
          if(_test MATCHES "^${_regex}$")
            set(_label ${_kind})
          endif()
        endforeach()
      endforeach()
      list(APPEND _filters "${_test}")
      list(APPEND _labels "${_label}")
      list(APPEND _timeouts 2400)
    endforeach()
    list(LENGTH _filters _count)
  endif()
  math(EXPR _last "${_count} - 1")
  foreach(_i RANGE ${_last})
    list(GET _filters ${_i} _filter)
    list(GET _labels ${_i} _label)
    list(GET _timeouts ${_i} _timeout)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${_filter}"
      PROPERTIES LABELS "${_label}" TIMEOUT ${_timeout}
      ENVIRONMENT "${ARG_ENVIRONMENT}")
  endforeach()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt
# (tools/ and bench/ hold one program per subfolder).
function(tarvio_add_subfolders)
  file(GLOB _dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir ${_dirs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
