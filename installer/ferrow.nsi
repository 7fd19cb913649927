; FerrowSetup.exe: the gateway Ferrow.exe with the OPC proxy/stub, its login file's defaults, the
; Start-menu entries and, when chosen, the start with Windows. See common.nsh for the build's defines.
!define PRODUCT "Ferrow"
!define MAIN_WINDOW_CLASS "_Ferrow_BML"
!include "common.nsh"

Section "Ferrow 网关" SecProgram
  SectionIn RO
  !insertmacro RefuseWhileRunning "${MAIN_WINDOW_CLASS}"
  SetOutPath "$INSTDIR"
  ClearErrors
  File "${STAGE}\Ferrow.exe"
  ${If} ${Errors}
    !insertmacro Fail "无法写入 $INSTDIR\Ferrow.exe"
  ${EndIf}
  !insertmacro IniDefaults "ferrow.ini"
  !insertmacro WriteUninstaller "Ferrow.exe"
  !insertmacro ProxyInstall
  !insertmacro StartMenuEntries "Ferrow.exe"
SectionEnd

Section /o "随 Windows 启动" SecAutostart
  !insertmacro AutostartEntry "Ferrow.exe"
SectionEnd

Function .onInit
  !insertmacro SelectAutostartFromCommandLine ${SecAutostart}
FunctionEnd

; The user's ferrow.ini, projects (*.upt) and hash-table files stay in the folder.
Section "Uninstall"
  !insertmacro RefuseWhileRunning "${MAIN_WINDOW_CLASS}"
  !insertmacro RemoveAutostartEntry
  !insertmacro RemoveStartMenuEntries
  !insertmacro ProxyUninstall
  Delete "$INSTDIR\Ferrow.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
