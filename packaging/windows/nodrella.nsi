; The Windows installer of Tavrin Nodrella: a per-user install, with no
; administrator rights, into the user's own programs folder, a Start-menu
; shortcut and an uninstaller (Desinstalar.exe, made from desinstalar.nsi)
; listed with the system's programs.
;   makensis -DVERSION=<version> -DREVISION=<packages' revision> -DEXE=nodrella.exe
;            -DUNINSTALLER=Desinstalar.exe -DREADME=LEEME.txt -DNOTICES=AVISOS.txt -DBOM=nodrella.cdx.json
;            -DOUTFILE=setup.exe [-DSIGN="command %1"] nodrella.nsi
; With SIGN, the installer is signed by that command (%1: the file) as it is
; made; the program and the uninstaller come signed already.

; The program is x86-64 only, and so is its installer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "end-program.nsh"

!ifdef SIGN
  !finalize '${SIGN}'
!endif
; Files keep no date of their own in the installer: two builds of one
; commit give the same bytes.
SetDateSave off

!define PRODUCT "Tavrin Nodrella"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinNodrella"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.${REVISION}"
VIAddVersionKey /LANG=1034 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1034 "CompanyName" "Tavrin"
VIAddVersionKey /LANG=1034 "FileDescription" "Instalador de ${PRODUCT}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}.${REVISION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "© Tavrin"

!define MUI_ICON "nodrella.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\nodrella.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_LANGUAGE "Spanish"

; A copy already installed is replaced: a running program is ended first
; (end-program.nsh). If its file stays, nothing is touched: a message (the
; exit status 2 when silent) and the end.
!macro EndRunningProgram
  !insertmacro RemoveProgramFile
  ${If} ${FileExists} "$INSTDIR\nodrella.exe"
    MessageBox MB_OK|MB_ICONSTOP "Cierra Tavrin Nodrella y vuelve a intentarlo." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Section "Tavrin Nodrella"
  SetShellVarContext current
  ${If} ${FileExists} "$INSTDIR\nodrella.exe"
    !insertmacro EndRunningProgram
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "/oname=nodrella.exe" "${EXE}"
  File "/oname=LEEME.txt" "${README}"
  File "/oname=AVISOS-DE-TERCEROS.txt" "${NOTICES}"
  File "/oname=Desinstalar.exe" "${UNINSTALLER}"
  File "/oname=nodrella.cdx.json" "${BOM}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\nodrella.exe" "" "$INSTDIR\nodrella.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}-${REVISION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tavrin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nodrella.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" 1700
SectionEnd
