; tovik's setup program: a per-user install that needs no administrator.
; scripts/package-windows builds it:
;   makensis -DVERSION=0.2.1 -DSTAGE=<folder with the zip's files> -DPATH_ENTRY=<path-entry.exe>
;            -DICON=icons/icon.ico -DOUTFILE=<setup.exe> packaging/windows/tovik.nsi
;
; Switches for a silent install: /S, /AUTOSTART=0 (do not start tovik at sign-in; 1, the
; default for a first install, does; an upgrade keeps the earlier choice), /D=<folder>
; (last, unquoted). The uninstaller takes /S.
;
; What it writes, all under the current user:
;   %LOCALAPPDATA%\Programs\tovik\   tovik.exe, WebView2Loader.dll, WebView2-LICENSE.txt,
;                                    README.txt, uninstall.exe
;   the Start menu                   tovik.lnk
;   HKCU\...\CurrentVersion\Run      tovik = "<folder>\tovik.exe" (when chosen)
;   HKCU\Environment\Path            <folder> appended (by path-entry.exe)
;   HKCU\...\Uninstall\com.orvanstead.tovik   the "Installed apps" entry
; The settings (%APPDATA%\com.orvanstead.tovik) and the screenshots are the user's: neither
; the installer nor the uninstaller touches them.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define NAME "tovik"
!define IDENTIFIER "com.orvanstead.tovik"
!define PUBLISHER "orvanstead"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; What tovik.exe's tray window answers to (src/platform/win32/tray_icon.h).
!define TRAY_CLASS "TovikTrayWindow"
!define QUIT_REQUEST "com.orvanstead.tovik.quit"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\tovik"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var WasRunning  ; 1 when a running tovik was asked to quit

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\tovik.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start tovik now"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks each running tovik to quit through its tray's Quit and waits for the process to
; end; then makes sure nothing holds $INSTDIR\tovik.exe open, as a tovik without a tray
; window would (Windows refuses a running program's file for writing). Files are only
; replaced or removed after that, so no install is ever left half-replaced; a tovik
; that stays is reported, and the user quits it and retries, or the setup stops with
; nothing changed (a silent one with exit code 2).
!macro DEFINE_CLOSE_RUNNING PREFIX
Function ${PREFIX}CloseRunningTovik
  StrCpy $WasRunning 0
  System::Call 'user32::RegisterWindowMessageW(w "${QUIT_REQUEST}") i .r1'
  StrCpy $3 0
  ${Do}
    System::Call 'user32::FindWindowW(w "${TRAY_CLASS}", p 0) p .r0'
    ${If} $0 != 0
    ${AndIf} $3 < 10
      StrCpy $WasRunning 1
      DetailPrint "Asking the running tovik to quit"
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2)'
      System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r4'
      System::Call 'user32::PostMessageW(p r0, i r1, p 0, p 0)'
      ${If} $4 != 0
        System::Call 'kernel32::WaitForSingleObject(p r4, i 10000) i .r5'
        System::Call 'kernel32::CloseHandle(p r4)'
      ${Else}
        Sleep 1000
      ${EndIf}
      IntOp $3 $3 + 1
      ${Continue}
    ${EndIf}
    StrCpy $5 0  ; 1 when something still holds tovik.exe
    ${If} $0 != 0
      StrCpy $5 1
    ${ElseIf} ${FileExists} "$INSTDIR\tovik.exe"
      ClearErrors
      FileOpen $6 "$INSTDIR\tovik.exe" a
      ${If} ${Errors}
        StrCpy $5 1
      ${Else}
        FileClose $6
      ${EndIf}
    ${EndIf}
    ${If} $5 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "tovik is still running.$\r$\n$\r$\nQuit it (its tray menu, Quit), then choose Retry." /SD IDCANCEL IDRETRY +3
    DetailPrint "tovik is still running: nothing was changed"
    Abort "tovik is still running: nothing was changed"
    StrCpy $3 0
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING ""
!insertmacro DEFINE_CLOSE_RUNNING "un."

; An earlier install in another folder goes first, through its own uninstaller, so that
; two copies never answer the same Run value and PATH.
Function RemoveInstallElsewhere
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the earlier install in $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
FunctionEnd

Section "tovik" SecProgram
  SectionIn RO
  Call CloseRunningTovik
  Call RemoveInstallElsewhere

  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE}\tovik.exe"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\WebView2-LICENSE.txt"
  File "/oname=README.txt" "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\tovik.lnk" "$INSTDIR\tovik.exe" "" "$INSTDIR\tovik.exe" 0

  InitPluginsDir
  File "/oname=$PLUGINSDIR\path-entry.exe" "${PATH_ENTRY}"
  nsExec::ExecToLog '"$PLUGINSDIR\path-entry.exe" add "$INSTDIR"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "PATH was not changed ($0)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "tovik's folder could not be added to your PATH; tovik.exe is not callable by name from WSL." /SD IDOK
    SetErrorLevel 3
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\tovik.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start tovik when I sign in" SecRun
  WriteRegStr HKCU "${RUN_KEY}" "tovik" '"$INSTDIR\tovik.exe"'
SectionEnd

Section "-after"
  ${IfNot} ${SectionIsSelected} ${SecRun}
    ReadRegStr $0 HKCU "${RUN_KEY}" "tovik"
    ${If} $0 == '"$INSTDIR\tovik.exe"'
      DeleteRegValue HKCU "${RUN_KEY}" "tovik"
    ${EndIf}
  ${EndIf}
  ; A silent upgrade brings back the tovik it closed (the finish page offers it otherwise).
  ${If} ${Silent}
  ${AndIf} $WasRunning == 1
    Exec '"$INSTDIR\tovik.exe"'
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${If} ${Errors}
    ; No choice given: an upgrade keeps the earlier one.
    ReadRegStr $2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegStr $3 HKCU "${RUN_KEY}" "tovik"
    ${If} $2 != ""
    ${AndIf} $3 == ""
      !insertmacro UnselectSection ${SecRun}
    ${EndIf}
  ${ElseIf} $1 == "0"
    !insertmacro UnselectSection ${SecRun}
  ${ElseIf} $1 != "1"
    MessageBox MB_OK|MB_ICONSTOP "/AUTOSTART takes 0 or 1, not '$1'." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningTovik

  Delete "$INSTDIR\tovik.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$SMPROGRAMS\tovik.lnk"
  ReadRegStr $0 HKCU "${RUN_KEY}" "tovik"
  ${If} $0 == '"$INSTDIR\tovik.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "tovik"
  ${EndIf}

  InitPluginsDir
  File "/oname=$PLUGINSDIR\path-entry.exe" "${PATH_ENTRY}"
  nsExec::ExecToLog '"$PLUGINSDIR\path-entry.exe" remove "$INSTDIR"'
  Pop $0
  ${If} $0 != 0
    DetailPrint "PATH still holds $INSTDIR ($0)"
    SetErrorLevel 3
  ${EndIf}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay.
  RMDir "$INSTDIR"
SectionEnd
