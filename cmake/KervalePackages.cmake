# Debian packages: `cpack -G DEB` in the build folder makes one package per install component,
# named as Debian names library packages, installed under /usr:
#   libkervale1      (library)      the run-time library, named after its SONAME libkervale.so.1
#   libkervale-dev   (development)  what building against it takes
#   kervale          (command)      the command, its manual page, lnav format and systemd units
#   libtarvinel-jni  (bridge)       the JNI bridge and the driver simulator
# What Debian's own packaging tools would add (copyright, changelog, compressed manual pages,
# dependencies), DebianFinish.cmake adds to each package CPack has staged.

# The packages name who distributes them. Debian's tools take it from DEBFULLNAME and DEBEMAIL;
# without them, the project's own name with a placeholder address of the reserved example.org.
set(maintainer "The kervale developers <kervale@example.org>")
if(NOT "$ENV{DEBFULLNAME}" STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
set(KERVALE_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
  "Maintainer of the Debian packages: NAME <ADDRESS>")
set(KERVALE_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages (VERSION-RELEASE)")
set(version ${PROJECT_VERSION}-${KERVALE_PACKAGE_RELEASE})
set(library libkervale${PROJECT_VERSION_MAJOR})  # after the SONAME, libkervale.so.1

set(CPACK_PACKAGE_NAME kervale)
set(CPACK_PACKAGE_VENDOR "The kervale developers")
set(CPACK_PACKAGE_CONTACT "${KERVALE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's summary is the first line of its own description, never one for all.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development)
if(TARGET kervale_cli)
  list(APPEND CPACK_COMPONENTS_ALL command)
endif()
if(TARGET tarvinel)
  list(APPEND CPACK_COMPONENTS_ALL bridge)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KERVALE_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE kervale)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack's own dependency search would also call ldconfig from maintainer scripts for any library
# under /usr/lib; DebianFinish.cmake runs dpkg-shlibdeps instead, and the library package
# activates Debian's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${library})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "machine-wide log server library
Client modules, in any number of processes, log through one call (GravaLog)
with a fixed 296-byte message. The first call on the machine starts the one
server thread; it writes the log file with totals per unit, rotates it,
collapses runs of identical records and, in its selective mode, holds events
until a fault follows.
.
This package holds the shared library libkervale.so.1.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkervale-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${library} (= ${version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "machine-wide log server library - development files
What building a client module against libkervale takes: the header kervale.h
(LogMessage and GravaLog), the libkervale.so link, the CMake package
(find_package(kervale), target kervale::kervale) and the pkg-config file
kervale.pc.")

set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME kervale)
set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_COMMAND_PACKAGE_SUGGESTS "lnav, rsyslog")
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "send to the machine-wide log server and read its log
The kervale command sends messages the way client modules do, shows and
follows the log (as text, CSV or JSON lines) and reports the server's state.
With it come its manual page, an lnav format for the log, and systemd units
for its services, such as the follower that writes a user's records out for
shipping to a central collector.")

set(CPACK_DEBIAN_BRIDGE_PACKAGE_NAME libtarvinel-jni)
set(CPACK_DEBIAN_BRIDGE_PACKAGE_SECTION java)
set(CPACK_DEBIAN_BRIDGE_DESCRIPTION "JNI bridge to the nusquel reader-device driver
libtarvinel.so forwards four Java native methods to the reader-device driver
libnusquel.so, loaded at run time. A simulator of the driver comes with it, in
a folder of its own outside the library search, so that an application can be
developed and tested without the device.")

# The library package's control files: ldconfig runs once dpkg is done (a trigger, as Debian's
# library packages do), and a package built against libkervale.so.1 depends on libkervale1.
set(debian ${PROJECT_BINARY_DIR}/debian)
file(WRITE ${debian}/triggers "activate-noawait ldconfig\n")
file(WRITE ${debian}/shlibs
  "libkervale ${PROJECT_VERSION_MAJOR} ${library} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${debian}/triggers ${debian}/shlibs)

# copyright (the machine-readable format, with LICENSE as its licence text) and the changelog,
# for every package. The changelog's date is the configure time (SOURCE_DATE_EPOCH when set).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^;]+)" found "${licence}")
set(holder "${CMAKE_MATCH_1}")
list(FILTER licence EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(text "")
foreach(line IN LISTS licence)
  if(line STREQUAL "")
    string(APPEND text " .\n")
  else()
    string(APPEND text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n( \\.\n)*" "" text "${text}")
file(WRITE ${debian}/copyright "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kervale

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${text}")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${debian}/changelog "\
kervale (${version}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}, packaged with CPack.

 -- ${KERVALE_PACKAGE_MAINTAINER}  ${date}
")

set(CPACK_KERVALE_DEBIAN_DIR ${debian})
set(CPACK_KERVALE_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianFinish.cmake)
include(CPack)
