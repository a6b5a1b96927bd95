# What is installed beside the programs, and the Debian packages. The manual page and the
# changelog are installed compressed, the copyright in Debian's machine-readable format.
# `cpack -G DEB`, in a build configured with -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON,
# makes one package of each install component, as Debian ships a library and its tool:
#   runtime  libdbengine1     the shared library, named after its SONAME
#   dev      libdbengine-dev  headers, the libdbengine.so link, the CMake package and dbms.pc
#   shell    dbms             the shell and its manual page
# Included from the top-level CMakeLists.txt after the targets and their install rules.

# The packages' maintainer: the project itself, at a placeholder address.
set(DBMS_MAINTAINER "dbms authors <dbms-authors@example.org>")
set(DBMS_SOVERSION ${PROJECT_VERSION_MAJOR})
set(DBMS_RUNTIME_PACKAGE libdbengine${DBMS_SOVERSION})
set(DBMS_DEV_PACKAGE libdbengine-dev)
set(DBMS_SHELL_PACKAGE dbms)

# gzip -9n: the strongest compression, and no file name or time stamp inside, so that every build
# makes the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/dbms.1.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/dbms.1 dbms.1
  COMMAND ${GZIP_EXECUTABLE} -9nf dbms.1
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/dbms.1
  VERBATIM)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DMARKDOWN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=changelog
          -DSOURCE=${PROJECT_NAME} -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${DBMS_MAINTAINER}
          -P ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake
  COMMAND ${GZIP_EXECUTABLE} -9nf changelog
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
# Every package has a doc folder of its own with both files; a plain install has that of dbms.
set(documents ${CMAKE_CURRENT_BINARY_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DBMS_SHELL_PACKAGE}
  COMPONENT shell)
install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DBMS_RUNTIME_PACKAGE}
  COMPONENT runtime EXCLUDE_FROM_ALL)
install(FILES ${documents} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${DBMS_DEV_PACKAGE}
  COMPONENT dev EXCLUDE_FROM_ALL)

# What the Debian part of cpack reads at packaging time (packaging/cpack-deb.cmake.in).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND BUILD_SHARED_LIBS)
  set(CPACK_DBMS_DEB_BUILD TRUE)
else()
  set(CPACK_DBMS_DEB_BUILD FALSE)
endif()
set(CPACK_DBMS_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DBMS_SONAME libdbengine.so.${DBMS_SOVERSION})
set(CPACK_DBMS_SHLIBS_TREE ${CMAKE_CURRENT_BINARY_DIR}/deb-shlibs-tree)
configure_file(${CMAKE_CURRENT_LIST_DIR}/shlibs.in shlibs @ONLY)
set(CPACK_DBMS_SHLIBS ${CMAKE_CURRENT_BINARY_DIR}/shlibs)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/CPackDebConfig.cmake
  INPUT ${CMAKE_CURRENT_LIST_DIR}/cpack-deb.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackDebConfig.cmake)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the dbms authors")
set(CPACK_PACKAGE_CONTACT "${DBMS_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev shell)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DBMS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${PROJECT_NAME})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description: a synopsis, then the extended description, whose lines CPack indents.
set(about "dbms is a small, single-user relational database that keeps tables of text
values in memory. Its shell reads one statement per line (CREATE TABLE,
INSERT INTO, SHOW, SAVE, EXIT); its engine also offers C++17 programs
selection, projection, renaming, union and product of tables.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${DBMS_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "engine library of the dbms in-memory database
${about}

This package holds the shared library libdbengine.so.${DBMS_SOVERSION}.")
# CPack writes maintainer scripts that run ldconfig for every package whose libraries its
# dependency scan sees; Debian runs ldconfig from a trigger instead. So this package is not
# scanned: its Depends come from dpkg-shlibdeps run by packaging/cpack-deb.cmake.in, and its
# shlibs file is the project's own.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_BINARY_DIR}/shlibs ${CMAKE_CURRENT_LIST_DIR}/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${DBMS_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${DBMS_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "engine library of the dbms in-memory database - development files
${about}

This package holds what a program is built against the engine with: the
headers in /usr/include/dbms, the link libdbengine.so, the CMake package
dbms (find_package(dbms)) and the pkg-config file dbms.pc.")

set(CPACK_DEBIAN_SHELL_PACKAGE_NAME ${DBMS_SHELL_PACKAGE})
set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION database)
# The shell's Depends come from dpkg-shlibdeps: the engine library's package (through its shlibs
# file), the line editor's library, and the C and C++ runtimes.
set(CPACK_DEBIAN_SHELL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_SHELL_DESCRIPTION "console shell of the dbms in-memory database
${about}

This package holds the shell dbms and its manual page.")

include(CPack)
