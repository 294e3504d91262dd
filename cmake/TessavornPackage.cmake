# The Debian package: the client, the helper service and the place for the proxy core side by side in one
# root-owned folder (the helper starts only a core inside its own folder), a desktop entry and the icons.
set(TV_INSTALL_DIR "opt/tessavorn")
# The proxy core to ship beside the client (a file named `mihomo` is installed); empty: the folder is left
# for it.
set(TESSAVORN_CORE_BINARY "" CACHE FILEPATH "Proxy core executable to put into the package")

if(TARGET Tessavorn)
  install(TARGETS Tessavorn RUNTIME DESTINATION "${TV_INSTALL_DIR}")
endif()
if(TARGET Tessavorn-service)
  install(TARGETS Tessavorn-service RUNTIME DESTINATION "${TV_INSTALL_DIR}")
endif()
install(DIRECTORY DESTINATION "${TV_INSTALL_DIR}"
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(TESSAVORN_CORE_BINARY)
  install(PROGRAMS "${TESSAVORN_CORE_BINARY}" DESTINATION "${TV_INSTALL_DIR}" RENAME mihomo)
endif()

# The country database the build places beside the client, when the build had it.
install(FILES "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/geoip.metadb" DESTINATION "${TV_INSTALL_DIR}" OPTIONAL)

set(TV_PACKAGE_FILES "${CMAKE_SOURCE_DIR}/cmake/package")
install(FILES "${TV_PACKAGE_FILES}/tessavorn.desktop" DESTINATION "usr/share/applications")
install(FILES "${CMAKE_SOURCE_DIR}/src/shell/gtk/resources/tray-icon.png" DESTINATION "usr/share/icons/hicolor/512x512/apps"
        RENAME tessavorn.png)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tessavorn")
set(CPACK_PACKAGE_VENDOR "Lumeth")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tessavorn desktop proxy client with its TUN mode helper service")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessavorn developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# The page's flags and symbols are emoji: without a colour emoji font they show as empty boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgtk-3-0, libicu72, libwebkit2gtk-4.1-0, libayatana-appindicator3-1, libcurl4, libyaml-0-2, libmaxminddb0, libzip4, libbrotli1, policykit-1 | pkexec, systemd, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_STRIP_FILES TRUE)
# Folders and files belong to root and are not writable by others.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# CI: the package is built and its file list and modes checked.
if(TESSAVORN_TESTS)
  set(tv_expect_client OFF)
  if(TARGET Tessavorn)
    set(tv_expect_client ON)
  endif()
  add_test(NAME package_deb_contents
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DEXPECT_CLIENT=${tv_expect_client}
                   -P "${CMAKE_SOURCE_DIR}/cmake/package/check_deb.cmake")
  set_tests_properties(package_deb_contents PROPERTIES LABELS "package" TIMEOUT 600)
endif()
