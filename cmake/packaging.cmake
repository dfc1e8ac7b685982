# What `cmake --install` puts in place, and the Debian package that CPack makes
# of it (scripts/release.sh): the programs, their manual pages, the desktop
# entry and icon, the copyright and the changelog.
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
foreach(source docs/korrin.1 docs/korrin-sim.1 docs/korrin-cli.1 ${korrin_files}/changelog)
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

install(TARGETS korrin korrin-sim korrin-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${korrin_files}/korrin.1.gz ${korrin_files}/korrin-sim.1.gz ${korrin_files}/korrin-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES resources/korrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(pixels 16 32 48)
    install(FILES ${korrin_files}/korrin-${pixels}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${pixels}x${pixels}/apps RENAME korrin.png)
endforeach()
install(FILES packaging/copyright ${korrin_files}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korrin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${KORRIN_PUBLISHER})
set(CPACK_PACKAGE_CONTACT ${KORRIN_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console for the pulse counter of a networked digital I/O unit")
set(CPACK_PACKAGE_DESCRIPTION
    "Korrin drives the pulse-counting function of a networked digital I/O unit
over TCP: it identifies the unit, shows its inputs as lamps, toggles its
outputs, switches pulse mode, reads and writes the counting set-up, starts
and stops continuous measurement and reads the pulse count.
The package also holds korrin-sim, a simulated unit for trying the console
without hardware, and korrin-cli, which asks a unit from scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fonts are not linked, so shlibdeps cannot see them: Liberation Sans for the
# windows, IPA P Gothic for the count and the Japanese message.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, fonts-ipafont-gothic")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
