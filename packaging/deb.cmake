# The Debian package, build/corvanta_<version>_<arch>.deb (`make deb`): what
# `cmake --install` puts under the prefix, placed under /usr.
set(CORVANTA_MAINTAINER "Corvanta maintainers <maintainers@corvanta.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop system monitor with alerts")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Corvanta samples the CPU (all cores and each core), memory, mounted volumes"
  "and disk throughput, network throughput and the processes once a second,"
  "and shows them live in a dashboard window. It checks the samples against"
  "alert rules you edit, and notifies you in the window, by e-mail and by"
  "webhook.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANTA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# As dpkg-deb packs by default; the uncompressed debug file is most of the
# package and xz takes it to a fifth.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
# The libraries come from dpkg-shlibdeps; the page's Chinese texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk")
# Compressed man pages and changelog, and the lintian overrides, in the
# package alone.
set(CPACK_CORVANTA_LINTIAN_OVERRIDES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage_deb.cmake)

include(CPack)
