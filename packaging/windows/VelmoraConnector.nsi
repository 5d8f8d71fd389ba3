; Installer of the sync service for Windows x64: the program into Program Files, the service
; registered (automatic start) and started; the uninstaller stops and deletes the service and
; removes what the installer put there. The operator's configuration file and the logs stay.
;
; makensis -DSERVICE_EXE=<VelmoraSyncService.exe> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> VelmoraConnector.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!ifndef SERVICE_EXE | VERSION | OUTFILE
  !error "SERVICE_EXE, VERSION and OUTFILE must be defined"
!endif

!include LogicLib.nsh

!define SERVICE "VelmoraRPro9Connector"
!define PROGRAM "VelmoraSyncService.exe"
; The key the service's install step writes too; the installer owns it and removes it.
!define SERVICE_KEY "SOFTWARE\QeltSoftware\Velmora\${SERVICE}"
!define UNINSTALL_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\${SERVICE}"

Name "Velmora Service for Retail Pro 9"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velmora Connector"
InstallDirRegKey HKLM "${SERVICE_KEY}" "ServiceDirectory"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Velmora Service for Retail Pro 9"
VIAddVersionKey "FileDescription" "Velmora Service for Retail Pro 9 setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Service"
  SetRegView 64
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  ; An installed service holds the program open: an upgrade stops and removes it first.
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    DetailPrint "Removing the installed service"
    nsExec::ExecToLog '"$INSTDIR\${PROGRAM}" /uninstall'
    Pop $0
  ${EndIf}
  File "/oname=${PROGRAM}" "${SERVICE_EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${SERVICE_KEY}" "ServiceDirectory" "$INSTDIR\"
  ; The program registers the service itself (display name, description, quoted command line).
  nsExec::ExecToLog '"$INSTDIR\${PROGRAM}" /install'
  Pop $0
  ${If} $0 != "0"
    SetErrorLevel 2
    Abort "The service could not be registered (exit status $0); see the log in $INSTDIR\logs"
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SERVICE}'
  Pop $0
  ${If} $0 != "0"
    DetailPrint "The service did not start (sc exit status $0); start it from the Services console"
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Velmora Service for Retail Pro 9"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  SetShellVarContext all
  ; Stops a running service and deletes it.
  nsExec::ExecToLog '"$INSTDIR\${PROGRAM}" /uninstall'
  Pop $0
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\Uninstall.exe"
  DeleteRegKey HKLM "${SERVICE_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\QeltSoftware\Velmora"
  DeleteRegKey /ifempty HKLM "SOFTWARE\QeltSoftware"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The configuration file, the logs and the dry-run files are the operator's: the folder goes
  ; only when nothing of theirs is left in it.
  RMDir "$INSTDIR"
SectionEnd
