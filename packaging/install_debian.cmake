# What the Debian package holds beyond what `cmake --install` does, as cpack stages it: included by
# install_docs.cmake, whose variables it uses.

set(kolpar_staging "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# cpack has stripped the programs of their symbols (CPACK_STRIP_FILES); as Debian strips them,
# the compilers' notes go too.
foreach(program IN LISTS kolpar_program_names)
  execute_process(COMMAND "${kolpar_strip}" --remove-section=.comment --remove-section=.note
                          "${kolpar_staging}/${kolpar_bindir}/${program}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Debian's policy: manual pages and the changelog compressed with gzip -9n (no name, no time in
# the header, so the same page gives the same bytes).
find_program(kolpar_gzip gzip REQUIRED)
foreach(page IN LISTS kolpar_man_pages)
  get_filename_component(name "${page}" NAME)
  string(REGEX MATCH "[1-9]$" section "${name}")
  set(installed "${kolpar_staging}/${kolpar_mandir}/man${section}/${name}")
  execute_process(COMMAND "${kolpar_gzip}" -9nf "${installed}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(changelog "${kolpar_staged}/changelog.Debian.gz")
execute_process(COMMAND "${kolpar_gzip}" -9nc "${kolpar_binary_dir}/packaging/changelog.Debian"
                OUTPUT_FILE "${changelog}" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL "${changelog}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${kolpar_docdir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
