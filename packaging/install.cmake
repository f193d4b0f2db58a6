# Installation and the Debian package: the programs in bin, the plug-ins in lib/qnt/plugins, the
# help panels where qnt looks beside its own directory (share/qnt/resources/help), the desktop
# entry, the icon and the manual page; `cpack -G DEB` packs the same tree.
set(QNT_PLUGIN_DIR lib/qnt/plugins)

foreach(program qnt TAP_GIF)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION bin)
    endif()
endforeach()
if(TARGET PIPTEXT)
    install(TARGETS PIPTEXT LIBRARY DESTINATION ${QNT_PLUGIN_DIR})
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help DESTINATION share/qnt/resources
        FILES_MATCHING PATTERN "*.html")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/qnt.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/qnt.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/qnt.1 DESTINATION share/man/man1)

set(CPACK_PACKAGE_NAME qnt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "serial-line and telnet terminal with ZModem, YModem and XModem transfers")
set(CPACK_PACKAGE_CONTACT "QNT maintainers <qnt@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# The packages of the libraries the programs link, as dpkg-shlibdeps finds them (Qt's X11
# window-system plug-in comes with its GUI library); the terminal draws best in DejaVu Sans Mono.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
