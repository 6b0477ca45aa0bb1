; The launcher's Windows installer: per user (no administrator), into the user's local
; programs folder, with a Start-menu shortcut and an entry in the user's installed
; programs. Built by scripts/make-windows-installer.sh, which passes:
;   MK_PROGRAM    the launcher's marrowkeeper.exe      MK_OUT       the installer to write
;   MK_VERSION    its version (1.2.3)                  MK_ICON      the product icon (.ico)
;   MK_PRODUCT    the product's name                   MK_PUBLISHER who publishes it
;   MK_IDENTIFIER the application's identifier         MK_SIGN      a program that signs the
;                                                                   file it is given (optional)
; Modes: normal (pages), silent (/S, nothing shown), and passive (/P: progress shown,
; nothing asked, closes when done, then starts the launcher), which the launcher's updater
; uses. Installing over an installed launcher replaces it in place and keeps the player's
; data. The uninstaller leaves the game and the player's data unless given /REMOVEDATA.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${MK_IDENTIFIER}"
!define WINDOW_CLASS "MarrowkeeperWindow"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${MK_PRODUCT}"
OutFile "${MK_OUT}"
InstallDir "$LOCALAPPDATA\Programs\${MK_PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${MK_PRODUCT} ${MK_VERSION}"
VIProductVersion "${MK_VERSION}.0"
VIAddVersionKey "ProductName" "${MK_PRODUCT}"
VIAddVersionKey "ProductVersion" "${MK_VERSION}"
VIAddVersionKey "FileVersion" "${MK_VERSION}"
VIAddVersionKey "FileDescription" "${MK_PRODUCT} installer"
VIAddVersionKey "CompanyName" "${MK_PUBLISHER}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${MK_PUBLISHER}"

!ifdef MK_SIGN
  !uninstfinalize '"${MK_SIGN}" "%1"'
  !finalize '"${MK_SIGN}" "%1"'
!endif

!define MUI_ICON "${MK_ICON}"
!define MUI_UNICON "${MK_ICON}"
!define MUI_ABORTWARNING

Var Passive
Var RemoveData

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\marrowkeeper.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; A running launcher holds its program file: it is asked to close, given ten seconds,
; then ended. Shared by the installer and the uninstaller.
!macro CLOSE_LAUNCHER prefix
Function ${prefix}CloseLauncher
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}" ""
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    ${If} $1 == 0
      DetailPrint "Closing the running ${MK_PRODUCT}"
      SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 20
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM marrowkeeper.exe'
      Pop $0
      Sleep 500
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_LAUNCHER ""
!insertmacro CLOSE_LAUNCHER "un."

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; The launcher needs the WebView2 runtime, which Windows 11 has and Windows 10 usually
; has; without it the player is told, in plain words, what to get and where.
Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "The Microsoft Edge WebView2 Runtime is missing: ${WEBVIEW2_DOWNLOAD}"
    ${IfNot} ${Silent}
    ${AndIf} $Passive != 1
      MessageBox MB_OK|MB_ICONINFORMATION "${MK_PRODUCT} needs the Microsoft Edge WebView2 Runtime, \
        which is not on this computer.$\r$\n$\r$\nGet it free from Microsoft at \
        ${WEBVIEW2_DOWNLOAD} and install it. ${MK_PRODUCT} is installed and will start once \
        the runtime is there."
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "${MK_PRODUCT}"
  SetShellVarContext current
  Call CloseLauncher
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=marrowkeeper.exe" "${MK_PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${MK_PRODUCT}.lnk" "$INSTDIR\marrowkeeper.exe" "" \
    "$INSTDIR\marrowkeeper.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${MK_PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${MK_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MK_PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\marrowkeeper.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call CheckWebView2
  ; After an update the installer brings the new launcher up.
  ${If} $Passive == 1
    Exec '"$INSTDIR\marrowkeeper.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseLauncher
  Delete "$INSTDIR\marrowkeeper.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${MK_PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The game, its saved data and the web view's profile (the session) are the player's.
  ${If} $RemoveData == 1
    RMDir /r "$LOCALAPPDATA\${MK_IDENTIFIER}"
    RMDir /r "$LOCALAPPDATA\${MK_PRODUCT}"
  ${EndIf}
SectionEnd
