# Shared build settings for the project's own targets.

# Our own code is built with warnings on, as errors with OSTREVANE_WARNINGS_AS_ERRORS; third-party headers
# come in as system includes.
function(ostrevane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor)
  if(OSTREVANE_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# ostrevane_add_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Makes the static library ostrevane_<name> with the alias ostrevane::<name>.
function(ostrevane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target ostrevane_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(ostrevane::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  ostrevane_warnings(${target})
endfunction()

# ostrevane_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest executable, registered with CTest as one test running on Qt's offscreen platform.
function(ostrevane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  set(target test_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ostrevane::testsupport ${ARG_DEPS})
  ostrevane_warnings(${target})
  # Tests labelled x11 run on a private X server with a window manager (Xvfb + openbox), started for
  # them alone; every other test runs on Qt's offscreen platform.
  if("x11" IN_LIST ARG_LABELS)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/services/with-x11 $<TARGET_FILE:${target}>)
    set(platform "")
  else()
    add_test(NAME ${name} COMMAND ${target})
    set(platform "QT_QPA_PLATFORM=offscreen;")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "${platform}OSTREVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};OSTREVANE_BUILD_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# ostrevane_add_benchmark(<name> SOURCES ... [DEPS ...])
function(ostrevane_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target bench_${name})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE benchmark::benchmark ${ARG_DEPS})
  ostrevane_warnings(${target})
endfunction()
