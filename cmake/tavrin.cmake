# Helpers for the per-folder libraries and test programs.

# tavrin_library(<target> DIR <folder> [EXCLUDE <subfolder>...] [DEPS ...] [PRIVATE_DEPS ...])
# Builds every .cpp under <folder> as one static library, except tests, program
# entries and the listed subfolders (which other libraries own).
function(tavrin_library target)
  cmake_parse_arguments(ARG "" "DIR" "EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(sub ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "^${ARG_DIR}/${sub}/")
  endforeach()
  if(NOT sources)
    # A folder whose subsystems are not built yet still exists as a target.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# Test programs are compiled without optimisation and with line tables only:
# they halve the build's cost, and what is under test is the optimised library.
function(tavrin_test_flags target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
endfunction()

function(tavrin_test_program target sources labels deps)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${deps} tavrin_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  tavrin_test_flags(${target})
  set(properties ENVIRONMENT "TAVRIN_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(labels)
    list(PREPEND properties LABELS ${labels})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_TEST_PROGRAMS ${target})
endfunction()

# tavrin_tests(<target> DIR <folder> | DIRS <folder>... DEPS ...)
# One GoogleTest program over the tests/ folders of the given folders; each
# test becomes its own CTest entry. Files named *_longtest.cpp form a second
# program whose tests carry the label "long", which the default test command
# skips; files named *_agenttest.cpp run the real agent programs (label
# "agents", `make test-agents`) and skip when they are not installed.
function(tavrin_tests target)
  cmake_parse_arguments(ARG "" "DIR" "DIRS;DEPS" ${ARGN})
  set(all "")
  set(support "")
  foreach(dir ${ARG_DIR} ${ARG_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    list(APPEND all ${found})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/tests/support/*.cpp)
    list(APPEND support ${found})
  endforeach()
  set(quick ${all})
  set(long ${all})
  set(agents ${all})
  list(FILTER quick EXCLUDE REGEX "_(long|agent)test\\.cpp$")
  list(FILTER long INCLUDE REGEX "_longtest\\.cpp$")
  list(FILTER agents INCLUDE REGEX "_agenttest\\.cpp$")
  if(quick)
    tavrin_test_program(${target} "${quick};${support}" "" "${ARG_DEPS}")
  endif()
  if(agents)
    tavrin_test_program(${target}_agents "${agents};${support}" agents "${ARG_DEPS}")
  endif()
  if(long)
    tavrin_test_program(${target}_long "${long};${support}" long "${ARG_DEPS}")
  endif()
endfunction()

# The four programs sit side by side in one folder, as they do when installed,
# so that each finds its siblings beside itself.
set(TAVRIN_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
function(tavrin_program target)
  add_executable(${target} ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAVRIN_BIN_DIR})
endfunction()
