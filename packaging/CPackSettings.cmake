# A Debian package with the program, praxen-sim and the simulated board's library.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME praxen-abscal)
set(CPACK_PACKAGE_VENDOR "Praxen Absolute Calibration developers")
set(CPACK_PACKAGE_CONTACT "Praxen Absolute Calibration developers <noreply@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Absolute calibration of Praxen USB analog-output boards")
set(CPACK_PACKAGE_DESCRIPTION
    "Calibrates the analog outputs of a Praxen USB analog-output board against a voltmeter. Comes with a simulated board (libKarvolt.so and praxen-sim); put the maker's device library in its place with LD_LIBRARY_PATH.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libfontconfig1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_STRIP_FILES ON)
include(CPack)
