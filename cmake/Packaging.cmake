# The Debian package, built by CPack from the install rules (cmake/Install.cmake):
#   cpack --preset default      (or: cd build/default && cpack -G DEB)
# scripts/package.sh builds it and checks it.
include(GNUInstallDirs)

set(DAQ_PACKAGE_MAINTAINER "DAQ tools developers <daq-tools@example.com>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

# The documentation folder every Debian package has: the copyright notice
# and the changelog, compressed as Debian wants it (gzip -9n).
set(daq_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/daq-tools)
string(TIMESTAMP DAQ_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
    ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nfk ${CMAKE_BINARY_DIR}/packaging/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
    COMMENT "Compressing the package changelog")
add_custom_target(daq_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${daq_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME daq-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "DAQ tools developers")
set(CPACK_PACKAGE_CONTACT ${DAQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop programs for a data-acquisition board")
set(CPACK_PACKAGE_DESCRIPTION [[
Programs for a multi-function data-acquisition board (16 analog inputs
on two A/D converters, two 8-bit digital ports, DMA), working through the
board maker's driver library:

 - Scrivane (A/D Logging Demo) logs the analog inputs by DMA, at a chosen
   rate per channel, to a raw or CSV file.
 - Quenmore reads the 16 analog inputs every 100 ms as voltages.
 - Pellotan (Digital I/O) shows the 16 digital lines and sets them.
 - scrivane-cli, the logger's command-line companion, lists the boards,
   converts raw logs to the text formats and checks them for gaps.
 - scrivane-view (Log Viewer) shows the logger's logs, measures between two
   cursors, follows a log while it is written and saves the plot as an image.
 - daqtools, a Python module, reads the logs as NumPy arrays and lists the
   boards.

The package brings a simulated board library that the programs run on until
the board maker's libVoxtrel.so is put first on LD_LIBRARY_PATH.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binaries (dpkg-shlibdeps). Qt loads its
# window system plugins at run time, which no binary names: they are added.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The Python module is for the Python it was built with, and returns NumPy
# arrays; xarray only for to_xarray.
if(TARGET daqtools)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${DAQ_PYTHON_RECOMMENDS}")
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-xarray")
endif()

include(CPack)
