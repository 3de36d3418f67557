; The installer of the Windows folder, one per architecture, made by
; scripts/windows-dist.sh:
;   makensis -INPUTCHARSET UTF8 -DDAQ_ARCH=win64|win32 -DDAQ_FOLDER=<the folder>
;            -DDAQ_GENERATED=<build>/windows -DDAQ_OUTPUT=<setup.exe> installer.nsi
; DAQ_TARGET (default x86-unicode) and DAQ_QUICK_COMPRESSION make test
; builds. DAQ_GENERATED holds programs.nsh (the product, its version and the
; Start-menu entries, from cmake/WindowsFolder.cmake) and files.nsh (the
; folder's files, which the uninstaller removes).
;
; It installs the folder under Program Files (the 32-bit programs under the
; 32-bit one on a 64-bit Windows), a Start-menu folder with the window
; programs, the README and the licences, and an uninstaller registered in the
; system's list of installed programs. /S installs silently; /D=<folder>, last
; on the command line, installs into that folder. The uninstaller removes what
; was installed and nothing else: what the user made in the folder stays.

!ifndef DAQ_TARGET
    ; The installer itself is a 32-bit program, so that on a 32-bit Windows
    ; the 64-bit one can say why it does not install.
    !define DAQ_TARGET x86-unicode
!endif
Target ${DAQ_TARGET}
!ifdef DAQ_QUICK_COMPRESSION
    SetCompressor zlib ; a third larger, made five times as fast: for tests
!else
    SetCompressor /SOLID lzma
!endif
RequestExecutionLevel admin
ManifestDPIAware true

!include "${DAQ_GENERATED}/programs.nsh"
!include "${DAQ_GENERATED}/files.nsh"
!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!if "${DAQ_ARCH}" == "win64"
    !define DAQ_BITS "64-bit"
    !define DAQ_MENU "$SMPROGRAMS\${DAQ_PRODUCT}"
    InstallDir "$PROGRAMFILES64\${DAQ_PRODUCT}"
!else if "${DAQ_ARCH}" == "win32"
    !define DAQ_BITS "32-bit"
    !define DAQ_MENU "$SMPROGRAMS\${DAQ_PRODUCT} (32-bit)"
    InstallDir "$PROGRAMFILES32\${DAQ_PRODUCT}"
!else
    !error "DAQ_ARCH is win64 or win32"
!endif
!define DAQ_UNINSTALL_KEY \
    "Software\Microsoft\Windows\CurrentVersion\Uninstall\${DAQ_PRODUCT}-${DAQ_ARCH}"

Name "${DAQ_PRODUCT} ${DAQ_VERSION} (${DAQ_BITS})"
OutFile "${DAQ_OUTPUT}"
BrandingText "${DAQ_PRODUCT} ${DAQ_VERSION}"
VIProductVersion "${DAQ_VERSION_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "${DAQ_PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${DAQ_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${DAQ_VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${DAQ_PRODUCT} ${DAQ_VERSION} (${DAQ_BITS}) setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${DAQ_PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${DAQ_COPYRIGHT}"

!define MUI_ICON "${DAQ_MAIN_ICON}"
!define MUI_UNICON "${DAQ_MAIN_ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs the ${DAQ_BITS} programs for the \
data-acquisition board, version ${DAQ_VERSION}: the window programs, each with \
a Start-menu entry, and the logger's command-line companion, scrivane-cli.\
$\r$\n$\r$\nThey come with a simulated board (Voxtrel.dll in the installation \
folder), so they run without hardware. To use the real board, replace that \
file with the board maker's ${DAQ_BITS} Voxtrel.dll.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    !if "${DAQ_ARCH}" == "win64"
        ${IfNot} ${RunningX64}
            MessageBox MB_OK|MB_ICONSTOP "These are the 64-bit programs, and this Windows \
is 32-bit: install ${DAQ_PRODUCT}-${DAQ_VERSION}-win32-setup.exe instead." /SD IDOK
            SetErrorLevel 2
            Abort
        ${EndIf}
        SetRegView 64
    !endif
FunctionEnd

Function un.onInit
    !if "${DAQ_ARCH}" == "win64"
        SetRegView 64
    !endif
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File /r "${DAQ_FOLDER}/*"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; For every user of the PC, as the programs are.
    SetShellVarContext all
    CreateDirectory "${DAQ_MENU}"
    !insertmacro DAQ_MENU_ENTRIES "${DAQ_MENU}"
    CreateShortCut "${DAQ_MENU}\README.lnk" "$INSTDIR\README.txt"
    CreateShortCut "${DAQ_MENU}\Licences.lnk" "$INSTDIR\licences"

    WriteRegStr HKLM "${DAQ_UNINSTALL_KEY}" "DisplayName" \
        "${DAQ_PRODUCT} ${DAQ_VERSION} (${DAQ_BITS})"
    WriteRegStr HKLM "${DAQ_UNINSTALL_KEY}" "DisplayVersion" "${DAQ_VERSION}"
    WriteRegStr HKLM "${DAQ_UNINSTALL_KEY}" "Publisher" "${DAQ_PUBLISHER}"
    WriteRegStr HKLM "${DAQ_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${DAQ_MAIN_PROGRAM},0"
    WriteRegStr HKLM "${DAQ_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${DAQ_UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Uninstall.exe$\""
    WriteRegStr HKLM "${DAQ_UNINSTALL_KEY}" "QuietUninstallString" \
        "$\"$INSTDIR\Uninstall.exe$\" /S"
    WriteRegDWORD HKLM "${DAQ_UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${DAQ_UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K /G=1" $0 $1 $2
    WriteRegDWORD HKLM "${DAQ_UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    !insertmacro DAQ_REMOVE_MENU_ENTRIES "${DAQ_MENU}"
    Delete "${DAQ_MENU}\README.lnk"
    Delete "${DAQ_MENU}\Licences.lnk"
    RMDir "${DAQ_MENU}"

    !insertmacro DAQ_REMOVE_FILES
    Delete "$INSTDIR\Uninstall.exe"
    ; Only when empty: what the user made there stays, and the folder with it.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${DAQ_UNINSTALL_KEY}"
SectionEnd
