# What `cmake --install` puts in place, and the two Debian packages that CPack
# makes of it (scripts/release.sh): korrin, the console with its desktop
# entry and icon; korrin-tools, the command-line programs, which need no Qt,
# with the services of the exporter and the bridge. Each holds its manual
# pages, the copyright and the changelog.
include(GNUInstallDirs)

set(KORRIN_CONTACT "The Korrin developers <developers@korrin.example>")
set(korrin_files ${CMAKE_BINARY_DIR}/installed-files)

# The icon as PNG at 16, 32 and 48 pixels, written from the XPM drawings.
add_executable(korrin-icon-png resources/icon_png.cpp)
target_include_directories(korrin-icon-png PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(korrin-icon-png PRIVATE Qt6::Gui)
set(korrin_icons ${korrin_files}/korrin-16.png ${korrin_files}/korrin-32.png ${korrin_files}/korrin-48.png)
add_custom_command(
    OUTPUT ${korrin_icons}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${korrin_files}
    COMMAND korrin-icon-png ${korrin_files}
    DEPENDS korrin-icon-png resources/korrin-16.xpm resources/korrin-32.xpm
    COMMENT "Writing the icon as PNG")

# Manual pages and the changelog go in compressed, as Debian has them.
configure_file(packaging/changelog.in ${korrin_files}/changelog @ONLY)
set(korrin_compressed)
foreach(source docs/korrin.1 docs/korrin-sim.1 docs/korrin-cli.1 docs/korrin-exporter.1 docs/korrin-bridge.1
               ${korrin_files}/changelog)
    get_filename_component(name ${source} NAME)
    get_filename_component(source ${source} ABSOLUTE)
    add_custom_command(
        OUTPUT ${korrin_files}/${name}.gz
        COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${source} ${korrin_files}/${name}.gz
        DEPENDS ${source}
        VERBATIM)
    list(APPEND korrin_compressed ${korrin_files}/${name}.gz)
endforeach()
add_custom_target(korrin-installed-files ALL DEPENDS ${korrin_icons} ${korrin_compressed})

# The console: component "console", the package korrin.
install(TARGETS korrin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT console)
install(FILES ${korrin_files}/korrin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
install(FILES resources/korrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT console)
foreach(pixels 16 32 48)
    install(FILES ${korrin_files}/korrin-${pixels}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${pixels}x${pixels}/apps RENAME korrin.png
            COMPONENT console)
endforeach()
install(FILES packaging/copyright ${korrin_files}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korrin COMPONENT console)

# The command-line programs: component "tools", the package korrin-tools.
install(TARGETS korrin-sim korrin-cli korrin-exporter korrin-bridge RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT tools)
install(FILES ${korrin_files}/korrin-sim.1.gz ${korrin_files}/korrin-cli.1.gz ${korrin_files}/korrin-exporter.1.gz
              ${korrin_files}/korrin-bridge.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
install(FILES packaging/copyright ${korrin_files}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korrin-tools COMPONENT tools)
# The services and their configuration belong to the package only: the units
# name /usr/bin and /etc, which an install under another prefix would not
# match, and systemd reads /lib/systemd/system.
install(FILES packaging/korrin-exporter.service packaging/korrin-bridge.service DESTINATION /lib/systemd/system
        COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES packaging/korrin-exporter.default DESTINATION /etc/default RENAME korrin-exporter
        COMPONENT tools EXCLUDE_FROM_ALL)
install(FILES packaging/bridge.toml DESTINATION /etc/korrin COMPONENT tools EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${KORRIN_PUBLISHER})
set(CPACK_PACKAGE_CONTACT ${KORRIN_CONTACT})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL console tools)
set(CPACK_DEBIAN_PACKAGE_SOURCE korrin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps runs on each package's own programs: korrin-tools comes out
# without Qt.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The summary is each description's first line; the common one is left unset
# so that CPack puts no other in front.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME korrin)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
    "console for the pulse counter of a networked digital I/O unit
Korrin drives the pulse-counting function of a networked digital I/O unit
over TCP: it identifies the unit, shows its inputs as lamps, toggles its
outputs, switches pulse mode, reads and writes the counting set-up, starts
and stops continuous measurement and reads the pulse count.
The simulated unit for trying it without hardware is in korrin-tools.")
# Fonts are not linked, so shlibdeps cannot see them: Liberation Sans for the
# windows, IPA P Gothic for the count and the Japanese message.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "fonts-liberation, fonts-ipafont-gothic")
# A desktop gets korrin-sim beside the console, as before the split.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_RECOMMENDS "korrin-tools")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME korrin-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "command-line programs for networked pulse-counting I/O units
The programs beside the Korrin console, none of which needs a display:
korrin-cli asks units from scripts and logs their counts and inputs;
korrin-sim simulates a plant of units for trying the others without hardware;
korrin-exporter answers Prometheus with the state of the unit each scrape
names; korrin-bridge keeps the exact running total of each unit's pulses in
a ledger, for Prometheus and reports. Their systemd services are installed
disabled; the exporter's options are in /etc/default/korrin-exporter, the
bridge's configuration in /etc/korrin/bridge.toml.")
# These programs came in the package korrin until it was split.
set(CPACK_DEBIAN_TOOLS_PACKAGE_BREAKS "korrin (<< ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_REPLACES "korrin (<< ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/korrin-tools/conffiles ${CMAKE_SOURCE_DIR}/packaging/korrin-tools/postinst
    ${CMAKE_SOURCE_DIR}/packaging/korrin-tools/prerm ${CMAKE_SOURCE_DIR}/packaging/korrin-tools/postrm)
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
