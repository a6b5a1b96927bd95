# What is installed beside the programs: the manual page and the changelog compressed, the
# copyright in Debian's machine-readable format. The Debian packages are built from debian/ by
# dpkg-buildpackage, which has debhelper install the changelog and copyright of each package
# itself (-DDBMS_INSTALL_DOCS=OFF); debian/changelog and debian/copyright are what this file makes
# from CHANGELOG.md and LICENSE, which the tests debian_changelog and debian_copyright check.
# Included from the top-level CMakeLists.txt after the targets and their install rules.

option(DBMS_INSTALL_DOCS "Install the copyright and changelog into share/doc/dbms" ON)
# The maintainer in the changelog: the project itself, at a placeholder address.
set(DBMS_MAINTAINER "dbms authors <dbms-authors@example.org>")

# gzip -9n: the strongest compression, and no file name or time stamp inside, so that every build
# makes the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/dbms.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/dbms.1 dbms.1
  COMMAND ${GZIP_EXECUTABLE} -9nf dbms.1
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/dbms.1
  VERBATIM)
# The changelog is kept uncompressed beside its .gz for the test debian_changelog.
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DMARKDOWN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=changelog
          -DSOURCE=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${DBMS_MAINTAINER}
          -P ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
  COMMAND ${GZIP_EXECUTABLE} -9nkf changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
  VERBATIM)
add_custom_target(dbms_documents ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/dbms.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
# Built with the shell, so that a build of the shell alone can be installed.
add_dependencies(dbms dbms_documents)

# The copyright file: LICENSE's holder and text in the machine-readable format.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) ...\" followed by the license text")
endif()
set(DBMS_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " DBMS_LICENSE_TEXT " ${license_text}")
set(DBMS_COPYRIGHT_COMMENT "The license is the MIT license, which this format names Expat.")
if(dbms_line_editor STREQUAL "readline")
  string(APPEND DBMS_COPYRIGHT_COMMENT "\n"
    " The shell dbms as built here links GNU readline, so that program is also\n"
    " covered by readline's license, the GNU General Public License version 3 or\n"
    " later: see /usr/share/common-licenses/GPL-3.")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in copyright @ONLY)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dbms.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT shell)
if(DBMS_INSTALL_DOCS)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dbms COMPONENT shell)
endif()
