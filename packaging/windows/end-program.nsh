; Shared by the installer and the uninstaller: ends a running nodrella.exe
; (taskkill, as Windows and wine have it; it keeps no data) and removes its
; file, waiting up to 5 s for the ended program to let go of it. Afterwards
; "$INSTDIR\nodrella.exe" exists only when it could not be removed: the
; program still runs or the file is protected. Uses $0 and $1.
!macro RemoveProgramFile
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM nodrella.exe'
  Pop $0
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\nodrella.exe"
    ${IfNot} ${FileExists} "$INSTDIR\nodrella.exe"
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 50
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
!macroend
