# The ways an adopter takes kervale, each ending in a program that logs one record through the
# library it got, under a private KERVALE_ROOT whose log must then hold that record.
#   cmake -DMODE=stage|find_package|pkg_config|subdirectory|deb|readme -DWORK=... [...] -P Adopt.cmake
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

# The package `name` holds each of the given entries (as dpkg-deb lists them) and depends on
# Debian packages that exist (here: installed), libc6 and libstdc++6 among them. Sets DEB.
function(check_deb name)
  file(GLOB deb ${WORK}/packages/${name}_*.deb)
  if(NOT deb)
    message(FATAL_ERROR "no ${name} package in ${WORK}/packages")
  endif()
  run(dpkg-deb --contents ${deb})
  message(STATUS "${name}:\n${RUN_OUTPUT}")
  foreach(entry ${ARGN})
    string(FIND "${RUN_OUTPUT}" " ${entry}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${deb} lacks ${entry}")
    endif()
  endforeach()
  run(dpkg-deb --field ${deb} Depends)
  string(STRIP "${RUN_OUTPUT}" depends)
  message(STATUS "${name} depends on: ${depends}")
  foreach(needed libc6 libstdc++6)
    string(FIND ", ${depends}" ", ${needed} (>= " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name} does not depend on ${needed}: ${depends}")
    endif()
  endforeach()
  string(REGEX REPLACE " \\([^)]*\\)" "" names "${depends}")
  string(REPLACE ", " ";" names "${names}")
  run(dpkg-query --show ${names})
  set(DEB ${deb} PARENT_SCOPE)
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
  # Only the staged kervale.pc, none of the system's.
  run(${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${STAGE}/lib/pkgconfig
    ${PKG_CONFIG} --cflags --libs kervale)
  separate_arguments(flags UNIX_COMMAND "${RUN_OUTPUT}")
  run(${C_COMPILER} ${CONSUMER_DIR}/Consumer.c ${flags} -o ${WORK}/consumer)
  expect_record(PKGCONFIG LD_LIBRARY_PATH=${STAGE}/lib ${WORK}/consumer PKGCONFIG)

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
  file(REMOVE_RECURSE ${WORK}/packages ${WORK}/extracted)
  run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/packages)
  check_deb(kervale ./usr/lib/libkervale.so.1.0.0
    "./usr/lib/libkervale.so.1 -> libkervale.so.1.0.0" "./usr/lib/libkervale.so -> libkervale.so.1"
    ./usr/include/kervale.h ./usr/lib/cmake/kervale/kervaleConfig.cmake
    ./usr/lib/pkgconfig/kervale.pc ./usr/share/man/man1/kervale.1 ./usr/share/doc/kervale/README.md)
  set(kervaleDeb ${DEB})
  if(BRIDGE)
    check_deb(tarvinel ./usr/lib/jni/libtarvinel.so ./usr/lib/nusquel/libnusquel.so)
    if(JAVA)
      # The bridge from the package, the simulator named through LD_LIBRARY_PATH.
      run(dpkg-deb --extract ${DEB} ${WORK}/extracted)
      run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${WORK}/extracted/usr/lib/nusquel ${JAVA}
        -Xcheck:jni -Djava.library.path=${WORK}/extracted/usr/lib/jni -cp ${JAVA_CLASSES}
        ${JAVA_MAIN})
      message(STATUS "packaged bridge: ${RUN_OUTPUT}")
    endif()
  endif()
  run(dpkg-deb --extract ${kervaleDeb} ${WORK}/extracted)
  expect_record(FROMDEB ${PROBE} ${WORK}/extracted/usr/lib/libkervale.so.1 FROMDEB)
  file(REMOVE_RECURSE ${WORK}/packages ${WORK}/extracted)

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
