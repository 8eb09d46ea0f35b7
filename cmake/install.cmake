# Install rules: the libraries (static, or shared with BUILD_SHARED_LIBS)
# with their public headers (all under include/quorbel; consumers add
# include/ to their include path), two package configs that give the same
# quorbel:: targets as the build tree (find_package(quorbel_harness 0.1
# CONFIG): the harness, its ready main and quorbel_add_test;
# find_package(quorbel_service 0.1 CONFIG): the service and all of the
# harness's package), and pkg-config files.
include(CMakePackageConfigHelpers)

install(TARGETS quorbel_debug_text quorbel_harness quorbel_harness_main
  EXPORT quorbel_harness_targets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(TARGETS quorbel_service
  EXPORT quorbel_service_targets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}")

# Of the harness only what a test file or a custom main includes. Of the
# service, whose headers sit beside its sources, only its API: what a caller
# includes (api/, runtime/) and what those include (db/repository.hpp,
# domain.hpp). The store's insides (db/repository_store.hpp and the id map,
# keyed hash, member lists and packed records it includes) stay private: no
# installed header includes them.
foreach(library IN ITEMS debug_text harness)
  install(DIRECTORY "crates/${library}/include/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
endforeach()
foreach(header IN ITEMS api/recipients.hpp db/repository.hpp domain.hpp runtime/health.hpp
                        runtime/startup.hpp)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES "crates/service/src/${header}"
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/quorbel/service/${folder}")
endforeach()

foreach(package IN ITEMS quorbel_harness quorbel_service)
  set(config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/${package}")
  install(EXPORT ${package}_targets
    NAMESPACE quorbel::
    FILE ${package}Targets.cmake
    DESTINATION "${config_dir}")
  configure_package_config_file(cmake/${package}Config.cmake.in
    "${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake"
    INSTALL_DESTINATION "${config_dir}")
  write_basic_package_version_file(
    "${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake"
    COMPATIBILITY SameMinorVersion)
  install(FILES
      "${CMAKE_CURRENT_BINARY_DIR}/${package}Config.cmake"
      "${CMAKE_CURRENT_BINARY_DIR}/${package}ConfigVersion.cmake"
    DESTINATION "${config_dir}")
endforeach()
install(FILES cmake/QuorbelTest.cmake cmake/discover_tests.cmake
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/cmake/quorbel_harness")

# pkg-config: quorbel-debug-text, quorbel-harness, quorbel-harness-main and
# quorbel-service.
foreach(library IN ITEMS debug_text harness harness_main service)
  string(REPLACE "_" "-" package "quorbel-${library}")
  set(requires "")
  set(extra_libs "")
  if(library STREQUAL "harness" OR library STREQUAL "service")
    set(requires "Requires: quorbel-debug-text = ${PROJECT_VERSION}\n")
  elseif(library STREQUAL "harness_main")
    set(requires "Requires: quorbel-harness = ${PROJECT_VERSION}\n")
  endif()
  if(library STREQUAL "harness")
    set(extra_libs " -pthread")
  endif()
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${package}.pc"
    "prefix=\${pcfiledir}/../..\n"
    "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n\n"
    "Name: ${package}\n"
    "Description: quorbel ${library} library\n"
    "Version: ${PROJECT_VERSION}\n"
    "${requires}"
    "Cflags: -I\${includedir}\n"
    "Libs: -L\${libdir} -lquorbel_${library}${extra_libs}\n")
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${package}.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endforeach()
