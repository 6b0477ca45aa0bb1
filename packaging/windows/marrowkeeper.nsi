; The launcher's Windows installer: per user (no administrator), into the user's local
; programs folder, with a Start-menu shortcut and an entry in the user's installed
; programs. Built by scripts/make-windows-installer.sh, which passes:
;   MK_PROGRAM    the launcher's marrowkeeper.exe      MK_OUT       the installer to write
;   MK_VERSION    its version (1.2.3)                  MK_ICON      the product icon (.ico)
;   MK_PRODUCT    the product's name                   MK_PUBLISHER who publishes it
;   MK_IDENTIFIER the application's identifier         MK_SIGN      a program that signs the
;                                                                   file it is given (optional)
;   MK_NOTICES    the third-party notices (scripts/third-party.py), installed beside the
;                 program and shown on a page of their own
; Modes: normal (pages), silent (/S, nothing shown), and passive (/P: progress shown,
; nothing asked, closes when done, then starts the launcher), which the launcher's updater
; uses. Installing over an installed launcher replaces it and keeps the player's data; a
; failure on the way leaves the launcher that was there. The uninstaller leaves the game
; and the player's data unless given /REMOVEDATA, and never follows a link out of them.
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
!define FILE_ATTRIBUTE_DIRECTORY 0x10
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
!define ATTRIBUTES_OF_A_PLAIN_FOLDER 0x410
!define MOVEFILE_REPLACE_EXISTING_WRITE_THROUGH 0x9
!define WEBVIEW2_DOWNLOAD "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

Name "${MK_PRODUCT}"
OutFile "${MK_OUT}"
InstallDir "$LOCALAPPDATA\Programs\${MK_PRODUCT}"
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
; Others' software in the launcher and its terms: shown to read, nothing to agree to.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_PAGE_HEADER_TEXT "Third-party software"
!define MUI_PAGE_HEADER_SUBTEXT "${MK_PRODUCT} includes software by others, used under these terms."
!define MUI_LICENSEPAGE_TEXT_TOP "These notices are installed with ${MK_PRODUCT} as THIRD-PARTY-NOTICES.txt."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "Click Next to continue."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${MK_NOTICES}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckChosenFolder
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

; Whether the launcher may be written into a folder (on the stack; 1 or 0 back on it): one
; that is not there yet, is empty, or holds the launcher already. Never a file, and never a
; junction or link, which would put the launcher wherever it leads.
Function IsOwnFolder
  Exch $0
  Push $1
  System::Call 'kernel32::GetFileAttributesW(w r0) i .r1'
  ${If} $1 = -1
    StrCpy $1 1
  ${Else}
    IntOp $1 $1 & ${ATTRIBUTES_OF_A_PLAIN_FOLDER}
    ${If} $1 = ${FILE_ATTRIBUTE_DIRECTORY}
      ${DirState} "$0" $1
      ${If} $1 = 0
      ${OrIf} ${FileExists} "$0\marrowkeeper.exe"
        StrCpy $1 1
      ${Else}
        StrCpy $1 0
      ${EndIf}
    ${Else}
      StrCpy $1 0
    ${EndIf}
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}

  ; A folder given with /D must be one the launcher may use; the installed launcher's own
  ; (from its entry, which any program of the player's can rewrite) is taken only when it
  ; still is, else the default.
  ${If} $INSTDIR != "$LOCALAPPDATA\Programs\${MK_PRODUCT}"
    Push $INSTDIR
    Call IsOwnFolder
    Pop $R1
    ${If} $R1 != 1
      ${If} ${Silent}
      ${OrIf} $Passive == 1
        SetErrorLevel 2
        Quit
      ${EndIf}
      MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR already holds other files. Choose an empty \
        folder or the one ${MK_PRODUCT} is installed in."
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${MK_PRODUCT}"
    ${EndIf}
  ${Else}
    ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R1 != ""
      Push $R1
      Call IsOwnFolder
      Pop $R2
      ${If} $R2 = 1
      ${AndIf} ${FileExists} "$R1\marrowkeeper.exe"
        StrCpy $INSTDIR $R1
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function CheckChosenFolder
  Push $INSTDIR
  Call IsOwnFolder
  Pop $R1
  ${If} $R1 != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR already holds other files. Choose an empty \
      folder or the one ${MK_PRODUCT} is installed in."
    Abort
  ${EndIf}
FunctionEnd

; Puts the file written beside its place (NAME.new) in its place in one step, so that the
; folder always holds a whole one: the old until the new is complete.
!macro PUT_IN_PLACE name
  System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${name}.new", w "$INSTDIR\${name}", \
    i ${MOVEFILE_REPLACE_EXISTING_WRITE_THROUGH}) i .r0'
  ${If} $0 = 0
    Delete "$INSTDIR\${name}.new"
    Abort "${name} could not be replaced"
  ${EndIf}
!macroend

Function .onInstFailed
  Delete "$INSTDIR\marrowkeeper.exe.new"
  Delete "$INSTDIR\uninstall.exe.new"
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
  File "/oname=marrowkeeper.exe.new" "${MK_PROGRAM}"
  !insertmacro PUT_IN_PLACE "marrowkeeper.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe.new"
  !insertmacro PUT_IN_PLACE "uninstall.exe"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${MK_NOTICES}"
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

; Removes a folder and all it holds without entering a junction or link: one inside is
; removed as the link, and what it leads to stays; a folder that is itself one is only
; unlinked. (RMDir /r goes through them.)
Function un.RemoveTree
  Exch $0
  Push $1
  Push $2
  Push $3
  System::Call 'kernel32::GetFileAttributesW(w r0) i .r3'
  ${If} $3 <> -1
    IntOp $3 $3 & ${FILE_ATTRIBUTE_REPARSE_POINT}
    ${If} $3 = 0
      FindFirst $1 $2 "$0\*"
      ${DoWhile} $2 != ""
        ${If} $2 != "."
        ${AndIf} $2 != ".."
          System::Call 'kernel32::GetFileAttributesW(w "$0\$2") i .r3'
          IntOp $3 $3 & ${ATTRIBUTES_OF_A_PLAIN_FOLDER}
          ${If} $3 = ${FILE_ATTRIBUTE_DIRECTORY}
            Push "$0\$2"
            Call un.RemoveTree
          ${ElseIf} $3 = ${ATTRIBUTES_OF_A_PLAIN_FOLDER}
            RMDir "$0\$2"
          ${Else}
            SetFileAttributes "$0\$2" NORMAL
            Delete "$0\$2"
          ${EndIf}
        ${EndIf}
        FindNext $1 $2
      ${Loop}
      FindClose $1
    ${EndIf}
    RMDir "$0"
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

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
  Delete "$INSTDIR\marrowkeeper.exe.new"
  Delete "$INSTDIR\uninstall.exe.new"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${MK_PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The game, its saved data and the web view's profile (the session) are the player's.
  ${If} $RemoveData == 1
    Push "$LOCALAPPDATA\${MK_IDENTIFIER}"
    Call un.RemoveTree
    Push "$LOCALAPPDATA\${MK_PRODUCT}"
    Call un.RemoveTree
  ${EndIf}
SectionEnd
