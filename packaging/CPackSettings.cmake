# Two Debian packages, one per install component:
#   praxen-abscal      the program (and praxen-cal when it is built), desktop entry, icon,
#                      metainfo, manual pages, documentation;
#   praxen-abscal-sim  the simulated board's library in lib/praxen-abscal/sim/ (where
#                      --simulate looks, relative to the program), praxen-sim and the
#                      desktop entry that starts the program on the simulated board.
# Nothing goes where the loader looks for libraries: that is the maker's libKarvolt.so's place.
set(PRAXEN_MAINTAINER "Praxen Absolute Calibration developers <praxen-abscal@example.org>"
    CACHE STRING "The packages' Maintainer field: \"Name <address>\"")
if(NOT PRAXEN_MAINTAINER MATCHES "^[^<>@]+ <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "PRAXEN_MAINTAINER must look like \"Name <user@host.domain>\", "
                      "not \"${PRAXEN_MAINTAINER}\"")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME praxen-abscal)
set(CPACK_PACKAGE_VENDOR "The Praxen Absolute Calibration developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program sim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PRAXEN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME praxen-abscal)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS praxen-abscal-sim)
# The shared folder of the board locks: systemd-tmpfiles makes it at boot and postinst at once.
# Qt's SQLite driver is a plugin, which shlibdeps cannot see: praxen-cal's history needs it
# (the PostgreSQL driver only for a lab's server).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
    "systemd-standalone-tmpfiles | systemd-tmpfiles, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "fonts-dejavu-core, libqt6sql6-psql")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "calibrate the analog outputs of Praxen USB boards
A desktop program with which a technician calibrates the analog outputs of a
Praxen USB analog-output board (4 to 16 channels of 16-bit converters) against
a voltmeter: it backs up and removes the chosen channels' calibration, drives
each channel to its end points while the technician trims them against the
meter, and stores a new linear table for every channel in the board.

It needs the board maker's device library, libKarvolt.so, where the system's
loader finds it. To try it without a board, install praxen-abscal-sim.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME praxen-abscal-sim)
# The simulated entry starts the program, and --simulate finds the library beside it.
set(CPACK_COMPONENT_SIM_DEPENDS program)
set(CPACK_COMPONENT_SIM_DESCRIPTION
    "simulated board for praxen-abscal
A stand-in for a Praxen USB analog-output board and its device library, for
trying and testing praxen-abscal with no hardware: boards in slots, stored
calibration tables, per-channel gain and offset errors, a simulated voltmeter
and faults on demand. It has the bench tool praxen-sim and a desktop entry
that starts the program on the simulated board (praxen-abscal --simulate).

The library stays in praxen-abscal's own folder, out of the loader's path, so
it never takes the place of the maker's library.")
include(CPack)
