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

# One GoogleTest executable per test folder; every *.cpp in the folder is a test
# file, except those named in EXCLUDE (helpers built into a library of their own).
function(tarvio_test_folder name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER _srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE tarvio_sanitize tarvio_test_support ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/tests)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300
    ENVIRONMENT "TARVIO_BUILD_DIR=${CMAKE_BINARY_DIR};TARVIO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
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
