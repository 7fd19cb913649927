; What FerrowSetup.exe and HarlinSetup.exe share: a 64-bit installer for all users, its uninstall
; entry, Start-menu entries, the optional start with Windows, the ini defaults and the shared
; OPC proxy/stub.
;
; The build passes, with /D: PRODUCT (Ferrow or Harlin), OUT_FILE, STAGE (the folder of the
; program files to install) and OPCPROXY_DLL.
;
; Silent use:  Setup.exe /S [/AUTOSTART] [/D=folder]    Uninstall.exe /S
; Exit code 0 on success, 2 when the installation or the removal could not be done.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "MUI2.nsh"

!ifndef PRODUCT_VERSION
  !define PRODUCT_VERSION "1.0.0"
!endif
!define COMPANY "Tolman"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHARED_DLLS_KEY "Software\Microsoft\Windows\CurrentVersion\SharedDLLs"
; Both products use one copy of the proxy/stub, counted in SharedDLLs: the first install registers
; it, the last uninstall removes it.
!define PROXY_FOLDER "$COMMONFILES64\${COMPANY}"
!define PROXY_PATH "${PROXY_FOLDER}\opcproxy.dll"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${PRODUCT_VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; Ends a failed step: a silent run ends with exit code 2, an interactive one shows why first.
!macro Fail text
  SetErrorLevel 2
  IfSilent +2
    MessageBox MB_OK|MB_ICONSTOP "${text}"
  Abort "${text}"
!macroend

; The program must not run while its files are replaced or removed. CLASS is its main window's class.
!macro RefuseWhileRunning CLASS
  FindWindow $0 "${CLASS}"
  ${If} $0 <> 0
    !insertmacro Fail "${PRODUCT} 正在运行，请先彻底退出程序。"
  ${EndIf}
!macroend

; The ini defaults go in only when the file is not there: the user's settings stay.
!macro IniDefaults NAME
  ${IfNot} ${FileExists} "$INSTDIR\${NAME}"
    SetOutPath "$INSTDIR"
    File "/oname=${NAME}" "${STAGE}\${NAME}"
  ${EndIf}
!macroend

!macro ProxyInstall
  SetOutPath "${PROXY_FOLDER}"
  ClearErrors
  File "${OPCPROXY_DLL}"
  ${If} ${Errors}
    !insertmacro Fail "无法写入 ${PROXY_PATH}"
  ${EndIf}
  ; Counted once per product, however often the product is installed again.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "SharesOpcProxy"
  ${If} $0 <> 1
    ReadRegDWORD $1 HKLM "${SHARED_DLLS_KEY}" "${PROXY_PATH}"
    IntOp $1 $1 + 1
    WriteRegDWORD HKLM "${SHARED_DLLS_KEY}" "${PROXY_PATH}" $1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "SharesOpcProxy" 1
  ${EndIf}
  ; Registers the interfaces that no other marshaller on the machine serves yet (idempotent).
  ExecWait '"$SYSDIR\regsvr32.exe" /s /n /i:i "${PROXY_PATH}"' $0
  ${If} $0 <> 0
    !insertmacro Fail "opcproxy.dll 注册失败 ($0)"
  ${EndIf}
  ; Back to the program's folder: what runs or is linked next takes it as its working folder.
  SetOutPath "$INSTDIR"
!macroend

!macro ProxyUninstall
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "SharesOpcProxy"
  ${If} $0 = 1
    ReadRegDWORD $1 HKLM "${SHARED_DLLS_KEY}" "${PROXY_PATH}"
    IntOp $1 $1 - 1
    ${If} $1 > 0
      WriteRegDWORD HKLM "${SHARED_DLLS_KEY}" "${PROXY_PATH}" $1
    ${Else}
      ; The last product that uses it: remove what its registration added, then the file.
      ExecWait '"$SYSDIR\regsvr32.exe" /s /u /n /i:u "${PROXY_PATH}"' $0
      ${If} $0 <> 0
        !insertmacro Fail "opcproxy.dll 注销失败 ($0)"
      ${EndIf}
      DeleteRegValue HKLM "${SHARED_DLLS_KEY}" "${PROXY_PATH}"
      DeleteRegKey /ifempty HKLM "${SHARED_DLLS_KEY}"
      ; An OPC client that still has it loaded keeps the file until the next restart.
      Delete /REBOOTOK "${PROXY_PATH}"
      RMDir /REBOOTOK "${PROXY_FOLDER}"
    ${EndIf}
  ${EndIf}
!macroend

; The uninstall entry of Programs and Features, and the uninstaller itself.
!macro WriteUninstaller EXE
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
!macroend

!macro StartMenuEntries EXE
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortCut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"
!macroend

!macro RemoveStartMenuEntries
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
!macroend

; "/AUTOSTART" on the command line selects the start-with-Windows section (for silent installs).
!macro SelectAutostartFromCommandLine SECTION
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    SectionGetFlags ${SECTION} $1
    IntOp $1 $1 | ${SF_SELECTED}
    SectionSetFlags ${SECTION} $1
  ${EndIf}
!macroend

!macro AutostartEntry EXE
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${EXE}"'
!macroend

!macro RemoveAutostartEntry
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
!macroend
