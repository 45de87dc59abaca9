# Install rules and the CMake package another project finds with
#   find_package(TarnVistrel CONFIG REQUIRED)
# and links as tarn::core, tarn::hostlink, tq::config and tq::applink.
#
# Layout under the prefix:
#   lib/libtarn_core.a, lib/libtq_config.a, lib/libhostlink.a, lib/libapplink.a
#   include/core/..., include/config/..., include/hostlink/..., include/applink/...
#   lib/cmake/TarnVistrel/  config, version and exported-target files
#   bin/tarnvistrel-streamdeck, bin/streamdeck-sim

include(CMakePackageConfigHelpers)

set(TARN_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TarnVistrel)

# Exported names follow the in-tree aliases: the maker's libraries under tarn::, the
# application's under tq::.
set_target_properties(tarn_core PROPERTIES EXPORT_NAME core)
set_target_properties(hostlink PROPERTIES EXPORT_NAME hostlink)
set_target_properties(tq_config PROPERTIES EXPORT_NAME config)
set_target_properties(applink PROPERTIES EXPORT_NAME applink)

install(TARGETS tarn_core hostlink EXPORT TarnTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tq_config applink EXPORT TqTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

foreach(folder core config hostlink applink)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder}
          FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT TarnTargets NAMESPACE tarn:: FILE TarnTargets.cmake
        DESTINATION ${TARN_PACKAGE_DIR})
install(EXPORT TqTargets NAMESPACE tq:: FILE TqTargets.cmake
        DESTINATION ${TARN_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarnVistrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TarnVistrelConfig.cmake
  INSTALL_DESTINATION ${TARN_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/TarnVistrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarnVistrelConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/TarnVistrelConfigVersion.cmake
        DESTINATION ${TARN_PACKAGE_DIR})

install(TARGETS tarnvistrel-streamdeck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET streamdeck-sim)
  install(TARGETS streamdeck-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
