# Installation: the public headers, libzelaudiofilters.so with the platform libraries and
# zelaudiofile it links, zelhost with the data files it reads beside it (the impulse directory
# zelaudiofilters/wav), a CMake package (find_package(zelaudiofilters), imported target
# zelaudiofilters::zelaudiofilters) and a pkg-config file.
include(CMakePackageConfigHelpers)

get_property(zel_platform_targets GLOBAL PROPERTY ZEL_INSTALLED_TARGETS)
install(TARGETS ${zel_platform_targets} zelaudiofile zelaudiofilters
  EXPORT zelaudiofiltersTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(dir zelaudiofilters zelaudiofile)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")
endforeach()
if(TARGET zelhost)
  install(TARGETS zelhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Data the effects read from the executable's directory, generated there at build time.
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/zelaudiofilters DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)

set(zel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelaudiofilters)
install(EXPORT zelaudiofiltersTargets NAMESPACE zelaudiofilters:: DESTINATION ${zel_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zelaudiofiltersConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zelaudiofiltersConfig.cmake INSTALL_DESTINATION ${zel_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zelaudiofiltersConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelaudiofiltersConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zelaudiofiltersConfigVersion.cmake DESTINATION ${zel_cmake_dir})

# pkg-config: every library of the package, the effects first.
set(zel_pc_libs "-lzelaudiofilters -lzelaudiofile")
foreach(target IN LISTS zel_platform_targets)
  string(APPEND zel_pc_libs " -l${target}")
endforeach()
# The prefix is found from the file's own place, so an installed tree can be moved.
file(RELATIVE_PATH zel_pc_up /zel/${CMAKE_INSTALL_LIBDIR}/pkgconfig /zel)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zelaudiofilters.pc.in ${CMAKE_CURRENT_BINARY_DIR}/zelaudiofilters.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelaudiofilters.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
