; The per-user Windows installer: the programs into
; %LOCALAPPDATA%\Programs\dazeduzaro, where the user may write, so the
; settings and the log stay beside them as the original kept them; a
; Start-menu entry; an uninstaller, also listed in the system's apps.
; makensis -DVERSION=1.2 -DSTAGE=<folder with the .exe files> -DOUTFILE=<setup.exe>
Unicode true
; 64-bit: the programs are, and the 32-bit stub needs the 32-bit Wine.
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\dazeduzaro"

Name "DAZEduzaro ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\dazeduzaro"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\dazeduzaro-cli.exe"
!if /FileExists "${STAGE}\dazeduzaro.exe"
  File "${STAGE}\dazeduzaro.exe"
  CreateShortcut "$SMPROGRAMS\DAZEduzaro.lnk" "$INSTDIR\dazeduzaro.exe"
!else
  ; Without the window the entry opens a console on the command line's help.
  CreateShortcut "$SMPROGRAMS\DAZEduzaro.lnk" "$SYSDIR\cmd.exe" '/k "$INSTDIR\dazeduzaro-cli.exe" --help'
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "DAZEduzaro"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\dazeduzaro-cli.exe"
  Delete "$INSTDIR\dazeduzaro.exe"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\DAZEduzaro.lnk"
  ; The settings, the log and an image stay: they are the user's. The folder
  ; goes only when empty.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
