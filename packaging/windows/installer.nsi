; The Windows installer: the program and praxen-cal with the DLLs they need, the simulated
; board as an optional component with its own Start-menu entry, and the shared folder of
; the board locks with its ACL. The uninstaller removes what was installed and leaves the
; user's records (%LOCALAPPDATA%\praxen-abscal) alone.
; For all users (Program Files; an administrator's) or, with /CurrentUser or without
; administrator rights, for the current user alone (%LOCALAPPDATA%\Programs, the user's
; Start menu and uninstall entry): such an install makes no shared lock folder (until an
; administrator makes it, the programs refuse a board and give the command) and registers no
; Event Log source.
; makensis -DVERSION=1.0.0 -DSTAGE=<install trees> -DOUTFILE=<setup.exe> -DLICENSE=<file>
;          -DICON=<file.ico> [-DSIGN=<sign.sh>]
; A 64-bit installer for a 64-bit program (a 32-bit one would not even start where
; nothing 32-bit runs).
Target amd64-unicode
!define PRODUCT "Praxen Absolute Calibration"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\praxen-abscal"
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; The uninstaller finds the mode it was installed in by where this value is (HKLM or HKCU).
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!include "MultiUser.nsh"
!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
; The board locks: every user may create files in it, none may delete another's (the same
; ACL that board/BoardLock.cpp names for a folder made by hand).
; The Event Log's source of the runs' outcomes, with praxen-cal.exe's message table.
!define EVENT_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${PRODUCT}"
!define LOCK_ACL "/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(RD,WD,X,RA,REA,RC,S) *S-1-5-32-545:(OI)(IO)(R) *S-1-3-0:(OI)(IO)F"

; The installer and its uninstaller signed as they are written (sign.sh: unsigned, and said
; so, without the lab's certificate).
!ifdef SIGN
  !finalize '"${SIGN}" "%1"'
  !uninstfinalize '"${SIGN}" "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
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
  !insertmacro MULTIUSER_INIT
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\program\bin\*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\praxen-abscal.exe"
  ; The shared folder of the board locks, %ProgramData%\praxen-abscal\locks: only an
  ; install for all users may make it (and give it its ACL).
  ${If} $MultiUser.InstallMode == "AllUsers"
    CreateDirectory "$APPDATA\praxen-abscal\locks"
    nsExec::ExecToLog 'icacls "$APPDATA\praxen-abscal\locks" ${LOCK_ACL}'
    Pop $0
    ; The Event Log's sources are the machine's: registered by an install for all users.
    WriteRegExpandStr HKLM "${EVENT_KEY}" "EventMessageFile" "$INSTDIR\praxen-cal.exe"
    WriteRegDWORD HKLM "${EVENT_KEY}" "TypesSupported" 7
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "The Praxen Absolute Calibration developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\praxen-abscal.exe",0'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Simulated board" SecSim
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\sim\bin\*.*"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (simulated board).lnk" \
    "$INSTDIR\praxen-abscal.exe" "--simulate --meter simulated --switch"
SectionEnd

LangString DESC_Program ${LANG_ENGLISH} "The desktop program and the command-line tool praxen-cal."
LangString DESC_Sim ${LANG_ENGLISH} "A simulated board (sim\Karvolt.dll, loaded only with --simulate) and its bench tool praxen-sim, to try the program without a board."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} $(DESC_Program)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSim} $(DESC_Sim)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; The uninstall entry's size, in KiB, of everything installed (the simulated board too).
Section "-Size"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; What was installed goes, file by file; the users' records (backups, runs) and the board locks' folder
; (shared with any other install) stay.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} (simulated board).lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; The files by name, as they were installed: a DLL that someone else put here stays.
!include "${STAGE}\program-uninstall.nsh"
!include "${STAGE}\sim-uninstall.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${If} $MultiUser.InstallMode == "AllUsers"
    DeleteRegKey HKLM "${EVENT_KEY}"
  ${EndIf}
SectionEnd
