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
; programs, the README and the licences, the log viewer under "Open with" for
; logs, and an uninstaller registered in the system's list of installed
; programs. /S installs silently; /D=<folder>, last on the command line,
; installs into that folder. An earlier install of the same architecture (its
; registration) is removed first by its own uninstaller, and the new one goes
; into its folder unless another is chosen: one copy only, and no file of the
; earlier version left over. While a program runs from either folder nothing
; is changed. The uninstaller removes what was installed and nothing else:
; what the user made in the folder stays.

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

; No InstallDir: .onInit chooses the folder, so that it can tell one given
; with /D= (then $INSTDIR is set already) from none.
!if "${DAQ_ARCH}" == "win64"
    !define DAQ_BITS "64-bit"
    !define DAQ_MENU "$SMPROGRAMS\${DAQ_PRODUCT}"
    !define DAQ_DEFAULT_FOLDER "$PROGRAMFILES64\${DAQ_PRODUCT}"
!else if "${DAQ_ARCH}" == "win32"
    !define DAQ_BITS "32-bit"
    !define DAQ_MENU "$SMPROGRAMS\${DAQ_PRODUCT} (32-bit)"
    !define DAQ_DEFAULT_FOLDER "$PROGRAMFILES32\${DAQ_PRODUCT}"
!else
    !error "DAQ_ARCH is win64 or win32"
!endif
; One registration per architecture, the same for every version: an
; installer finds an earlier version by it.
!define DAQ_UNINSTALL_KEY \
    "Software\Microsoft\Windows\CurrentVersion\Uninstall\${DAQ_PRODUCT}-${DAQ_ARCH}"
; Refusals, with nothing changed, end with this status.
!define DAQ_REFUSED 2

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

; The folder of the earlier install, or "" when there is none to remove, and
; what the folder page says of it.
Var DaqEarlier
Var DaqFolderText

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
; The licences of the free software the folder carries (what each file is
; under): shown, not to be agreed to.
!define MUI_PAGE_HEADER_TEXT "Licences"
!define MUI_PAGE_HEADER_SUBTEXT "The free software that comes with the programs, and its licences."
!define MUI_LICENSEPAGE_TEXT_TOP "The programs come with free software under its own licences."
!define MUI_LICENSEPAGE_TEXT_BOTTOM "These licences give you rights to that software and ask \
nothing of you for using it. Their full texts are in the licences folder of the installation."
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!insertmacro MUI_PAGE_LICENSE "${DAQ_FOLDER}/licences/README.txt"
!define MUI_DIRECTORYPAGE_TEXT_TOP "$DaqFolderText"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Tells why the installer (or the uninstaller) stops: a message box, or with
; /S, where there is none, a line on standard error when it goes to a file
; or a pipe, else on the console the installer was started from.
!macro DAQ_TELL_FUNCTION PREFIX
    Function ${PREFIX}DaqTell ; the text in $R0
        Push $0
        Push $1
        ${IfNot} ${Silent}
            MessageBox MB_OK|MB_ICONSTOP "$R0"
        ${Else}
            System::Call 'kernel32::GetStdHandle(i -12) p.r0'
            ${If} $0 P<> 0
            ${AndIf} $0 P<> -1
                FileWrite $0 "$R0$\r$\n"
            ${Else}
                System::Call 'kernel32::AttachConsole(i -1) i.r1'
                ${If} $1 <> 0
                    System::Call 'kernel32::CreateFileW(w "CONOUT$$", i 0x40000000, i 3, p 0, \
i 3, i 0, p 0) p.r0'
                    ${If} $0 P<> -1
                        FileWrite $0 "$\r$\n$R0$\r$\n"
                        FileClose $0
                    ${EndIf}
                ${EndIf}
            ${EndIf}
        ${EndIf}
        Pop $1
        Pop $0
    FunctionEnd
!macroend
!insertmacro DAQ_TELL_FUNCTION ""
!insertmacro DAQ_TELL_FUNCTION "un."

; A program runs from the folder when its file cannot be opened for writing
; (Windows keeps a running program's file so): its name then goes into $R9.
!macro DAQ_CHECK_PROGRAM FOLDER FILE
    ${If} $R9 == ""
    ${AndIf} ${FileExists} "${FOLDER}\${FILE}"
        ClearErrors
        FileOpen $R8 "${FOLDER}\${FILE}" a
        ${If} ${Errors}
            StrCpy $R9 "${FILE}"
        ${Else}
            FileClose $R8
        ${EndIf}
    ${EndIf}
!macroend

; Stops, with nothing changed, while a program runs from the folder in $R0;
; interactively it asks until the program is closed or Cancel is pressed.
; WHAT says what would be done.
!macro DAQ_REFUSE_WHILE_RUNNING PREFIX WHAT
    Push $R9
    Push $R8
    ${Do}
        StrCpy $R9 ""
        !insertmacro DAQ_CHECK_PROGRAMS "$R0"
        ${If} $R9 == ""
            ${Break}
        ${EndIf}
        ${If} ${Silent}
            StrCpy $R0 "${DAQ_PRODUCT} ${DAQ_VERSION} is not ${WHAT}: $R9 is running from $R0. \
Close it, then try again."
            Call ${PREFIX}DaqTell
            SetErrorLevel ${DAQ_REFUSED}
            Quit
        ${EndIf}
        ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R9 is running from \
$R0.$\r$\n$\r$\nClose it (and any other program of ${DAQ_PRODUCT} started from there), then \
press Retry. Nothing has been changed." IDRETRY`
            SetErrorLevel ${DAQ_REFUSED}
            Quit
        ${EndIf}
    ${Loop}
    Pop $R8
    Pop $R9
!macroend

; The programs under "Open with" for files of their endings, each by a file
; type of its own per architecture, without becoming an ending's default
; program.
!define DAQ_TYPE_KEY "Software\Classes\${DAQ_PRODUCT}"
!macro DAQ_OPEN_WITH PROGRAM TYPE DESCRIPTION
    WriteRegStr HKLM "${DAQ_TYPE_KEY}.${TYPE}.${DAQ_ARCH}" "" "${DESCRIPTION} (${DAQ_BITS})"
    WriteRegStr HKLM "${DAQ_TYPE_KEY}.${TYPE}.${DAQ_ARCH}\DefaultIcon" "" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKLM "${DAQ_TYPE_KEY}.${TYPE}.${DAQ_ARCH}\shell\open\command" "" \
        '"$INSTDIR\${PROGRAM}" "%1"'
!macroend
!macro DAQ_OPEN_WITH_ENDING TYPE ENDING
    WriteRegStr HKLM "Software\Classes\${ENDING}\OpenWithProgids" \
        "${DAQ_PRODUCT}.${TYPE}.${DAQ_ARCH}" ""
!macroend
!macro DAQ_REMOVE_OPEN_WITH TYPE
    DeleteRegKey HKLM "${DAQ_TYPE_KEY}.${TYPE}.${DAQ_ARCH}"
!macroend
!macro DAQ_REMOVE_OPEN_WITH_ENDING TYPE ENDING
    DeleteRegValue HKLM "Software\Classes\${ENDING}\OpenWithProgids" \
        "${DAQ_PRODUCT}.${TYPE}.${DAQ_ARCH}"
    ; The keys it was added to go too when nothing else is in them.
    DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Classes\${ENDING}\OpenWithProgids"
    DeleteRegKey /ifnosubkeys /ifnovalues HKLM "Software\Classes\${ENDING}"
!macroend

Function .onInit
    !if "${DAQ_ARCH}" == "win64"
        ${IfNot} ${RunningX64}
            StrCpy $R0 "These are the 64-bit programs, and this Windows is 32-bit: install \
${DAQ_PRODUCT}-${DAQ_VERSION}-win32-setup.exe instead."
            Call DaqTell
            SetErrorLevel ${DAQ_REFUSED}
            Abort
        ${EndIf}
        SetRegView 64
    !endif
    ; An earlier install, whichever version, by its registration; without
    ; its uninstaller there is nothing of it to remove.
    ReadRegStr $DaqEarlier HKLM "${DAQ_UNINSTALL_KEY}" "InstallLocation"
    ${If} $DaqEarlier != ""
    ${AndIfNot} ${FileExists} "$DaqEarlier\Uninstall.exe"
        StrCpy $DaqEarlier ""
    ${EndIf}
    ${If} $INSTDIR == ""
        ${If} $DaqEarlier != ""
            StrCpy $INSTDIR $DaqEarlier
        ${Else}
            StrCpy $INSTDIR "${DAQ_DEFAULT_FOLDER}"
        ${EndIf}
    ${EndIf}
    StrCpy $DaqFolderText "Setup will install ${DAQ_PRODUCT} ${DAQ_VERSION} in the following \
folder. To install in a different folder, click Browse and select another folder."
    ${If} $DaqEarlier != ""
        StrCpy $DaqFolderText "An earlier version of ${DAQ_PRODUCT} is installed in \
$DaqEarlier. Setup removes it first (files you made there stay), then installs \
${DAQ_PRODUCT} ${DAQ_VERSION} in the following folder."
    ${EndIf}
FunctionEnd

Function un.onInit
    !if "${DAQ_ARCH}" == "win64"
        SetRegView 64
    !endif
    StrCpy $R0 $INSTDIR
    !insertmacro DAQ_REFUSE_WHILE_RUNNING "un." "removed"
FunctionEnd

; Removes the earlier install with its own uninstaller, silently, run in
; place (_?=) so that it has ended when this goes on; it cannot remove
; itself from there, so that is done here.
Function DaqRemoveEarlier
    ${If} $DaqEarlier == ""
        Return
    ${EndIf}
    DetailPrint "Removing the earlier version from $DaqEarlier"
    ClearErrors
    ExecWait '"$DaqEarlier\Uninstall.exe" /S _?=$DaqEarlier' $0
    ${If} ${Errors}
    ${OrIf} $0 <> 0
        StrCpy $R0 "${DAQ_PRODUCT} ${DAQ_VERSION} is not installed: the earlier version in \
$DaqEarlier could not be removed (its uninstaller ended with status $0)."
        Call DaqTell
        SetErrorLevel ${DAQ_REFUSED}
        Quit
    ${EndIf}
    Delete "$DaqEarlier\Uninstall.exe"
    ; Only when empty: what the user made there stays, and the folder with it.
    RMDir "$DaqEarlier"
FunctionEnd

Section "Install"
    ; Nothing is changed while a program runs from the earlier folder or
    ; from the new one.
    ${If} $DaqEarlier != ""
        StrCpy $R0 $DaqEarlier
        !insertmacro DAQ_REFUSE_WHILE_RUNNING "" "installed"
    ${EndIf}
    StrCpy $R0 $INSTDIR
    !insertmacro DAQ_REFUSE_WHILE_RUNNING "" "installed"
    Call DaqRemoveEarlier

    SetOutPath "$INSTDIR"
    ClearErrors
    File /r "${DAQ_FOLDER}/*"
    ${If} ${Errors}
        ; A file that was taken between the check and the copy: not
        ; reported as a success.
        StrCpy $R0 "${DAQ_PRODUCT} ${DAQ_VERSION} is not completely installed: not every file \
could be written into $INSTDIR. Close its programs, then install again."
        Call DaqTell
        SetErrorLevel ${DAQ_REFUSED}
        Quit
    ${EndIf}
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

    !insertmacro DAQ_OPEN_WITH_ENTRIES
    ; Explorer reads the file types anew.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
    !insertmacro DAQ_REMOVE_OPEN_WITH_ENTRIES
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'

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
