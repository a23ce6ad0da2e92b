; The Windows installer: the program and praxen-cal with the DLLs they need, the simulated
; board as an optional component with its own Start-menu entry, and the shared folder of
; the board locks with its ACL. The uninstaller removes what was installed and leaves the
; user's records (%LOCALAPPDATA%\praxen-abscal) alone.
; makensis -DVERSION=1.0.0 -DSTAGE=<install trees> -DOUTFILE=<setup.exe> -DLICENSE=<file>
; A 64-bit installer for a 64-bit program (a 32-bit one would not even start where
; nothing 32-bit runs).
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Praxen Absolute Calibration"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\praxen-abscal"
; The board locks: every user may create files in it, none may delete another's (the same
; ACL that board/BoardLock.cpp names for a folder made by hand).
!define LOCK_ACL "/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(RD,WD,X,RA,REA,RC,S) *S-1-5-32-545:(OI)(IO)(R) *S-1-3-0:(OI)(IO)F"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} is a 64-bit program." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\program\bin\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\praxen-abscal.exe"
  ; The shared folder of the board locks, %ProgramData%\praxen-abscal\locks.
  CreateDirectory "$APPDATA\praxen-abscal\locks"
  nsExec::ExecToLog 'icacls "$APPDATA\praxen-abscal\locks" ${LOCK_ACL}'
  Pop $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Praxen Absolute Calibration developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Simulated board" SecSim
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\sim\bin\*.*"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (simulated board).lnk" \
    "$INSTDIR\praxen-abscal.exe" "--simulate"
SectionEnd

LangString DESC_Program ${LANG_ENGLISH} "The desktop program and the command-line tool praxen-cal."
LangString DESC_Sim ${LANG_ENGLISH} "A simulated board (Karvolt.dll beside the programs) and its bench tool praxen-sim, to try the program without a board."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} $(DESC_Program)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSim} $(DESC_Sim)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; What was installed goes; the users' records (backups, runs) and the board locks' folder
; (shared with any other install) stay.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (simulated board).lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\imageformats"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
