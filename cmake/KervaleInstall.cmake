# What `cmake --install` adds beyond the targets (their rules are beside them): the CMake package
# config, the pkg-config file, the documentation, the kervale command with its manual page, lnav
# format and systemd units once tools/ provides them, and the Debian packages that CPack builds
# from the same rules (KervalePackages.cmake).
#
# Components, one Debian package each:
#   library      libkervale.so.1 (on Windows kervale.dll)
#   development  kervale.h, the libkervale.so link, the CMake package and kervale.pc
#   command      the kervale command, its manual page, lnav format and systemd units, the README
#   bridge       the reader bridge and the driver simulator (readerbridge/)
include(CMakePackageConfigHelpers)

set(KERVALE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kervale)
install(EXPORT kervaleTargets NAMESPACE kervale:: DESTINATION ${KERVALE_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kervaleConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kervaleConfig.cmake INSTALL_DESTINATION ${KERVALE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kervaleConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kervaleConfig.cmake ${PROJECT_BINARY_DIR}/kervaleConfigVersion.cmake
  DESTINATION ${KERVALE_CMAKE_DIR} COMPONENT development)

# Installs TEMPLATE into DESTINATION with @KERVALE_PREFIX@ and @KERVALE_BINDIR@ filled in: the
# absolute folders it is installed under, known only when installing (`--prefix`, or /usr when
# CPack builds the packages; DESTDIR is no part of them), so the file is written then. The folders
# @CMAKE_INSTALL_LIBDIR@ and @CMAKE_INSTALL_INCLUDEDIR@ (relative) and @PROJECT_VERSION@ are there
# too.
function(kervale_install_configured template destination component)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(code [[
    set(CMAKE_INSTALL_LIBDIR "@CMAKE_INSTALL_LIBDIR@")
    set(CMAKE_INSTALL_INCLUDEDIR "@CMAKE_INSTALL_INCLUDEDIR@")
    set(PROJECT_VERSION "@PROJECT_VERSION@")
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_PREFIX NORMALIZE OUTPUT_VARIABLE KERVALE_PREFIX)
    string(REGEX REPLACE "(.)/$" "\\1" KERVALE_PREFIX "${KERVALE_PREFIX}")
    cmake_path(APPEND KERVALE_PREFIX "@CMAKE_INSTALL_BINDIR@" OUTPUT_VARIABLE KERVALE_BINDIR)
    # Written apart for each install tree, as installs to several may run at once (the tests).
    string(MD5 tree "$ENV{DESTDIR}${KERVALE_PREFIX}")
    configure_file("@template@" "@PROJECT_BINARY_DIR@/installed/${tree}/@name@" @ONLY)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/@destination@" TYPE FILE
      FILES "@PROJECT_BINARY_DIR@/installed/${tree}/@name@")
  ]])
  string(CONFIGURE "${code}" code @ONLY)
  install(CODE "${code}" COMPONENT ${component})
endfunction()

kervale_install_configured(${CMAKE_CURRENT_LIST_DIR}/kervale.pc.in ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  development)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kervale
  COMPONENT command)

# The kervale command, its manual page, lnav format and systemd units come with tools/, which may
# be added after this file is read: the rules are made once the top folder has been read whole.
function(kervale_install_tools)
  if(NOT TARGET kervale_cli)
    return()
  endif()
  install(TARGETS kervale_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/kervale.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT command)
  # lnav reads formats (and runs the .sql files beside them) from its configuration folders:
  # `lnav -i` these files to use them.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/lnav/kervale_log.json
    ${PROJECT_SOURCE_DIR}/tools/lnav/kervale_records.sql
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lnav/formats/kervale COMPONENT command)
  # Every unit of tools/systemd/system and tools/systemd/user, for the system's and the users'
  # service managers, with the command's installed path filled in.
  foreach(manager system user)
    file(GLOB units LIST_DIRECTORIES false CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/tools/systemd/${manager}/*)
    foreach(unit IN LISTS units)
      kervale_install_configured(${unit} lib/systemd/${manager} command)
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kervale_install_tools)

if(NOT WIN32)
  # After the rules of tools/, so that the command's package is there.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL include
    ${PROJECT_SOURCE_DIR}/cmake/KervalePackages.cmake)
endif()
