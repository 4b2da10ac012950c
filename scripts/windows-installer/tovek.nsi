; The per-user installer of tovek.exe: no administrator rights, everything under the current user's
; LocalAppData and HKCU. Built by `make windows-installer`, which passes:
;   VERSION (0.1.0), APP_ID (com.tovek.desktop), PROGRAM and LOADER (the files to install; LOADER
;   missing in a build without the WebView2 SDK), OUTFILE.
; The user's data (LocalAppData\<app id>, the device key in the Credential Manager) is theirs: the
; uninstaller leaves it.
; An x86-64 installer for an x86-64 program (and Wine without 32-bit support runs it too).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true
!include WinMessages.nsh

!define SCHEME_KEY "Software\Classes\tovek"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define UNINSTALLER "Uninstall Tovek.exe"

Name "Tovek"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tovek"
BrandingText "Tovek ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tovek"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tovek installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Tovek"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!macro QuitRunningTovek
  ; A running Tovek holds its program file: it is asked to quit first, as its tray's Quit does
  ; (WM_COMMAND 1003).
  FindWindow $0 "TovekMainWindow:${APP_ID}"
  StrCmp $0 0 +3
    SendMessage $0 ${WM_COMMAND} 1003 0 /TIMEOUT=5000
    Sleep 1000
!macroend

Section "Tovek"
  SetShellVarContext current
  !insertmacro QuitRunningTovek
  SetOutPath "$INSTDIR"
  File "/oname=tovek.exe" "${PROGRAM}"
  !ifdef LOADER
    File "/oname=WebView2Loader.dll" "${LOADER}"
  !endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortCut "$SMPROGRAMS\Tovek.lnk" "$INSTDIR\tovek.exe"

  ; tovek: links open the installed program (which writes the same keys at each start).
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:Tovek"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\tovek.exe",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\tovek.exe" "%1"'

  ; The entry under Apps.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tovek"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tovek"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\tovek.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro QuitRunningTovek
  Delete "$INSTDIR\tovek.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Tovek.lnk"
  DeleteRegKey HKCU "${SCHEME_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
