# Helpers for the per-folder libraries and test programs.

# tavrin_library(<target> DIR <folder> [DEPS ...] [PRIVATE_DEPS ...])
# Builds every .cpp under <folder> except its tests/ and program entries as one static library.
function(tavrin_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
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

# tavrin_tests(<target> DIR <folder> DEPS ...)
# One GoogleTest program per folder; each test becomes its own CTest entry.
# Files named *_longtest.cpp form a second program whose tests carry the label
# "long", which the default test command skips.
function(tavrin_tests target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${ARG_DIR}/tests/*.cpp)
  set(quick ${all})
  set(long ${all})
  set(agents ${all})
  list(FILTER quick EXCLUDE REGEX "_longtest\\.cpp$")
  list(FILTER quick EXCLUDE REGEX "_agenttest\\.cpp$")
  list(FILTER long INCLUDE REGEX "_longtest\\.cpp$")
  list(FILTER agents INCLUDE REGEX "_agenttest\\.cpp$")
  list(FILTER quick EXCLUDE REGEX "/tests/support/")
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${ARG_DIR}/tests/support/*.cpp)
  list(FILTER long EXCLUDE REGEX "/tests/support/")
  if(quick)
    add_executable(${target} ${quick} ${support})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    tavrin_test_flags(${target})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "TAVRIN_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
  # Files named *_agenttest.cpp run the real agent programs (label "agents",
  # `make test-agents`); they skip when the programs are not installed.
  if(agents)
    add_executable(${target}_agents ${agents} ${support})
    target_link_libraries(${target}_agents PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    tavrin_test_flags(${target}_agents)
    gtest_discover_tests(${target}_agents DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES LABELS agents ENVIRONMENT "TAVRIN_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
  if(long)
    add_executable(${target}_long ${long} ${support})
    target_link_libraries(${target}_long PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    tavrin_test_flags(${target}_long)
    gtest_discover_tests(${target}_long DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES LABELS long ENVIRONMENT "TAVRIN_BUILD_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
