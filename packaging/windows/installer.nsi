; The Windows installer of the Quillmere Connector, for the current user, without administrator rights.
; cmake/windows_installer.cmake runs makensis with:
;   VERSION      the program's version, such as 0.5.2
;   PROGRAM      the packaged build's quillmere-connector.exe
;   OUTFILE      where the installer goes
;   WEB_APP_URL  the web app's address, for the "installed apps" entry
; It installs into the user's programs folder, adds a Start-menu entry and a Startup shortcut (the
; connector starts with the session, its console window minimised), registers quillmere:// exactly as the
; program registers itself, and lists its uninstaller among the user's installed apps. The uninstaller
; stops a running connector and removes all of that; the settings and log files in the profile stay.

!ifndef VERSION | PROGRAM | OUTFILE | WEB_APP_URL
  !error "VERSION, PROGRAM, OUTFILE and WEB_APP_URL must be defined"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Quillmere Connector"
!define EXE "quillmere-connector.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillmereConnector"
!define SHORTCUT "${PRODUCT}.lnk"
; The scheme's keys and the command, as the program writes them at its own registration.
!define SCHEME_KEY "Software\Classes\quillmere"
!define SCHEME_COMMAND_KEY "Software\Classes\quillmere\shell\open\command"
!define SCHEME_COMMAND '"$INSTDIR\${EXE}" "%1"'

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Quillmere"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Quillmere"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_WELCOMEPAGE_TEXT "This installs the ${PRODUCT} ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\nThe connector types the tickers you pick in the Quillmere web app into your trading application. It starts with Windows, in a minimised console window, and quillmere:// links start it too.$\r$\n$\r$\nClick Install to go on."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start the ${PRODUCT} now"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "A running connector is stopped first. Your settings and log files (.quillmere-connector.json and .quillmere-connector.log in your profile folder) stay."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Ends every process whose executable is the file named on the stack (letter case ignored, as Windows
; paths), waiting a bounded time for each. A running connector holds its .exe, so neither an update nor
; the removal could replace or delete it; a copy of the program elsewhere is left alone. Ending it is
; what closing its console window does: it keeps no state that could be lost.
!define PROCESS_LIST_BYTES 65536
!define PROCESS_ACCESS 0x101001  ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
!define STOP_WAIT_MS 5000
!macro STOP_PROGRAM_FUNCTION prefix
Function ${prefix}StopProgram
  Exch $R0
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  System::Alloc ${PROCESS_LIST_BYTES}
  Pop $1
  System::Call 'kernel32::K32EnumProcesses(p r1, i ${PROCESS_LIST_BYTES}, *i .r2) i .r0'
  ${If} $0 <> 0
    StrCpy $3 0
    ${DoWhile} $3 < $2
      IntPtrOp $4 $1 + $3
      System::Call '*$4(i .r5)'
      System::Call 'kernel32::OpenProcess(i ${PROCESS_ACCESS}, i 0, i r5) p .r6'
      ${If} $6 P<> 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r7, *i ${NSIS_MAX_STRLEN}) i .r8'
        ${If} $8 <> 0
        ${AndIf} $7 == $R0
          DetailPrint "Stopping the running connector (process $5)"
          System::Call 'kernel32::TerminateProcess(p r6, i 1)'
          System::Call 'kernel32::WaitForSingleObject(p r6, i ${STOP_WAIT_MS}) i .r8'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r6)'
      ${EndIf}
      IntOp $3 $3 + 4
    ${Loop}
  ${EndIf}
  System::Free $1
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
  Pop $R0
FunctionEnd
!macroend
!insertmacro STOP_PROGRAM_FUNCTION ""
!insertmacro STOP_PROGRAM_FUNCTION "un."

Section "Install"
  SetShellVarContext current
  Push "$INSTDIR\${EXE}"
  Call StopProgram

  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The Start-menu entry opens the console window as usual; the Startup one starts it minimised.
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" \
      "Types the tickers you pick in the Quillmere web app into your trading application"
  CreateShortcut "$SMSTARTUP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWMINIMIZED "" \
      "Starts the Quillmere Connector with Windows"

  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Quillmere Protocol"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_COMMAND_KEY}" "" '${SCHEME_COMMAND}'

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quillmere"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${WEB_APP_URL}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Push "$INSTDIR\${EXE}"
  Call un.StopProgram

  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$SMSTARTUP\${SHORTCUT}"

  ; The scheme only while it starts this copy: a copy of the program elsewhere may have taken it over
  ; at its own start, and its links must keep working.
  ReadRegStr $0 HKCU "${SCHEME_COMMAND_KEY}" ""
  ${If} $0 == '${SCHEME_COMMAND}'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The list of installed apps and the programs folder only when nothing else is in them.
  DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"

  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"
SectionEnd

; The uninstaller runs as a copy of itself in a folder of its own in the temporary folder, which it
; cannot delete while it runs (that folder is its current folder too), and a user may not schedule a
; deletion at the next restart. So, once the uninstallation succeeded and the window closes, a hidden
; command prompt deletes the copy and its folder after the copy has ended: four tries, about 1, 3, 7 and
; 15 seconds later. (A plain chain of commands: loops and bracketed blocks on one command line are
; read differently by Wine's command prompt.)
!define REMOVE_COPY 'del /f /q "$EXEPATH" & rd "$EXEDIR"'
Function un.onUninstSuccess
  ${GetParent} "$EXEDIR" $0
  ${GetFileName} "$EXEDIR" $1
  StrCpy $1 $1 4
  ${If} $0 == $TEMP
  ${AndIf} $1 == "~nsu"
    ; Started in the temporary folder: a process's current folder cannot be removed.
    SetOutPath "$TEMP"
    ExecShell "open" "$SYSDIR\cmd.exe" '/d /c ping -n 2 127.0.0.1 & ${REMOVE_COPY} & ping -n 3 127.0.0.1 & ${REMOVE_COPY} & ping -n 5 127.0.0.1 & ${REMOVE_COPY} & ping -n 9 127.0.0.1 & ${REMOVE_COPY}' SW_HIDE
  ${EndIf}
FunctionEnd
