# The Debian package: `cmake --workflow --preset package` (or cpack -G DEB in a configured build) gives
# quillmere-connector_<version>_amd64.deb with the program in /usr/bin, a desktop entry that makes it the
# handler of quillmere:// links, and an XDG autostart entry that starts the link server with the
# desktop session.

set(QUILLMERE_PACKAGE_MAINTAINER "Quillmere <support@quillmere.com>"
    CACHE STRING "Maintainer field of the Debian package")

install(TARGETS quillmere-connector RUNTIME DESTINATION bin)
# Stripping keeps the compilers' .comment section, which Debian's own builds remove (dh_strip) too.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quillmere-connector\")")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quillmere-connector.desktop DESTINATION share/applications)
# The autostart folder is fixed by the XDG autostart specification, whatever the install prefix.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quillmere-connector-autostart.desktop
        DESTINATION /etc/xdg/autostart RENAME quillmere-connector.desktop)

# Debian policy wants the copyright file beside the package, and the changelog and the manual page
# compressed with gzip -9n. The dates follow SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP QUILLMERE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP QUILLMERE_PACKAGE_DAY "%Y-%m-%d" UTC)
string(TIMESTAMP QUILLMERE_PACKAGE_YEAR "%Y" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/quillmere-connector.1
               ${CMAKE_BINARY_DIR}/packaging/quillmere-connector.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
find_program(QUILLMERE_GZIP gzip)
if(QUILLMERE_GZIP)
  execute_process(COMMAND ${QUILLMERE_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog
                                                 ${CMAKE_BINARY_DIR}/packaging/quillmere-connector.1)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION share/doc/quillmere-connector)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/quillmere-connector.1.gz DESTINATION share/man/man1)
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION share/doc/quillmere-connector)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmere-connector)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quillmere)
set(CPACK_PACKAGE_CONTACT ${QUILLMERE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "types ticker symbols from the Quillmere web app into trading applications
The Quillmere Connector runs beside the Quillmere web app and your trading
application. When you pick a ticker in the web app, it types the symbol and
Enter into the trading application you chose (DAS Trader, Trader Workstation,
Webull, Lightspeed, thinkorswim, TradingView, Fidelity or the focused window).
The web app reaches it through a loopback websocket server or a quillmere://
link. It carries ticker symbols only. On Linux it types with xdotool on an X11
desktop.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME quillmere-connector)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${WEB_APP_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_checks.cmake)
# The Linux typing backend runs the xdotool tool.
set(CPACK_DEBIAN_PACKAGE_DEPENDS xdotool)
# gdbus shows a failed link as a desktop notification; without it the link fails as silently as before.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libglib2.0-bin)
# The autostart entry is a configuration file: a user's edit survives an upgrade.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles)
include(CPack)
