; The uninstaller of Tavrin Nodrella, Desinstalar.exe, which the installer
; puts beside the program. It is an ordinary program rather than NSIS's own
; uninstaller, which copies itself to the temporary folder and returns
; before its work: run as it is, with /S or not, its exit status is its
; own, and nothing of it stays behind.
;   makensis -DVERSION=<version> -DREVISION=<packages' revision> -DOUTFILE=Desinstalar.exe desinstalar.nsi
; Exit status: 0 when everything is gone but the uninstaller's own file,
; which cannot go while it runs and goes a moment after (see the end of the
; section); 1 when something stayed (named in a message, which a silent run
; skips), the uninstall entry and the uninstaller then staying for another
; try; 2 when the program's file could not be removed: every running copy
; of the program has been ended by then, and nothing else is touched; 3
; when the user answered no to the question, or it could not be asked:
; nothing is touched.

Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SetDateSave off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "end-program.nsh"

!define PRODUCT "Tavrin Nodrella"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TavrinNodrella"

Name "${PRODUCT} ${VERSION}"
Caption "Desinstalar ${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show

VIProductVersion "${VERSION}.${REVISION}"
VIAddVersionKey /LANG=1034 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1034 "CompanyName" "Tavrin"
VIAddVersionKey /LANG=1034 "FileDescription" "Desinstalador de ${PRODUCT}"
VIAddVersionKey /LANG=1034 "FileVersion" "${VERSION}.${REVISION}"
VIAddVersionKey /LANG=1034 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1034 "LegalCopyright" "© Tavrin"

!define MUI_ICON "nodrella.ico"
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Desinstalación terminada"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Se ha quitado ${PRODUCT} de este equipo."
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Var Left  ; what stayed, a line each

Function .onInit
  SetShellVarContext current
  ; The uninstaller stands in the folder it removes.
  StrCpy $INSTDIR $EXEDIR
  MessageBox MB_YESNO|MB_ICONQUESTION "¿Quitar ${PRODUCT} de este equipo?" /SD IDYES IDYES +3
  SetErrorLevel 3
  Abort
FunctionEnd

; Removes a file; if it stays, it is named in $Left.
!macro Remove path
  Delete "${path}"
  ${If} ${FileExists} "${path}"
    StrCpy $Left "$Left$\r$\n  ${path}"
  ${EndIf}
!macroend

Section "Desinstalar"
  StrCpy $Left ""
  ; The program first, every running copy ended (end-program.nsh). If its
  ; file cannot be removed, nothing else is touched, so that a later run
  ; finishes the work.
  !insertmacro RemoveProgramFile
  ${If} ${FileExists} "$INSTDIR\nodrella.exe"
    DetailPrint "No se pudo quitar $INSTDIR\nodrella.exe."
    MessageBox MB_OK|MB_ICONSTOP "No se pudo quitar $INSTDIR\nodrella.exe: el programa sigue abierto o el archivo está protegido. No se ha quitado nada; cierra Tavrin Nodrella y vuelve a intentarlo." /SD IDOK
    SetErrorLevel 2
    Return
  ${EndIf}

  !insertmacro Remove "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro Remove "$INSTDIR\LEEME.txt"
  !insertmacro Remove "$INSTDIR\AVISOS-DE-TERCEROS.txt"
  !insertmacro Remove "$INSTDIR\nodrella.cdx.json"
  ; Anything else in the folder is not the installer's: it stays, named.
  FindFirst $4 $5 "$INSTDIR\*"
  ${DoWhile} $5 != ""
    ${If} $5 != "."
    ${AndIf} $5 != ".."
    ${AndIf} $5 != "Desinstalar.exe"
      StrCpy $Left "$Left$\r$\n  $INSTDIR\$5"
    ${EndIf}
    FindNext $4 $5
  ${Loop}
  FindClose $4
  ${If} $Left != ""
    ; The entry and the uninstaller stay, for another try.
    DetailPrint "No se pudo quitar todo."
    MessageBox MB_OK|MB_ICONEXCLAMATION "No se pudo quitar todo. Queda, porque está abierto en otro programa, protegido o no es de ${PRODUCT}:$Left$\r$\n$\r$\nCiérralo o quítalo y vuelve a ejecutar Desinstalar.exe." /SD IDOK
    SetErrorLevel 1
    Return
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; Last the uninstaller itself, which is running and cannot remove its
  ; own file. Windows lets a running program be moved, so it moves to a
  ; folder of its own in the temporary folder (wine does not let it: it
  ; then stays where it is); a hidden command removes it, and the folder it
  ; is in, once this process has ended: it tries every second, 300 times at
  ; most.
  StrCpy $3 "$INSTDIR"
  CreateDirectory "$TEMP"
  ClearErrors
  GetTempFileName $2 "$TEMP"
  ${IfNot} ${Errors}
    Delete "$2"
    CreateDirectory "$2"
    Rename "$EXEPATH" "$2\Desinstalar.exe"
    ${If} ${FileExists} "$2\Desinstalar.exe"
      StrCpy $3 "$2"
      RMDir "$INSTDIR"
    ${Else}
      RMDir "$2"
    ${EndIf}
  ${EndIf}
  ExecShell "open" "$SYSDIR\cmd.exe" '/d /c for /l %i in (1,1,300) do @(ping -n 2 127.0.0.1 >nul 2>&1 & del /f /q "$3\Desinstalar.exe" >nul 2>&1 & rmdir "$3" >nul 2>&1 & if not exist "$3" exit)' SW_HIDE
  DetailPrint "${PRODUCT} se ha quitado de este equipo."
SectionEnd
