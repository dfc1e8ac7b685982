; The Korrin installer for Windows: a per-user install that needs no
; administrator rights, with Start-menu entries and an uninstaller that takes
; away everything the installer put in place. The Windows build makes it with
; makensis, which is given:
;   VERSION    the product version, four numbers
;   PUBLISHER  who publishes Korrin
;   PROGRAMS   the folder holding the programs and README.txt
;   ICON       the programs' icon
;   OUTFILE    the installer to write
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Korrin"

Name "Korrin ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Korrin"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show
InstallColors /windows
DirText "Korrin ${VERSION} is installed for you alone, into the folder below; no administrator rights are needed. Click Install to start."

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey "ProductName" "Korrin"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "Korrin ${VERSION} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File "${PROGRAMS}\korrin.exe"
    File "${PROGRAMS}\korrin-sim.exe"
    File "${PROGRAMS}\korrin-cli.exe"
    File "${PROGRAMS}\korrin-exporter.exe"
    File "${PROGRAMS}\README.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Korrin.lnk" "$INSTDIR\korrin.exe"
    ; The simulated unit in a console window of its own, on 127.0.0.1:10003.
    CreateShortcut "$SMPROGRAMS\Korrin simulated unit.lnk" "$INSTDIR\korrin-sim.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Korrin"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korrin.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Delete "$SMPROGRAMS\Korrin.lnk"
    Delete "$SMPROGRAMS\Korrin simulated unit.lnk"
    Delete "$INSTDIR\korrin.exe"
    Delete "$INSTDIR\korrin-sim.exe"
    Delete "$INSTDIR\korrin-cli.exe"
    Delete "$INSTDIR\korrin-exporter.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\uninstall.exe"
    ; Each folder is left in place if anything else is in it: the second is the
    ; user's own programs folder, which the install may have made.
    RMDir "$INSTDIR"
    RMDir "$INSTDIR\.."
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
