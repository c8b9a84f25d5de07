# Compiler launcher, linker and job limits shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Precompiled headers and ccache get along only with these sloppiness settings.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
endif()

find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

# A heavy translation unit peaks above 1 GB; keep parallel compiles bounded.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS compile_pool=16 link_pool=8)
set(CMAKE_JOB_POOL_COMPILE compile_pool)
set(CMAKE_JOB_POOL_LINK link_pool)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# GCC 12 at -O2 warns falsely about `"text" + std::string&&` inside libstdc++
# (its bug 105651); the optimised builds would otherwise drown in them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-restrict> $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds>)
endif()
add_compile_definitions(SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
