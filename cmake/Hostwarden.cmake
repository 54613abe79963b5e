# Shared build settings and helpers for every Hostwarden target.

set(HOSTWARDEN_ROOT ${CMAKE_CURRENT_SOURCE_DIR})

add_library(hw_options INTERFACE)
target_include_directories(hw_options INTERFACE ${HOSTWARDEN_ROOT})
target_compile_options(hw_options INTERFACE -Wall -Wextra)

# The program's version has one home, the project's VERSION: 3.3.0 is "3.03" in the
# program's texts, its package and its AppStream data.
if(PROJECT_VERSION_MINOR LESS 10)
  set(HOSTWARDEN_VERSION "${PROJECT_VERSION_MAJOR}.0${PROJECT_VERSION_MINOR}")
else()
  set(HOSTWARDEN_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
endif()
set(HOSTWARDEN_GENERATED ${CMAKE_BINARY_DIR}/generated)
configure_file(${HOSTWARDEN_ROOT}/engine/Version.h.in ${HOSTWARDEN_GENERATED}/engine/Version.h @ONLY)
target_include_directories(hw_options INTERFACE ${HOSTWARDEN_GENERATED})
if(HOSTWARDEN_WERROR)
  target_compile_options(hw_options INTERFACE -Werror)
endif()

if(HOSTWARDEN_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Every library is instrumented for coverage, so that the fuzzer sees into the
  # parsers it calls and not only into its own entry point.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(HOSTWARDEN_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(HOSTWARDEN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(HOSTWARDEN_SANITIZE)
  message(FATAL_ERROR "HOSTWARDEN_SANITIZE must be empty, address or thread")
endif()
if(HOSTWARDEN_SANITIZE AND NOT HOSTWARDEN_FUZZ)
  # Sanitizer builds only look for faults: -O1 with line tables (enough for the
  # sanitizers' stack traces) builds in far less time than -O2 with full debug data.
  add_compile_options(-O1 -g1)
endif()

# hostwarden_library(NAME SOURCES... [DEPS ...])
# One static engine library per folder; DEPS are other engine libraries or system libraries.
function(hostwarden_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${HOSTWARDEN_ROOT}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC hw_options ${ARG_DEPS})
endfunction()

# hostwarden_test(NAME SOURCES... [DEPS ...] [LABELS ...])
# A GoogleTest program whose cases CTest lists one by one. Label "threaded" puts the
# program into the ThreadSanitizer run of CI; "root" marks tests that need raw sockets
# or network namespaces.
function(hostwarden_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE hw_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # No test reaches the session bus of whoever runs them (the desktop's keyring among
  # them); a test that needs a bus starts one of its own.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "HOSTWARDEN_SOURCE_DIR=${HOSTWARDEN_ROOT}"
               ENVIRONMENT_MODIFICATION "DBUS_SESSION_BUS_ADDRESS=unset:")
endfunction()

# hostwarden_fuzz(NAME SOURCE DEPS ... SEEDS dir)
# A parser's fuzz entry point (LLVMFuzzerTestOneInput). Always built as a replay test
# that feeds every seed file to the entry point (so CI runs the seeds under the
# sanitizers); with HOSTWARDEN_FUZZ on and clang, also as a libFuzzer program.
function(hostwarden_fuzz name)
  cmake_parse_arguments(ARG "" "SOURCE;SEEDS" "DEPS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCE} ${HOSTWARDEN_ROOT}/tests/fuzz/ReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE hw_options ${ARG_DEPS})
  add_test(NAME ${name}_seeds COMMAND ${name}_replay ${ARG_SEEDS})
  set_tests_properties(${name}_seeds PROPERTIES LABELS "fuzz")
  if(HOSTWARDEN_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCE})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE hw_options ${ARG_DEPS})
  endif()
endfunction()
