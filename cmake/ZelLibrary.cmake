# zel_platform_library(NAME [DEPS ...]): a shared library from every source under src/,
# with its public headers under include/. New sources are picked up without editing CMake.
# Third-party libraries found through pkg-config (PkgConfig::*) are linked for the build tree
# only: the shared library carries them itself, and no public header includes theirs, so the
# installed package does not ask consumers to find them.
function(zel_platform_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^PkgConfig::")
      list(APPEND deps $<BUILD_INTERFACE:${dep}>)
    else()
      list(APPEND deps ${dep})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${deps} PRIVATE zel_warnings)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET default)
  set_property(GLOBAL APPEND PROPERTY ZEL_INSTALLED_TARGETS ${name})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
endfunction()
