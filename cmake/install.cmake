# What `cmake --install` puts in place, and the Debian package made of it (`cpack -G DEB` in the
# build folder, or `make package`):
#
#   bin/corvel                                          the program (command line and --serve)
#   libexec/corvel/corvel-window                        the window, which `corvel` hands over to
#   libexec/corvel/corvel-watch                         the watcher that outlives the program
#   share/bash-completion/completions/corvel            data/corvel.bash-completion
#   share/applications/dev.corvel.corvel.desktop        data/
#   share/metainfo/dev.corvel.corvel.metainfo.xml       data/
#   share/man/man1/corvel.1.gz                          data/corvel.1, compressed when built
#   share/icons/hicolor/<size>/apps/dev.corvel.corvel.* icons/hicolor (scripts/make-icons.mjs)
#
# The test binary, the benchmarks and the build's own helper programs have no install rules, and
# GoogleTest comes from find_package, which brings none; so the package holds the program alone.
#
# Included at the end of CMakeLists.txt, after the program's target exists.

include(GNUInstallDirs)

install(TARGETS corvel RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The window's program, which only `corvel` starts (run.cpp finds it from its own place).
install(TARGETS corvel-window corvel-watch RUNTIME DESTINATION "${CMAKE_INSTALL_LIBEXECDIR}/corvel")
install(FILES "${CMAKE_SOURCE_DIR}/data/corvel.bash-completion"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME corvel)
install(FILES "${CMAKE_SOURCE_DIR}/data/dev.corvel.corvel.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_SOURCE_DIR}/data/dev.corvel.corvel.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# Only the drawn sizes and the scalable mark: nothing else that lands in the folder goes along.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/icons/hicolor"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons"
        FILES_MATCHING PATTERN "dev.corvel.corvel.png" PATTERN "dev.corvel.corvel.svg")

# Debian policy wants manual pages compressed with gzip -9; -n leaves out the name and time stamp,
# so the same page always gives the same bytes. Without gzip the page goes in as it is.
set(CORVEL_MAN_SOURCE "${CMAKE_SOURCE_DIR}/data/corvel.1")
find_program(CORVEL_GZIP gzip)
if(CORVEL_GZIP)
  set(CORVEL_MAN_PAGE "${CMAKE_BINARY_DIR}/data/corvel.1.gz")
  add_custom_command(
    OUTPUT "${CORVEL_MAN_PAGE}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CORVEL_MAN_SOURCE}" "${CMAKE_BINARY_DIR}/data/corvel.1"
    COMMAND "${CORVEL_GZIP}" -n -9 -f "${CMAKE_BINARY_DIR}/data/corvel.1"
    DEPENDS "${CORVEL_MAN_SOURCE}"
    COMMENT "Compressing the manual page (data/corvel.1)"
    VERBATIM)
  add_custom_target(corvel_man_page ALL DEPENDS "${CORVEL_MAN_PAGE}")
else()
  set(CORVEL_MAN_PAGE "${CORVEL_MAN_SOURCE}")
endif()
install(FILES "${CORVEL_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# ---- The Debian package ----------------------------------------------------------------------

find_program(CORVEL_DPKG dpkg)
if(CORVEL_DPKG)
  execute_process(COMMAND "${CORVEL_DPKG}" --print-architecture
                  OUTPUT_VARIABLE CORVEL_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT CORVEL_DEB_ARCH)
  # Off Debian there is no dpkg to ask: Debian's names for the common processors.
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" CORVEL_DEB_ARCH)
  if(CORVEL_DEB_ARCH MATCHES "^(x86_64|amd64)$")
    set(CORVEL_DEB_ARCH "amd64")
  elseif(CORVEL_DEB_ARCH MATCHES "^(aarch64|arm64)$")
    set(CORVEL_DEB_ARCH "arm64")
  endif()
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corvel")
set(CPACK_PACKAGE_VENDOR "Corvel developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Corvel developers <dev@corvel.dev>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://corvel.dev")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dashboard for the dev servers of local projects")
# The long text of the package's Description field: CPack prefixes each line with a space and
# turns an empty line into the " ." that separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION "\
Corvel is a desktop dashboard for local development environments. Drop a
project folder on its window and it recognises the services that can run
there (npm scripts, Next.js, Vite, Strapi, docker compose, Cargo, Django,
Python), keeps them as projects, starts and stops them, and streams their
output live into a searchable log view.

It also opens a service's port in the browser and lists the machine's
listening TCP ports with a way to end the programs that hold them. Without
a display it serves the same page to a browser (corvel --serve).")
# The Debian way to name a package file: name_version_architecture.deb, in the build folder.
set(CPACK_PACKAGE_FILE_NAME "corvel_${PROJECT_VERSION}_${CORVEL_DEB_ARCH}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# The build keeps line tables (-g1) for its own backtraces; the package does not carry them.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "corvel")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${CORVEL_DEB_ARCH}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvel developers <dev@corvel.dev>")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvel.dev")
# The shared libraries come from dpkg-shlibdeps (WebKitGTK, GTK, Brotli, the C++ runtime); lsof is
# a program the ports list runs, which no library scan can find. CPack joins the two lists.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lsof")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

include(CPack)
