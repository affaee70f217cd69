; The Windows installer of the Vantrel tray, for the current user only: no
; administrator rights, everything under the user's own folders and keys.
; Built by packaging/windows/CMakeLists.txt (./dev installer):
;
;   makensis -DVERSION=0.4.0 -DPROGRAM_DIR=<build tree> -DOUT_FILE=<setup.exe> vantrel-setup.nsi
;
; Silent use, for administrators:
;   vantrel-tray-0.4.0-setup.exe /S [/AUTOSTART=1|0] [/D=<folder>]
;   "%LOCALAPPDATA%\Programs\Vantrel\uninstall.exe" /S
; Without /AUTOSTART a silent install keeps the current choice (off on a
; first install). A silent uninstall keeps the web view's data folder.

Unicode true
; The 64-bit stub: the default 32-bit one needs 32-bit Windows parts (and a
; 32-bit wine), and the program is 64-bit anyway.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!macro REQUIRE_DEFINE name
  !ifndef ${name}
    !error "define ${name} on the command line (see the top of this file)"
  !endif
!macroend
!insertmacro REQUIRE_DEFINE VERSION
!insertmacro REQUIRE_DEFINE PROGRAM_DIR
!insertmacro REQUIRE_DEFINE OUT_FILE

!define PRODUCT "Vantrel"
!define APP_ID "dev.vantrel.tray"
!define PUBLISHER "vantrel"
!define DESCRIPTION "Vantrel Desktop Tray — read-only visibility into the local cross-agent memory layer"
!define TRAY_PROGRAM "vantrel-tray.exe"
!define AUTOSTART_PROGRAM "vantrel-tray-autostart.exe"
!define WEBVIEW2_LOADER "WebView2Loader.dll"
!define ICON_FILE "vantrel.ico"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; Written by the autostart program; the uninstaller removes it by name.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Vantrel"
; The running tray's message-only window: WM_CLOSE makes the tray quit.
!define INSTANCE_WINDOW_CLASS "${APP_ID}.instance"
; The tray's WebView2 user data folder (cache, settings of the window's page).
!define WEBVIEW2_DATA_PARENT "$LOCALAPPDATA\${APP_ID}"
!define WEBVIEW2_DATA "${WEBVIEW2_DATA_PARENT}\WebView2"
; The Evergreen runtime's client id in EdgeUpdate's keys, and where it is got.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails hide
ShowUninstDetails hide

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) 2026 Vantrel tray maintainers, MIT License"

Var Autostart          ; 1: start the tray when the user signs in
Var WebView2Version    ; the installed runtime's version, empty when there is none
Var AutostartCheckbox

; --- Pages ---------------------------------------------------------------------

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "wizard.bmp"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "Setup will install ${PRODUCT} ${VERSION} for you only. It needs no administrator rights.$\r$\n$\r$\n${PRODUCT} shows the health of your cross-agent memory layer in the notification area, and the AI coding agents of this computer in its window.$\r$\n$\r$\nIf ${PRODUCT} is running, Setup asks it to quit before replacing its files.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
Page custom OptionsPage OptionsPageLeave
Page custom WebView2Page
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} is installed. Start it from the Start menu; it shows in the notification area.$\r$\n$\r$\nTo start it when you sign in, or to stop that, run this in its folder:$\r$\nvantrel-tray-autostart enable (or disable)$\r$\n$\r$\nIts folder: $INSTDIR"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; --- The running tray --------------------------------------------------------

!define HWND_MESSAGE -3
!define SMTO_ABORTIFHUNG 2
!define SYNCHRONIZE 0x00100000
!define WAIT_OBJECT_0 0

; Asks every running tray of this user to quit through its own message-only
; window, and waits for its process to end, so that its files can be
; replaced or removed. A tray that does not quit is left alone: the user is
; told and may quit it from its menu and retry, or cancel.
!macro DEFINE_CLOSE_RUNNING_TRAY un
Function ${un}CloseRunningTray
  Push $0
  Push $1
  Push $2
  Push $3
  ask:
    System::Call 'user32::FindWindowExW(p ${HWND_MESSAGE}, p 0, w "${INSTANCE_WINDOW_CLASS}", p 0) p .r0'
    StrCmp $0 0 done
    DetailPrint "Asking the running ${PRODUCT} to quit"
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i 0 r1) i'
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i r1) p .r2'
    System::Call 'user32::SendMessageTimeoutW(p r0, i ${WM_CLOSE}, p 0, p 0, i ${SMTO_ABORTIFHUNG}, i 5000, p 0) p'
    StrCpy $3 1
    ${If} $2 != 0
      System::Call 'kernel32::WaitForSingleObject(p r2, i 30000) i .r3'
      System::Call 'kernel32::CloseHandle(p r2)'
    ${Else}
      ; Without a handle on the process, its window going away is the sign.
      ${For} $1 1 300
        Sleep 100
        System::Call 'user32::IsWindow(p r0) i .r3'
        ${If} $3 = 0
          ${Break}
        ${EndIf}
      ${Next}
    ${EndIf}
    ${If} $3 = ${WAIT_OBJECT_0}
      Goto ask  ; it quit; is there another one?
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is still running and did not quit when asked.$\r$\n$\r$\nQuit it from its menu in the notification area, then choose Retry." /SD IDCANCEL IDRETRY ask
    DetailPrint "${PRODUCT} is still running; nothing was changed"
    Abort
  done:
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_RUNNING_TRAY ""
!insertmacro DEFINE_CLOSE_RUNNING_TRAY "un."

; --- Start-up ------------------------------------------------------------------

; The WebView2 runtime's version from EdgeUpdate's documented keys: the
; machine-wide one (a 32-bit key on 64-bit Windows) or the user's own, which
; a runtime installed without administrator rights writes instead. A value
; of 0.0.0.0 is what an uninstalled runtime leaves behind.
Function FindWebView2
  SetRegView 64
  ReadRegStr $WebView2Version HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $WebView2Version == ""
  ${OrIf} $WebView2Version == "0.0.0.0"
    ReadRegStr $WebView2Version HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $WebView2Version == "0.0.0.0"
    StrCpy $WebView2Version ""
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  ; The choice starts as it is now: off on a first install, kept on an upgrade.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == ""
    StrCpy $Autostart 0
  ${Else}
    StrCpy $Autostart 1
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "1"
    ${OrIf} $1 == "0"
      StrCpy $Autostart $1
    ${Else}
      MessageBox MB_ICONSTOP "/AUTOSTART takes 1 (start ${PRODUCT} when you sign in) or 0 (do not)." /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  Call FindWebView2
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

; --- Options page ----------------------------------------------------------------

Function OptionsPage
  !insertmacro MUI_HEADER_TEXT "Options" "Where ${PRODUCT} goes, and how it starts."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "${PRODUCT} will be installed for you only, in:"
  Pop $0
  ${NSD_CreateLabel} 8u 14u -8u 12u "$INSTDIR"
  Pop $0
  ${NSD_CreateCheckbox} 0 40u 100% 12u "Start ${PRODUCT} when I sign in"
  Pop $AutostartCheckbox
  ${If} $Autostart = 1
    ${NSD_Check} $AutostartCheckbox
  ${EndIf}
  ${NSD_CreateLabel} 12u 54u -12u 24u "You can change this later: run vantrel-tray-autostart enable (or disable) in the folder above."
  Pop $0
  nsDialogs::Show
FunctionEnd

Function OptionsPageLeave
  ${NSD_GetState} $AutostartCheckbox $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $Autostart 1
  ${Else}
    StrCpy $Autostart 0
  ${EndIf}
FunctionEnd

; --- WebView2 page: only when the runtime is missing ----------------------------

Function WebView2Page
  ${If} $WebView2Version != ""
    Abort  ; skips the page
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Microsoft Edge WebView2 Runtime" "${PRODUCT}'s window needs it, and it is not installed."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u "${PRODUCT} shows its window with the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nSetup installs ${PRODUCT} anyway. Its window opens once the runtime is installed; Microsoft offers it free of charge."
  Pop $0
  ${NSD_CreateButton} 0 56u 150u 15u "Open the WebView2 download page"
  Pop $0
  ${NSD_OnClick} $0 OpenWebView2Page
  ${NSD_CreateLabel} 0 76u 100% 12u "${WEBVIEW2_PAGE}"
  Pop $0
  nsDialogs::Show
FunctionEnd

Function OpenWebView2Page
  Pop $0
  ExecShell "open" "${WEBVIEW2_PAGE}"
FunctionEnd

; --- Install ---------------------------------------------------------------------

Section "Install"
  SetOutPath "$INSTDIR"
  Call CloseRunningTray

  File "${PROGRAM_DIR}/${TRAY_PROGRAM}"
  File "${PROGRAM_DIR}/${AUTOSTART_PROGRAM}"
  File "${ICON_FILE}"
  ; The WebView2 loader, when the build put one beside the program.
  !if /FileExists "${PROGRAM_DIR}/${WEBVIEW2_LOADER}"
    File "${PROGRAM_DIR}/${WEBVIEW2_LOADER}"
  !else
    Delete "$INSTDIR\${WEBVIEW2_LOADER}"
  !endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${TRAY_PROGRAM}" "" "$INSTDIR\${ICON_FILE}" 0 SW_SHOWNORMAL "" "${DESCRIPTION}"
  Call SetShortcutAppId

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${ICON_FILE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The Run value is the autostart program's to write, so the installer and a
  ; later "vantrel-tray-autostart enable" write the very same value.
  ${If} $Autostart = 1
    nsExec::ExecToStack '"$INSTDIR\${AUTOSTART_PROGRAM}" enable'
  ${Else}
    nsExec::ExecToStack '"$INSTDIR\${AUTOSTART_PROGRAM}" disable'
  ${EndIf}
  Pop $0
  Pop $1
  ${If} $0 != 0
    DetailPrint "$1"
    MessageBox MB_ICONEXCLAMATION "${PRODUCT} is installed, but starting it when you sign in could not be set:$\r$\n$1" /SD IDOK
  ${EndIf}
SectionEnd

; The shortcut carries the application id as its AppUserModelID, so that the
; taskbar groups the tray's window with the shortcut (and a pinned shortcut
; with the running program). NSIS has no instruction for it: IShellLinkW,
; IPersistFile and IPropertyStore through the System plug-in.
!define CLSID_ShellLink "{00021401-0000-0000-C000-000000000046}"
!define IID_IShellLinkW "{000214F9-0000-0000-C000-000000000046}"
!define IID_IPersistFile "{0000010B-0000-0000-C000-000000000046}"
!define IID_IPropertyStore "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}"
!define PKEY_AppUserModel_ID "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}"
!define VT_LPWSTR 31
!define STGM_READWRITE 2
!define CLSCTX_INPROC_SERVER 1
Function SetShortcutAppId
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $2 0
  StrCpy $3 0
  System::Call 'ole32::CoCreateInstance(g "${CLSID_ShellLink}", p 0, i ${CLSCTX_INPROC_SERVER}, g "${IID_IShellLinkW}", *p .r1) i .r0'
  ${If} $0 != 0
    Goto failed
  ${EndIf}
  ; IUnknown::QueryInterface is slot 0, IPersistFile::Load 5 and Save 6,
  ; IPropertyStore::SetValue 6 and Commit 7.
  System::Call '$1->0(g "${IID_IPersistFile}", *p .r2) i .r0'
  ${If} $0 != 0
    Goto failed
  ${EndIf}
  System::Call '$2->5(w "${SHORTCUT}", i ${STGM_READWRITE}) i .r0'
  ${If} $0 != 0
    Goto failed
  ${EndIf}
  System::Call '$1->0(g "${IID_IPropertyStore}", *p .r3) i .r0'
  ${If} $0 != 0
    Goto failed
  ${EndIf}
  ; PROPERTYKEY {fmtid, pid 5}; PROPVARIANT {vt, three reserved words, the string pointer}.
  System::Call '*(g "${PKEY_AppUserModel_ID}", i 5) p .r4'
  System::Call '*(&i2 ${VT_LPWSTR}, &i2 0, &i2 0, &i2 0, w "${APP_ID}", p 0) p .r5'
  System::Call '$3->6(p r4, p r5) i .r0'
  System::Free $4
  System::Free $5
  ${If} $0 != 0
    Goto failed
  ${EndIf}
  System::Call '$3->7() i .r0'
  ${If} $0 != 0
    Goto failed
  ${EndIf}
  System::Call '$2->6(w "${SHORTCUT}", i 1) i .r0'
  ${If} $0 = 0
    Goto release
  ${EndIf}
  failed:
    DetailPrint "The Start-menu shortcut has no application id (error $0); the taskbar may show ${PRODUCT}'s window apart from it"
  release:
  ${If} $3 != 0
    System::Call '$3->2()'
  ${EndIf}
  ${If} $2 != 0
    System::Call '$2->2()'
  ${EndIf}
  ${If} $1 != 0
    System::Call '$1->2()'
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; --- Uninstall ---------------------------------------------------------------------

Section "Uninstall"
  Call un.CloseRunningTray

  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "${SHORTCUT}"
  ; Only the files Setup put there: the folder may have been chosen with /D
  ; and hold other things.
  Delete "$INSTDIR\${TRAY_PROGRAM}"
  Delete "$INSTDIR\${AUTOSTART_PROGRAM}"
  Delete "$INSTDIR\${WEBVIEW2_LOADER}"
  Delete "$INSTDIR\${ICON_FILE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ; The user's Programs folder too, when nothing else is left in it.
  RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The window's web view data is the user's: asked for, kept by a silent
  ; uninstall. The memory layer's own folder (.vantrel) is never touched.
  ${If} ${FileExists} "${WEBVIEW2_DATA}\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Also delete ${PRODUCT}'s web view data?$\r$\n$\r$\n${WEBVIEW2_DATA}$\r$\n$\r$\nIt holds only the window's cache and settings. Your Vantrel memory (the .vantrel folder) is kept either way." /SD IDNO IDNO keep_data
      RMDir /r "${WEBVIEW2_DATA}"
      RMDir "${WEBVIEW2_DATA_PARENT}"
    keep_data:
  ${EndIf}
SectionEnd
