; HarlinSetup.exe: the receiver Harlin.exe with Drumlin.dll and the OPC proxy/stub, its login file's
; defaults, the OPC server "Tavish" registered, the Start-menu entries and, when chosen, the start with
; Windows. See common.nsh for the build's defines.
!define PRODUCT "Harlin"
!define MAIN_WINDOW_CLASS "_Lumbra_BML"
; Harlin's registration announces the OPC DA 2.0 category; the category's own key is removed again
; only when this installer made it.
!define OPC_DA20_CATEGORY_KEY "Component Categories\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}"
!include "common.nsh"

Section "Harlin 接收端" SecProgram
  SectionIn RO
  !insertmacro RefuseWhileRunning "${MAIN_WINDOW_CLASS}"
  SetOutPath "$INSTDIR"
  ClearErrors
  File "${STAGE}\Harlin.exe"
  File "${STAGE}\Drumlin.dll"
  ${If} ${Errors}
    !insertmacro Fail "无法写入 $INSTDIR"
  ${EndIf}
  !insertmacro IniDefaults "license.ini"
  !insertmacro WriteUninstaller "Harlin.exe"
  !insertmacro ProxyInstall

  ClearErrors
  EnumRegKey $0 HKCR "${OPC_DA20_CATEGORY_KEY}" 0
  ${If} ${Errors}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "MadeOpcCategory" 1
  ${EndIf}
  ExecWait '"$INSTDIR\Harlin.exe" /RegServer' $0
  ${If} $0 <> 0
    !insertmacro Fail "OPC 服务器 Tavish 注册失败 ($0)"
  ${EndIf}
  !insertmacro StartMenuEntries "Harlin.exe"
SectionEnd

Section /o "随 Windows 启动" SecAutostart
  !insertmacro AutostartEntry "Harlin.exe"
SectionEnd

Function .onInit
  !insertmacro SelectAutostartFromCommandLine ${SecAutostart}
FunctionEnd

; The user's license.ini, Harlin.ini and hash-table files stay in the folder.
Section "Uninstall"
  !insertmacro RefuseWhileRunning "${MAIN_WINDOW_CLASS}"
  !insertmacro RemoveAutostartEntry
  !insertmacro RemoveStartMenuEntries
  ExecWait '"$INSTDIR\Harlin.exe" /UnregServer' $0
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeOpcCategory"
  ${If} $0 = 1
    DeleteRegKey HKCR "${OPC_DA20_CATEGORY_KEY}"
  ${EndIf}
  !insertmacro ProxyUninstall
  Delete "$INSTDIR\Harlin.exe"
  Delete "$INSTDIR\Drumlin.dll"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
