# The Windows installer: quillmere-connector-<version>-setup.exe, made by NSIS (Debian's nsis package)
# from packaging/windows/installer.nsi with the packaged program (the windows-package preset). Target:
# windows-installer. Only a packaged build gets it: an installer never carries a development build.
if(NOT IS_FROZEN)
  return()
endif()

set(QUILLMERE_INSTALLER_SCRIPT ${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi)
set(QUILLMERE_INSTALLER ${CMAKE_BINARY_DIR}/quillmere-connector-${PROJECT_VERSION}-setup.exe)
find_program(QUILLMERE_MAKENSIS makensis)

if(QUILLMERE_MAKENSIS)
  add_custom_command(
    OUTPUT ${QUILLMERE_INSTALLER}
    # -WX: a warning (a missing file, an unused define) fails the build instead of making a bad installer.
    COMMAND ${QUILLMERE_MAKENSIS} -V2 -WX -INPUTCHARSET UTF8
            -DVERSION=${PROJECT_VERSION}
            -DPROGRAM=$<TARGET_FILE:quillmere-connector>
            -DOUTFILE=${QUILLMERE_INSTALLER}
            -DWEB_APP_URL=${WEB_APP_URL}
            ${QUILLMERE_INSTALLER_SCRIPT}
    DEPENDS quillmere-connector ${QUILLMERE_INSTALLER_SCRIPT}
    COMMENT "Making the installer ${QUILLMERE_INSTALLER}"
    VERBATIM)
  add_custom_target(windows-installer ALL DEPENDS ${QUILLMERE_INSTALLER})
else()
  add_custom_target(windows-installer
    COMMAND ${CMAKE_COMMAND} -E echo "makensis not found: apt-get install nsis"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()
