# What Linux installs, and its packages. Two components:
#   loader  the operator's: bin/k731-loader, the manual page (gzipped), the bash
#           completion, and in share/doc/k731-loader/ the README, the example
#           listings, the copyright and the change log
#   sim     the development tool: bin/k731-sim, its manual page and share/doc/k731-sim/
# `cmake --install build` installs both, unstripped (`--strip` is the user's choice).
# `cmake --build build --target package` (or `cmake --workflow --preset package`) makes
# one Debian package per component, k731-loader_VERSION_ARCH.deb and
# k731-sim_VERSION_ARCH.deb, and the operator's k731-loader-VERSION-Linux.tar.gz; their
# programs are stripped.

set(K731_MAINTAINER "K731 Parameter Loader maintainers <k731-loader@example.org>")

# The release date in the form a Debian change log wants: "Thu, 24 Dec 2026 00:00:00 +0000".
if(NOT K731_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "K731_RELEASE_DATE is not YYYY-MM-DD: ${K731_RELEASE_DATE}")
endif()
math(EXPR k731_year "${CMAKE_MATCH_1}")
math(EXPR k731_month "${CMAKE_MATCH_2}")
math(EXPR k731_day "${CMAKE_MATCH_3}")
# Zeller's congruence, with January and February as months 13 and 14 of the year before;
# 0 is a Saturday.
if(k731_month LESS 3)
  math(EXPR k731_zeller_month "${k731_month} + 12")
  math(EXPR k731_zeller_year "${k731_year} - 1")
else()
  set(k731_zeller_month ${k731_month})
  set(k731_zeller_year ${k731_year})
endif()
math(EXPR k731_weekday "(${k731_day} + (13 * (${k731_zeller_month} + 1)) / 5 + ${k731_zeller_year} + ${k731_zeller_year} / 4 - ${k731_zeller_year} / 100 + ${k731_zeller_year} / 400) % 7")
set(k731_weekdays Sat Sun Mon Tue Wed Thu Fri)
list(GET k731_weekdays ${k731_weekday} k731_weekday_name)
set(k731_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR k731_month_index "${k731_month} - 1")
list(GET k731_months ${k731_month_index} k731_month_name)
set(K731_RELEASE_DATE_RFC2822 "${k731_weekday_name}, ${CMAKE_MATCH_3} ${k731_month_name} ${k731_year} 00:00:00 +0000")

# The manual pages and the change log carry the project's version and release date, and
# are installed gzipped without a time stamp in the gzip header (gzip -n), as Debian wants.
find_program(K731_GZIP gzip REQUIRED)
set(k731_doc ${PROJECT_BINARY_DIR}/doc)

# The loader's manual page gets its ERROR BOXES table from doc/error-boxes.tsv (number,
# meaning, what to do, a tab apart), the one table of the boxes: a test holds it to the
# numbers the loader can show. Semicolons are kept out of CMake's list splitting.
file(READ ${PROJECT_SOURCE_DIR}/doc/error-boxes.tsv k731_boxes)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/error-boxes.tsv)
string(REPLACE ";" "<semicolon>" k731_boxes "${k731_boxes}")
string(REPLACE "\n" ";" k731_boxes "${k731_boxes}")
set(K731_ERROR_BOXES "")
foreach(k731_row IN LISTS k731_boxes)
  if(k731_row MATCHES "^([0-9]+)\t([^\t]*)\t([^\t]*)$")
    set(k731_fields "${CMAKE_MATCH_2}.\n.br\nWhat to do: ${CMAKE_MATCH_3}.")
    string(REPLACE "-" "\\-" k731_fields "${k731_fields}")
    string(REPLACE "<semicolon>" ";" k731_fields "${k731_fields}")
    string(APPEND K731_ERROR_BOXES ".TP\n.B ${CMAKE_MATCH_1}\n${k731_fields}\n")
  endif()
endforeach()
string(STRIP "${K731_ERROR_BOXES}" K731_ERROR_BOXES)
set(k731_compressed)
foreach(file k731-loader.1 k731-sim.1 changelog)
  configure_file(${PROJECT_SOURCE_DIR}/doc/${file}.in ${k731_doc}/${file} @ONLY)
  add_custom_command(OUTPUT ${k731_doc}/${file}.gz
                     COMMAND ${K731_GZIP} -9 -n -k -f ${file}
                     WORKING_DIRECTORY ${k731_doc}
                     DEPENDS ${k731_doc}/${file}
                     COMMENT "Compressing ${file}" VERBATIM)
  list(APPEND k731_compressed ${k731_doc}/${file}.gz)
endforeach()
add_custom_target(k731_documentation ALL DEPENDS ${k731_compressed})

set(k731_sim_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/k731-sim)
install(FILES ${k731_doc}/k731-loader.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT loader)
install(FILES ${PROJECT_SOURCE_DIR}/completion/k731-loader
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT loader)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/doc/copyright ${k731_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT loader)
# The example listings (in examples/, so they are never taken for a controller's own),
# with the README that says what they are; the script that writes them stays behind.
install(FILES ${PROJECT_SOURCE_DIR}/examples/README.md
              ${PROJECT_SOURCE_DIR}/examples/518244.txt ${PROJECT_SOURCE_DIR}/examples/518244B.txt
              ${PROJECT_SOURCE_DIR}/examples/2207K4.txt ${PROJECT_SOURCE_DIR}/examples/2207K4B.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT loader)
install(FILES ${k731_doc}/k731-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md ${PROJECT_SOURCE_DIR}/doc/copyright ${k731_doc}/changelog.gz
        DESTINATION ${k731_sim_docdir} COMPONENT sim)

# --- The packages
set(CPACK_PACKAGE_NAME k731-loader)
set(CPACK_PACKAGE_VENDOR "K731 Parameter Loader maintainers")
set(CPACK_PACKAGE_CONTACT "${K731_MAINTAINER}")
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_COMPONENTS_ALL loader sim)
set(CPACK_STRIP_FILES ON)
# Directories as Debian has them, whatever the umask of the one who packs.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The tar.gz holds the loader component alone, in a folder of its own; set for that
# generator only, since in a .deb that folder would stand above /usr.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/linux-package-generator.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${K731_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: what dpkg-shlibdeps finds the stripped programs need (libc6, libstdc++6, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE k731-loader)
set(CPACK_DEBIAN_LOADER_PACKAGE_NAME k731-loader)
set(CPACK_DEBIAN_LOADER_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_LOADER_DESCRIPTION
"load parameter listings into K731 controllers over a serial line
A console tool for service operators. Connected to a K731 controller on a
serial port, it reads the controller's identity, asks which model the
parameter listing is for, writes the controller-specific transfer file,
writes every value of the listing into the controller's memory byte by byte
and reads every value back, with a verification report of each difference.
.
Sample listings to try it with are in /usr/share/doc/k731-loader/examples;
the package k731-sim holds a simulated controller.")
set(CPACK_DEBIAN_SIM_PACKAGE_NAME k731-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_DESCRIPTION
"simulated K731 controller for trying and testing k731-loader
A development tool: it answers on a pseudo-terminal as a K731 controller
would, in register mode and in monitor mode, with options for the faults of
a real line (a silent controller, stuck bytes, a line that drops), so that
the loader can be tried without a controller or a serial port.")

include(CPack)
