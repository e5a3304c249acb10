; The per-user Windows installer: the programs into
; %LOCALAPPDATA%\Programs\dazeduzaro, where the user may write, so the
; settings and the log stay beside them as the original kept them; Start-menu
; entries for the window, a console in the install folder and the guide; .enc
; images opening in the window; an uninstaller, listed in the user's apps.
; Czech on a Czech system, English elsewhere.
; makensis -INPUTCHARSET UTF8 -DVERSION=1.2 -DPUBLISHER=<name> -DSTAGE=<folder with
;   the .exe files and README.md> -DICON=<dazeduzaro.ico> -DOUTFILE=<setup.exe>
Unicode true
; 64-bit: the programs are, and the 32-bit stub needs the 32-bit Wine.
Target amd64-unicode
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_ROOT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define CLASSES "Software\Classes"
!define PROGID "DAZEduzaro.Image"

Name "DAZEduzaro ${VERSION}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\dazeduzaro"
InstallDirRegKey HKCU "${UNINSTALL_ROOT}\dazeduzaro" "InstallLocation"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=0 "ProductName" "DAZEduzaro"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=0 "FileDescription" "DAZEduzaro ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"

; The first language is the one for a system whose language is neither.
LoadLanguageFile "${NSISDIR}\Contrib\Language files\English.nlf"
LoadLanguageFile "${NSISDIR}\Contrib\Language files\Czech.nlf"
LangString ConsoleEntry ${LANG_CZECH} "DAZEduzaro – příkazový řádek"
LangString ConsoleEntry ${LANG_ENGLISH} "DAZEduzaro – command line"
LangString GuideEntry ${LANG_CZECH} "DAZEduzaro – návod"
LangString GuideEntry ${LANG_ENGLISH} "DAZEduzaro – guide"
LangString ImageType ${LANG_CZECH} "Program pro regulátor DORU"
LangString ImageType ${LANG_ENGLISH} "DORU controller program"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var UninstallKey

; Each install folder has an uninstall key of its own (dazeduzaro,
; dazeduzaro-2, ...), so a second install elsewhere leaves the first listed.
; Sets $UninstallKey to the key naming $INSTDIR, else to the first free one.
!macro FIND_UNINSTALL_KEY un
Function ${un}FindUninstallKey
  Push $0
  Push $1
  Push $2
  StrCpy $UninstallKey ""
  StrCpy $2 ""
  ${For} $0 1 100
    ${If} $0 == 1
      StrCpy $1 "dazeduzaro"
    ${Else}
      StrCpy $1 "dazeduzaro-$0"
    ${EndIf}
    ClearErrors
    ReadRegStr $UninstallKey HKCU "${UNINSTALL_ROOT}\$1" "InstallLocation"
    ${If} ${Errors}
    ${AndIf} $2 == ""
      StrCpy $2 $1
    ${ElseIf} $UninstallKey == $INSTDIR
      StrCpy $2 $1
      ${Break}
    ${EndIf}
  ${Next}
  StrCpy $UninstallKey $2
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro FIND_UNINSTALL_KEY ""
!insertmacro FIND_UNINSTALL_KEY "un."

Section
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\dazeduzaro-cli.exe"
  File "${STAGE}\README.md"
!if /FileExists "${STAGE}\dazeduzaro.exe"
  File "${STAGE}\dazeduzaro.exe"
  CreateShortcut "$SMPROGRAMS\DAZEduzaro.lnk" "$INSTDIR\dazeduzaro.exe"
  !define ICON_PROGRAM "dazeduzaro.exe"
  ; An image opens in the window, for this user.
  WriteRegStr HKCU "${CLASSES}\.enc" "" "${PROGID}"
  WriteRegStr HKCU "${CLASSES}\${PROGID}" "" "$(ImageType)"
  WriteRegStr HKCU "${CLASSES}\${PROGID}\DefaultIcon" "" '"$INSTDIR\dazeduzaro.exe",0'
  WriteRegStr HKCU "${CLASSES}\${PROGID}\shell\open\command" "" '"$INSTDIR\dazeduzaro.exe" "%1"'
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!else
  ; Without the window the entry opens a console on the command line's help.
  CreateShortcut "$SMPROGRAMS\DAZEduzaro.lnk" "$SYSDIR\cmd.exe" '/k "$INSTDIR\dazeduzaro-cli.exe" --help'
  !define ICON_PROGRAM "dazeduzaro-cli.exe"
!endif
  ; The shortcuts start in $INSTDIR (the output folder): the console is there.
  CreateShortcut "$SMPROGRAMS\$(ConsoleEntry).lnk" "$SYSDIR\cmd.exe" '/k dazeduzaro-cli.exe --help' "$INSTDIR\dazeduzaro-cli.exe" 0
  CreateShortcut "$SMPROGRAMS\$(GuideEntry).lnk" "$WINDIR\notepad.exe" '"$INSTDIR\README.md"'
  WriteUninstaller "$INSTDIR\uninstall.exe"

  Call FindUninstallKey
  StrCpy $0 "${UNINSTALL_ROOT}\$UninstallKey"
  WriteRegStr HKCU $0 "DisplayName" "DAZEduzaro"
  WriteRegStr HKCU $0 "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU $0 "DisplayIcon" '"$INSTDIR\${ICON_PROGRAM}",0'
  WriteRegStr HKCU $0 "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU $0 "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU $0 "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU $0 "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU $0 "NoModify" 1
  WriteRegDWORD HKCU $0 "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD HKCU $0 "EstimatedSize" $1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\dazeduzaro-cli.exe"
  Delete "$INSTDIR\dazeduzaro.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\DAZEduzaro.lnk"
  ; Under either language's name: the install may have spoken the other.
  Delete "$SMPROGRAMS\DAZEduzaro – příkazový řádek.lnk"
  Delete "$SMPROGRAMS\DAZEduzaro – command line.lnk"
  Delete "$SMPROGRAMS\DAZEduzaro – návod.lnk"
  Delete "$SMPROGRAMS\DAZEduzaro – guide.lnk"
  ; The settings, the log and an image stay: they are the user's. The folder
  ; goes only when empty.
  RMDir "$INSTDIR"

  ; The association goes when it is this install's; another install's stays.
  ReadRegStr $0 HKCU "${CLASSES}\${PROGID}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\dazeduzaro.exe" "%1"'
    DeleteRegKey HKCU "${CLASSES}\${PROGID}"
    ReadRegStr $0 HKCU "${CLASSES}\.enc" ""
    ${If} $0 == "${PROGID}"
      DeleteRegValue HKCU "${CLASSES}\.enc" ""
      DeleteRegKey /ifempty HKCU "${CLASSES}\.enc"
    ${EndIf}
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ${EndIf}

  Call un.FindUninstallKey
  ReadRegStr $0 HKCU "${UNINSTALL_ROOT}\$UninstallKey" "InstallLocation"
  ${If} $0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_ROOT}\$UninstallKey"
  ${EndIf}
SectionEnd
