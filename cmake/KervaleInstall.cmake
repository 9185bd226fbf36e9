# What `cmake --install` adds beyond the targets (their rules are beside them): the CMake package
# config, the pkg-config file, the documentation, the kervale command and its lnav format once
# tools/ provides them, and the Debian packages that CPack builds from the same rules.
#
# Components: kervale (library, header, CMake and pkg-config files, command, man page, README)
# and tarvinel (the reader bridge and the driver simulator); each becomes a .deb of its own.
include(CMakePackageConfigHelpers)

set(KERVALE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kervale)
install(EXPORT kervaleTargets NAMESPACE kervale:: DESTINATION ${KERVALE_CMAKE_DIR}
  COMPONENT kervale)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kervaleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kervaleConfig.cmake INSTALL_DESTINATION ${KERVALE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kervaleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kervaleConfig.cmake ${PROJECT_BINARY_DIR}/kervaleConfigVersion.cmake
  DESTINATION ${KERVALE_CMAKE_DIR} COMPONENT kervale)

# kervale.pc finds its prefix from where it lies, so an install moved elsewhere still works.
set(KERVALE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KERVALE_PC_TO_PREFIX /prefix/${KERVALE_PC_DIR} /prefix)
string(REGEX REPLACE "/$" "" KERVALE_PC_TO_PREFIX "${KERVALE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kervale.pc.in ${PROJECT_BINARY_DIR}/kervale.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kervale.pc DESTINATION ${KERVALE_PC_DIR} COMPONENT kervale)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kervale
  COMPONENT kervale)
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/kervale.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT kervale)
endif()

# The kervale command and its lnav format come with tools/, which may be added after this file is
# read: the rules are made once the top folder has been read whole.
function(kervale_install_tools)
  if(TARGET kervale_cli)
    install(TARGETS kervale_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kervale)
  endif()
  set(format ${PROJECT_SOURCE_DIR}/tools/lnav/kervale_log.json)
  if(EXISTS ${format})
    # lnav reads formats (and runs the .sql files beside them) from its configuration folders:
    # `lnav -i` these files to use them.
    install(FILES ${format} ${PROJECT_SOURCE_DIR}/tools/lnav/kervale_records.sql
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lnav/formats/kervale COMPONENT kervale)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kervale_install_tools)

# Debian packages: `cpack -G DEB` in the build folder gives kervale_<version>_<arch>.deb and
# tarvinel_<version>_<arch>.deb, installed under /usr, their dependencies found by dpkg-shlibdeps.
if(NOT WIN32)
  set(CPACK_PACKAGE_NAME kervale)
  set(CPACK_PACKAGE_VENDOR "kervale developers")
  set(CPACK_PACKAGE_CONTACT "kervale developers <kervale@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL kervale)
  if(TARGET tarvinel)
    list(APPEND CPACK_COMPONENTS_ALL tarvinel)
  endif()
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_KERVALE_PACKAGE_NAME kervale)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # libkervale.so.1 gets a shlibs entry
  set(CPACK_DEBIAN_KERVALE_DESCRIPTION
    "machine-wide log server library\n libkervale.so.1 (GravaLog), its header, CMake and pkg-config files, the kervale\n command and its manual page.")
  set(CPACK_DEBIAN_TARVINEL_PACKAGE_NAME tarvinel)
  set(CPACK_DEBIAN_TARVINEL_PACKAGE_SECTION java)
  set(CPACK_DEBIAN_TARVINEL_DESCRIPTION
    "JNI bridge to the reader driver, with a driver simulator\n libtarvinel.so in the JNI folder, and libnusquel.so, the simulator, in a folder\n of its own.")
  include(CPack)
endif()
