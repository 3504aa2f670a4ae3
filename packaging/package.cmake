# The Debian package: `cmake --build <build> --target package` writes
# lumenfold_<version>_<arch>.deb with both programs and the files that packaging/CMakeLists.txt
# installs (user unit, udev rule, modprobe and modules-load files), under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenfold)
set(CPACK_PACKAGE_VERSION ${LUMENFOLD_VERSION})
set(CPACK_PACKAGE_VENDOR "LumenFold")
set(CPACK_PACKAGE_CONTACT "LumenFold developers <dev@lumenfold.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Android tablet as an extra monitor for a Linux desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "lumenfold-daemon creates a virtual monitor through the EVDI kernel module, has the desktop switch it on and place it, encodes its frames and streams them to the LumenFold tablet app over Wi-Fi or USB; touches and pen strokes come back through uinput. lumenfold is the control shell.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The library packages come from the programs' links (dpkg-shlibdeps, in dpkg-dev); the kernel
# module is built by DKMS from its own package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "evdi-dkms")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "adb")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
