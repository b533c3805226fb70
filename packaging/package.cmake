# The Debian package: `cpack -G DEB` in a build folder makes kolpar_<version>-1_<arch>.deb there
# from the install rules, installed into /usr: the three programs (stripped), their manual pages
# and the changelog compressed (packaging/install_docs.cmake), the examples naming /usr/bin, the
# bash completion and packaging/copyright. Its dependencies are computed from the programs by
# dpkg-shlibdeps (dpkg-dev). Build it from a Release build, as .ci/run does.

set(KOLPAR_PACKAGE_MAINTAINER "Kolpar developers <kolpar@example.org>"
    CACHE STRING "Maintainer of the Debian package: name and address")
# The Debian version: the upstream version, then the package's own revision.
set(KOLPAR_DEBIAN_REVISION 1)
set(KOLPAR_DEBIAN_VERSION "${KOLPAR_VERSION}-${KOLPAR_DEBIAN_REVISION}")

# The changelog's entry is dated SOURCE_DATE_EPOCH when the builder gives it (string(TIMESTAMP)
# reads it), else the time of the last commit, so that a rebuild of one commit gives the same
# bytes; outside a git checkout, the time of configuring.
set(kolpar_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(kolpar_date_epoch STREQUAL "")
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                    OUTPUT_VARIABLE kolpar_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE kolpar_git_status ERROR_QUIET)
    if(kolpar_git_status EQUAL 0 AND kolpar_commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} ${kolpar_commit_time})
    endif()
  endif()
endif()
string(TIMESTAMP kolpar_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${kolpar_date_epoch}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.Debian.in
               ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolpar)
set(CPACK_PACKAGE_VERSION "${KOLPAR_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KOLPAR_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_CUSTOM_INSTALL_VARIABLES KOLPAR_DEBIAN_PACKAGE=ON)
set(CPACK_PACKAGE_CONTACT "${KOLPAR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOLPAR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "white-pages query server for packet-radio BBSes")
# The synopsis is the summary above; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kolpar answers the white-pages requests that reach a packet-radio BBS.
Run by the sysop in the BBS directory, it walks the host's message index
back to the last message it has seen, looks up the callsigns of every
request in its white-pages database and writes the answer over the
request, as a private reply to the sender. Callsigns it does not know go
to another BBS, and its answers are logged, each as a message the host
BBS takes in. The two meet only in files.
.
The package holds kolpar, which runs once over a BBS directory (from cron
or a systemd timer: see the examples), kolpar-wp, which keeps the
white-pages database, and kolpar-index, which lists a message index.")
include(CPack)
