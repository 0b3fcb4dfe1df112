# zel_platform_library(NAME [DEPS ...]): a shared library from every source under src/,
# with its public headers under include/. New sources are picked up without editing CMake.
function(zel_platform_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE zel_warnings)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
endfunction()
