# Run by CPack once it has staged the files of every package (CPACK_PRE_BUILD_SCRIPTS), before it
# builds them: adds what Debian's own packaging tools would.
#   - manual pages compressed with gzip -9n
#   - /usr/share/doc/<package>/copyright and changelog.Debian.gz
#   - a lintian override for what holds only of packages uploaded to Debian
#   - Depends: what dpkg-shlibdeps finds the package's ELF files need, libkervale.so.1 standing
#     for libkervale1 by the library package's shlibs file; then the dependencies set beforehand.
set(debian ${CPACK_KERVALE_DEBIAN_DIR})
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
find_program(GZIP gzip REQUIRED)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)

# No name or time in the header: the same bytes every build.
function(gzip_to source target)
  execute_process(COMMAND ${GZIP} -9nc ${source} OUTPUT_FILE ${target} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# dpkg-shlibdeps wants a source package around it: an empty debian/control is enough.
set(scratch ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${scratch})
file(WRITE ${scratch}/debian/control "")
set(libraryStage ${staged}/library${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_KERVALE_LIBDIR})

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${staged}/${component})
  set(usr ${root}${CPACK_PACKAGING_INSTALL_PREFIX})

  file(GLOB_RECURSE pages LIST_DIRECTORIES false ${usr}/share/man/*)
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      gzip_to(${page} ${page}.gz)
      file(REMOVE ${page})
    endif()
  endforeach()

  set(doc ${usr}/share/doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(COPY_FILE ${debian}/copyright ${doc}/copyright)
  gzip_to(${debian}/changelog ${doc}/changelog.Debian.gz)
  file(WRITE ${usr}/share/lintian/overrides/${package}
    "# Built by the project, not uploaded to Debian: there is no bug asking for the package\n"
    "# that its first changelog entry could close.\n"
    "initial-upload-closes-no-bugs\n")

  set(elf "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${root}/*)
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${file})
      file(READ ${file} magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        list(APPEND elf ${file})
      endif()
    endif()
  endforeach()
  set(depends "")
  if(elf)
    execute_process(COMMAND ${DPKG_SHLIBDEPS} -O -L${debian}/shlibs -l${libraryStage} ${elf}
      WORKING_DIRECTORY ${scratch} OUTPUT_VARIABLE depends COMMAND_ERROR_IS_FATAL ANY)
    string(STRIP "${depends}" depends)
    string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
  endif()
  if(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
    list(APPEND depends ${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS})
  endif()
  list(JOIN depends ", " CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
endforeach()
file(REMOVE_RECURSE ${scratch})
