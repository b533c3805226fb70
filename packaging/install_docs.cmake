# Install-time part of the install rules: the examples, and what only the Debian package holds.
# Run by `cmake --install` and by cpack's staging install, with these set by CMakeLists.txt:
#   kolpar_source_dir, kolpar_binary_dir    the source tree and the build folder
#   kolpar_bindir, kolpar_mandir, kolpar_docdir   GNUInstallDirs' destinations
#   kolpar_man_pages                       the configured manual pages (build/man/<name>.<n>)
#   kolpar_program_names, kolpar_strip    the programs installed, and strip
# and by cpack alone (CPACK_CUSTOM_INSTALL_VARIABLES) KOLPAR_DEBIAN_PACKAGE, for the steps of
# install_debian.cmake. cpack installs with CMAKE_INSTALL_PREFIX the package's prefix (/usr) and
# DESTDIR its staging folder.

if(IS_ABSOLUTE "${kolpar_bindir}")
  set(kolpar_programs_dir "${kolpar_bindir}")
else()
  set(kolpar_programs_dir "${CMAKE_INSTALL_PREFIX}/${kolpar_bindir}")
endif()

# The sysop's examples: the cron line and the systemd units, whatever examples/ holds of them
# (not the sample BBS, whose script builds from the source tree; not the tree's tests). They name
# the programs as /usr/local/bin/kolpar..., where `cmake --install` puts them by default; each
# copy names the place this install puts them: /usr/bin in the package.
file(GLOB_RECURSE kolpar_examples RELATIVE "${kolpar_source_dir}/examples"
     "${kolpar_source_dir}/examples/crontab" "${kolpar_source_dir}/examples/systemd/*")
list(FILTER kolpar_examples EXCLUDE REGEX "_test\\.[a-z]+$")
list(SORT kolpar_examples)
# The copies are made in a folder of this install's own: cpack and an install may run at once.
string(RANDOM LENGTH 12 kolpar_tag)
set(kolpar_staged "${kolpar_binary_dir}/packaging/installing-${kolpar_tag}")
foreach(example IN LISTS kolpar_examples)
  file(READ "${kolpar_source_dir}/examples/${example}" text)
  string(REPLACE "/usr/local/bin/kolpar" "${kolpar_programs_dir}/kolpar" text "${text}")
  file(WRITE "${kolpar_staged}/${example}" "${text}")
  get_filename_component(folder "${CMAKE_INSTALL_PREFIX}/${kolpar_docdir}/examples/${example}"
                         DIRECTORY)
  file(INSTALL "${kolpar_staged}/${example}" DESTINATION "${folder}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

if(KOLPAR_DEBIAN_PACKAGE)
  include("${kolpar_source_dir}/packaging/install_debian.cmake")
endif()
file(REMOVE_RECURSE "${kolpar_staged}")
