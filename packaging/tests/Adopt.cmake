# The ways an adopter takes kervale, each ending in a program that logs one record through the
# library it got, under a private KERVALE_ROOT whose log must then hold that record.
# The units mode checks the systemd units of the install instead.
#   cmake -DMODE=stage|find_package|pkg_config|subdirectory|deb|units|readme -DWORK=... [...] -P Adopt.cmake
cmake_minimum_required(VERSION 3.21)
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(RUN_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# Runs the command (NAME=VALUE words first set more of the environment) under a fresh KERVALE_ROOT
# and leaves the log's text in LOG_TEXT; the root is removed afterwards. The program's exit
# detaches the library, whose server writes what waits before it ends.
function(log_through)
  set(root ${WORK}/root)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  if(DEFINED INI_TEXT)
    file(WRITE ${root}/C/WINDOWS/QUENDAL.INI "${INI_TEXT}")
  endif()
  run(${CMAKE_COMMAND} -E env KERVALE_ROOT=${root} ${ARGN})
  set(log ${root}/C/VANTEX/VANTEX.LOG)
  if(NOT EXISTS ${log})
    message(FATAL_ERROR "no log written by ${ARGN}")
  endif()
  file(READ ${log} text)
  file(REMOVE_RECURSE ${root})
  set(LOG_TEXT "${text}" PARENT_SCOPE)
endfunction()

function(expect_record label)
  log_through(${ARGN})
  if(NOT LOG_TEXT MATCHES "\\|[ ]*${label}\\|")
    message(FATAL_ERROR "the log lacks the record labelled ${label}:\n${LOG_TEXT}")
  endif()
endfunction()

# The package `name` holds each entry of HOLDS (as dpkg-deb lists them), its copyright and
# changelog, and depends on each package of NEEDS (a name, or a name with its version relation);
# what it depends on is installed here or is one of PACKAGES. Sets DEB and DEPENDS (the names).
function(check_deb name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HOLDS;NEEDS")
  file(GLOB deb ${WORK}/packages/${name}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no ${name} package in ${WORK}/packages")
  endif()
  run(dpkg-deb --contents ${deb})
  message(STATUS "${name}:\n${RUN_OUTPUT}")
  foreach(entry IN LISTS arg_HOLDS ITEMS ./usr/share/doc/${name}/copyright
      ./usr/share/doc/${name}/changelog.Debian.gz)
    string(FIND "${RUN_OUTPUT}" " ${entry}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${deb} lacks ${entry}")
    endif()
  endforeach()
  run(dpkg-deb --field ${deb} Depends)
  string(STRIP "${RUN_OUTPUT}" depends)
  message(STATUS "${name} depends on: ${depends}")
  string(REPLACE ", " ";" relations "${depends}")
  string(REGEX REPLACE " \\([^)]*\\)" "" names "${relations}")
  foreach(needed IN LISTS arg_NEEDS)
    if(NOT needed IN_LIST relations AND NOT needed IN_LIST names)
      message(FATAL_ERROR "${name} does not depend on ${needed}: ${depends}")
    endif()
  endforeach()
  set(others ${names})
  list(REMOVE_ITEM others ${PACKAGES})
  if(others)
    run(dpkg-query --show ${others})
  endif()
  set(DEB ${deb} PARENT_SCOPE)
  set(DEPENDS ${names} PARENT_SCOPE)
endfunction()

set(consumerFlags -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Debug)

if(MODE STREQUAL "stage")
  file(REMOVE_RECURSE ${STAGE})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${STAGE})

elseif(MODE STREQUAL "find_package")
  file(REMOVE_RECURSE ${WORK}/build)
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK}/build ${consumerFlags}
    -DCMAKE_PREFIX_PATH=${STAGE} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  run(${CMAKE_COMMAND} --build ${WORK}/build --parallel 2)
  expect_record(FINDPACKAGE ${WORK}/build/consumer FINDPACKAGE)

elseif(MODE STREQUAL "pkg_config")
  # Only the staged kervale.pc, none of the system's; its folders are the stage's own. Built as
  # the README tells, with the library's folder as the program's run path.
  set(pc ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${STAGE}/${LIBDIR}/pkgconfig ${PKG_CONFIG})
  run(${pc} --cflags kervale)
  string(STRIP "${RUN_OUTPUT}" cflags)
  if(NOT cflags STREQUAL "-I${STAGE}/include")
    message(FATAL_ERROR "kervale.pc gives: ${cflags}")
  endif()
  run(${pc} --libs kervale)
  separate_arguments(flags UNIX_COMMAND "${cflags} ${RUN_OUTPUT}")
  run(${pc} --variable=libdir kervale)
  string(STRIP "${RUN_OUTPUT}" libdir)
  run(${C_COMPILER} ${CONSUMER_DIR}/Consumer.c ${flags} -Wl,-rpath,${libdir} -o ${WORK}/consumer)
  expect_record(PKGCONFIG ${WORK}/consumer PKGCONFIG)

elseif(MODE STREQUAL "subdirectory")
  # Neither Java nor GoogleTest may be needed: both are made unfindable.
  file(REMOVE_RECURSE ${WORK}/build)
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK}/build ${consumerFlags}
    -DKERVALE_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  foreach(folder readerbridge logserver/tests platform/tests demo bench)
    if(EXISTS ${WORK}/build/kervale/${folder})
      message(FATAL_ERROR "a subproject build configured ${folder}")
    endif()
  endforeach()
  run(${CMAKE_COMMAND} --build ${WORK}/build --parallel 2 --target consumer)
  expect_record(SUBDIR ${WORK}/build/consumer SUBDIR)
  file(REMOVE_RECURSE ${WORK}/build)

elseif(MODE STREQUAL "deb")
  set(extracted ${WORK}/extracted)
  file(REMOVE_RECURSE ${WORK}/packages ${extracted})
  run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/packages)
  set(PACKAGES libkervale1 libkervale-dev)
  if(COMMAND)
    list(APPEND PACKAGES kervale)
  endif()
  if(BRIDGE)
    list(APPEND PACKAGES libtarvinel-jni)
  endif()
  set(lib ./usr/${LIBDIR})

  check_deb(libkervale1 HOLDS ${lib}/libkervale.so.${VERSION}
    "${lib}/libkervale.so.1 -> libkervale.so.${VERSION}" NEEDS libc6 libstdc++6)
  run(dpkg-deb --extract ${DEB} ${extracted})
  run(dpkg-deb --field ${DEB} Version)
  string(STRIP "${RUN_OUTPUT}" debVersion)
  check_deb(libkervale-dev HOLDS ./usr/include/kervale.h "${lib}/libkervale.so -> libkervale.so.1"
    ${lib}/cmake/kervale/kervaleConfig.cmake ${lib}/pkgconfig/kervale.pc
    NEEDS "libkervale1 (= ${debVersion})")
  run(dpkg-deb --extract ${DEB} ${extracted})
  if(COMMAND)
    # Every unit of tools/systemd, for the system's and the users' service managers.
    set(units "")
    foreach(manager system user)
      file(GLOB found RELATIVE ${SOURCE_DIR}/tools/systemd/${manager}
        ${SOURCE_DIR}/tools/systemd/${manager}/*)
      list(TRANSFORM found PREPEND ./usr/lib/systemd/${manager}/)
      list(APPEND units ${found})
    endforeach()
    check_deb(kervale HOLDS ./usr/bin/kervale ./usr/share/man/man1/kervale.1.gz
      ./usr/share/lnav/formats/kervale/kervale_log.json ${units} NEEDS libc6)
    # The command depends on libkervale1 exactly when it loads libkervale.so.1.
    run(dpkg-deb --extract ${DEB} ${extracted})
    run(readelf --dynamic ${extracted}/usr/bin/kervale)
    string(FIND "${RUN_OUTPUT}" "[libkervale.so.1]" loads)
    if(NOT loads EQUAL -1 AND NOT "libkervale1" IN_LIST DEPENDS)
      message(FATAL_ERROR "the command loads libkervale.so.1 but does not depend on libkervale1")
    elseif(loads EQUAL -1 AND "libkervale1" IN_LIST DEPENDS)
      message(FATAL_ERROR "the command depends on libkervale1 but does not load libkervale.so.1")
    endif()
  endif()

  if(BRIDGE)
    check_deb(libtarvinel-jni HOLDS ${lib}/jni/libtarvinel.so ${lib}/nusquel/libnusquel.so
      NEEDS libc6 libstdc++6)
    run(dpkg-deb --extract ${DEB} ${extracted})
    if(JAVA)
      # The bridge from the package, the simulator named through LD_LIBRARY_PATH.
      run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${extracted}/usr/${LIBDIR}/nusquel ${JAVA}
        -Xcheck:jni -Djava.library.path=${extracted}/usr/${LIBDIR}/jni -cp ${JAVA_CLASSES}
        ${JAVA_MAIN})
      message(STATUS "packaged bridge: ${RUN_OUTPUT}")
    endif()
  endif()

  # Debian's checks: no errors and no warnings. A build for /usr/local (as the tests') keeps its
  # libraries in lib/, where Debian's cross builds do not look for kervale.pc; a build configured
  # for /usr puts them in Debian's multiarch folder.
  file(GLOB debs ${WORK}/packages/*.deb)
  run(lintian --fail-on error,warning --suppress-tags pkg-config-unavailable-for-cross-compilation
    ${debs})
  message(STATUS "lintian:\n${RUN_OUTPUT}")

  # The packaged library, loaded as a plugin host does, and used by a client built with the
  # development package's kervale.pc (its folders under the extracted tree through the sysroot).
  expect_record(FROMDEB ${PROBE} ${extracted}/usr/${LIBDIR}/libkervale.so.1 FROMDEB)
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_SYSROOT_DIR=${extracted}
    PKG_CONFIG_LIBDIR=${extracted}/usr/${LIBDIR}/pkgconfig ${PKG_CONFIG} --cflags --libs kervale)
  string(STRIP "${RUN_OUTPUT}" flags)
  if(NOT flags STREQUAL "-I${extracted}/usr/include -L${extracted}/usr/${LIBDIR} -lkervale")
    message(FATAL_ERROR "kervale.pc of the development package gives: ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${C_COMPILER} ${CONSUMER_DIR}/Consumer.c ${flags} -o ${WORK}/consumer)
  expect_record(DEVPACKAGE LD_LIBRARY_PATH=${extracted}/usr/${LIBDIR} ${WORK}/consumer DEVPACKAGE)
  file(REMOVE_RECURSE ${WORK}/packages ${extracted} ${WORK}/consumer)

elseif(MODE STREQUAL "units")
  # Every unit of the install, checked by systemd-analyze verify as the service manager it is
  # for reads it: its settings, the command it runs, its manual page. The system's manager
  # stamps its run-time folder: it gets a private /run (a mount namespace of its own, so root
  # only); the users' manager one under WORK.
  run(id -u)
  if(NOT RUN_OUTPUT STREQUAL "0\n")
    message(STATUS "skipped: the system's units are checked as root only")
    return()
  endif()
  set(runtime ${WORK}/runtime)
  file(REMOVE_RECURSE ${runtime})
  file(MAKE_DIRECTORY ${runtime})
  file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(system unshare --mount --propagation private
    sh -c "mount -t tmpfs kervale-units /run && exec \"$@\"" sh)
  set(user ${CMAKE_COMMAND} -E env XDG_RUNTIME_DIR=${runtime})
  set(count 0)
  foreach(manager system user)
    file(GLOB units ${STAGE}/lib/systemd/${manager}/*)
    foreach(unit IN LISTS units)
      math(EXPR count "${count} + 1")
      set(flag "")
      if(manager STREQUAL "user")
        set(flag --user)
      endif()
      run(${CMAKE_COMMAND} -E env MANPATH=${STAGE}/${MANDIR} ${${manager}} ${SYSTEMD_ANALYZE}
        ${flag} verify ${unit})
      if(NOT RUN_OUTPUT STREQUAL "")
        message(FATAL_ERROR "systemd-analyze verify ${unit}:\n${RUN_OUTPUT}")
      endif()
    endforeach()
  endforeach()
  file(REMOVE_RECURSE ${runtime})
  if(count EQUAL 0)
    message(FATAL_ERROR "no systemd unit in ${STAGE}/lib/systemd")
  endif()
  message(STATUS "${count} units verified")

elseif(MODE STREQUAL "readme")
  # The README's sample log is what its own example writes on a fresh machine root with the
  # configuration the README states; times differ, and the tally block's spaces are not shown.
  set(INI_TEXT "[VANTEX]\r\nTIPO=TODOS\r\n[MAQUINA]\r\nESTACAO=Caixa 07\r\n")
  log_through(${PROGRAM})
  string(REPLACE "\r\n" "\n" written "${LOG_TEXT}")
  file(READ ${README} readme)
  string(FIND "${readme}" "## Reading the log" at)
  string(SUBSTRING "${readme}" ${at} -1 readme)
  if(at EQUAL -1 OR NOT readme MATCHES "\n```\n([^`]*)```")
    message(FATAL_ERROR "README.md has no sample log under \"Reading the log\"")
  endif()
  set(sample "${CMAKE_MATCH_1}")
  foreach(text written sample)
    string(REGEX REPLACE "[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]"
      "DD/MM/YYYY hh:mm:ss" ${text} "${${text}}")
    string(REGEX REPLACE "Inicio do Log:[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9:]+ [0-9]+"
      "Inicio do Log:TIME" ${text} "${${text}}")
    string(REGEX REPLACE " +\n" "\n" ${text} "${${text}}")
  endforeach()
  if(NOT sample STREQUAL written)
    message(FATAL_ERROR "README.md's sample log:\n${sample}\nwhat its example writes:\n${written}")
  endif()

else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
