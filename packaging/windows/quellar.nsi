; The Windows installer, quellar-<version>-setup.exe, made by `scripts/package --windows` from the
; folder that packaging/windows/stage lays out:
;
;   makensis -DVERSION=1.0.5 -DSTAGE=DIR -DFILES_NSH=FILE -DOUTFILE=FILE quellar.nsi
;
; Per machine (Program Files, elevated) or per user (AppData\Local\Programs, no elevation), as
; NSIS's MultiUser pages offer; /S installs silently, /AllUsers or /CurrentUser picks the mode
; there, /DESKTOP adds the desktop shortcut and /PUBLICAR the monthly publishing task.
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!define /IfNDef PUBLISHER "Quellar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quellar"
; The installer's own record of where and how it installed; the program's settings are a file.
!define INSTALL_KEY "Software\Quellar\Installer"
!define TASK "Quellar-publicar"

Name "Quellar"
OutFile "${OUTFILE}"
BrandingText "Quellar ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 ProductName "Quellar"
VIAddVersionKey /LANG=0 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 FileVersion "${VERSION}"
VIAddVersionKey /LANG=0 CompanyName "${PUBLISHER}"
VIAddVersionKey /LANG=0 FileDescription "Instalador do Quellar"
VIAddVersionKey /LANG=0 LegalCopyright "${PUBLISHER}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR Quellar
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${INSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME InstallLocation
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${INSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME InstallMode
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include TextFunc.nsh

!define MUI_ICON "${STAGE}\quellar.ico"
!define MUI_UNICON "${STAGE}\quellar.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartQuellar
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE PortugueseBR

; %LOCALAPPDATA%\Quellar of the user who installs: the shortcuts start the program there, where
; Lib\32\libpq.dll is found and relatorio.txt is written.
Var WorkingFolder

Function FindWorkingFolder
  SetShellVarContext current
  StrCpy $WorkingFolder "$LOCALAPPDATA\Quellar"
  ${If} $MultiUser.InstallMode == AllUsers
    SetShellVarContext all
  ${EndIf}
FunctionEnd

; The bundled client library goes into the working folder only when the folder has none: one that
; the user put there (another version, the e-SUS installation's own) is never replaced, nor are
; the DLLs beside it.
Function PrepareWorkingFolder
  CreateDirectory "$WorkingFolder\Lib\32"
  ${If} ${FileExists} "$WorkingFolder\Lib\32\libpq.dll"
    DetailPrint "$WorkingFolder\Lib\32\libpq.dll já existe e fica como está."
    Return
  ${EndIf}
  FindFirst $0 $1 "$INSTDIR\libpq\*.dll"
  ${DoWhile} $1 != ""
    ${IfNot} ${FileExists} "$WorkingFolder\Lib\32\$1"
      CopyFiles /SILENT "$INSTDIR\libpq\$1" "$WorkingFolder\Lib\32\$1"
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

; The monthly task's definition, for `schtasks /Create /XML`: last month's reports of every kind
; on the 1st at 06:00, for the user who installs (whose settings hold the passwords), and as soon
; as possible after a start that was missed. UTF-16 with its mark: schtasks reads any other
; encoding in the ANSI code page, which would break a path with accents.
Function WriteTaskDefinition
  ; The first start is the next 1st: a start in the past counts as missed, and the task would
  ; publish at once when it is turned on.
  ${GetTime} "" L $1 $2 $3 $4 $5 $6 $7
  IntOp $2 $2 + 1
  ${If} $2 > 12
    StrCpy $2 1
    IntOp $3 $3 + 1
  ${EndIf}
  IntFmt $2 "%02u" $2
  FileOpen $0 "$INSTDIR\quellar-publicar.xml" w
  FileWriteUTF16LE /BOM $0 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $0 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $0 '  <RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $0 '    <Description>Publica os relatórios do mês anterior: quellar relatorio --ficha todas --publicar</Description>$\r$\n'
  FileWriteUTF16LE $0 '  </RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $0 '  <Triggers>$\r$\n'
  FileWriteUTF16LE $0 '    <CalendarTrigger>$\r$\n'
  FileWriteUTF16LE $0 '      <StartBoundary>$3-$2-01T06:00:00</StartBoundary>$\r$\n'
  FileWriteUTF16LE $0 '      <Enabled>true</Enabled>$\r$\n'
  FileWriteUTF16LE $0 '      <ScheduleByMonth>$\r$\n'
  FileWriteUTF16LE $0 '        <DaysOfMonth><Day>1</Day></DaysOfMonth>$\r$\n'
  FileWriteUTF16LE $0 '        <Months><January/><February/><March/><April/><May/><June/><July/><August/><September/><October/><November/><December/></Months>$\r$\n'
  FileWriteUTF16LE $0 '      </ScheduleByMonth>$\r$\n'
  FileWriteUTF16LE $0 '    </CalendarTrigger>$\r$\n'
  FileWriteUTF16LE $0 '  </Triggers>$\r$\n'
  FileWriteUTF16LE $0 '  <Principals>$\r$\n'
  FileWriteUTF16LE $0 '    <Principal id="Author">$\r$\n'
  FileWriteUTF16LE $0 '      <LogonType>InteractiveToken</LogonType>$\r$\n'
  FileWriteUTF16LE $0 '      <RunLevel>LeastPrivilege</RunLevel>$\r$\n'
  FileWriteUTF16LE $0 '    </Principal>$\r$\n'
  FileWriteUTF16LE $0 '  </Principals>$\r$\n'
  FileWriteUTF16LE $0 '  <Settings>$\r$\n'
  FileWriteUTF16LE $0 '    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>$\r$\n'
  FileWriteUTF16LE $0 '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>$\r$\n'
  FileWriteUTF16LE $0 '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>$\r$\n'
  FileWriteUTF16LE $0 '    <StartWhenAvailable>true</StartWhenAvailable>$\r$\n'
  ; Every wait of a run is bounded (21 s to connect, QueryTimeout a statement, 60 s an FTP
  ; reply); three kinds at those bounds end well within this, as the systemd service's limit.
  FileWriteUTF16LE $0 '    <ExecutionTimeLimit>PT40M</ExecutionTimeLimit>$\r$\n'
  FileWriteUTF16LE $0 '    <Enabled>true</Enabled>$\r$\n'
  FileWriteUTF16LE $0 '  </Settings>$\r$\n'
  FileWriteUTF16LE $0 '  <Actions Context="Author">$\r$\n'
  FileWriteUTF16LE $0 '    <Exec>$\r$\n'
  FileWriteUTF16LE $0 '      <Command>"$INSTDIR\quellar.exe"</Command>$\r$\n'
  FileWriteUTF16LE $0 '      <Arguments>relatorio --ficha todas --publicar</Arguments>$\r$\n'
  FileWriteUTF16LE $0 '      <WorkingDirectory>$WorkingFolder</WorkingDirectory>$\r$\n'
  FileWriteUTF16LE $0 '    </Exec>$\r$\n'
  FileWriteUTF16LE $0 '  </Actions>$\r$\n'
  FileWriteUTF16LE $0 '</Task>$\r$\n'
  FileClose $0
FunctionEnd

; An installation over an older version first removes the files that version listed: a DLL that
; this version no longer brings would otherwise stay, and outlive the uninstall. Only names inside
; the folder are taken.
Function RemovePreviousFiles
  ClearErrors
  FileOpen $0 "$INSTDIR\quellar-arquivos.txt" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $0 $1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${TrimNewLines} $1 $1
    ; MultiUser.nsh has declared StrStr.
    ${StrStr} $2 $1 ".."
    ${StrStr} $3 $1 ":"
    ${If} $1 != ""
    ${AndIf} $2 == ""
    ${AndIf} $3 == ""
      Delete "$INSTDIR\$1"
      ${GetParent} "$INSTDIR\$1" $2
      ${If} $2 != $INSTDIR
        RMDir $2
      ${EndIf}
    ${EndIf}
  ${Loop}
  FileClose $0
FunctionEnd

Function StartQuellar
  SetOutPath $WorkingFolder
  Exec '"$INSTDIR\quellar.exe"'
FunctionEnd

Section "Quellar" SecProgram
  SectionIn RO
  SetOutPath $INSTDIR
  Call RemovePreviousFiles
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  Call FindWorkingFolder
  Call PrepareWorkingFolder
  Call WriteTaskDefinition

  ; The shortcut's working folder is the output path when it is made.
  SetOutPath $WorkingFolder
  CreateShortcut "$SMPROGRAMS\Quellar.lnk" "$INSTDIR\quellar.exe" "" "$INSTDIR\quellar.ico" 0 \
    SW_SHOWNORMAL "" "Produção da atenção básica a partir do banco do e-SUS AB"
  SetOutPath $INSTDIR

  WriteRegStr SHCTX "${INSTALL_KEY}" InstallLocation $INSTDIR
  WriteRegStr SHCTX "${INSTALL_KEY}" InstallMode $MultiUser.InstallMode
  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayName "Quellar"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" Publisher "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\quellar.ico"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" InstallLocation $INSTDIR
  WriteRegStr SHCTX "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoRepair 1
  ${GetSize} $INSTDIR "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" EstimatedSize $0
SectionEnd

Section /o "Atalho na área de trabalho" SecDesktop
  SetOutPath $WorkingFolder
  CreateShortcut "$DESKTOP\Quellar.lnk" "$INSTDIR\quellar.exe" "" "$INSTDIR\quellar.ico" 0 \
    SW_SHOWNORMAL "" "Produção da atenção básica a partir do banco do e-SUS AB"
  SetOutPath $INSTDIR
SectionEnd

Section /o "Publicar o mês anterior todo dia 1º às 06:00" SecTask
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Create /TN ${TASK} /XML "$INSTDIR\quellar-publicar.xml" /F'
  Pop $0
  ${If} $0 != 0
    DetailPrint "schtasks não criou a tarefa ${TASK} ($0)."
  ${EndIf}
SectionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 /DESKTOP $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecDesktop}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 /PUBLICAR $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecTask}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

; Everything the installer put down goes; the user's settings (%APPDATA%\Quellar), working folder
; and publication log (%LOCALAPPDATA%\Quellar) stay.
Section Uninstall
  nsExec::ExecToLog '"$SYSDIR\schtasks.exe" /Delete /TN ${TASK} /F'
  Pop $0
  !include "${FILES_NSH}"
  Delete "$INSTDIR\quellar-publicar.xml"
  Delete "$INSTDIR\uninstall.exe"
  RMDir $INSTDIR
  Delete "$SMPROGRAMS\Quellar.lnk"
  Delete "$DESKTOP\Quellar.lnk"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${INSTALL_KEY}"
  DeleteRegKey /IfEmpty SHCTX "Software\Quellar"
SectionEnd
