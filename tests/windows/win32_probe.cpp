// The bench's hands and eyes inside wine: looks at the tray's windows and
// drives them through Win32, one command a run, answering one JSON line.
//
//   win32-probe screen             the primary screen's size as Windows sees it
//   win32-probe window             the main window: shown, minimised, active,
//                                  outer rectangle, client size, DPI
//   win32-probe close              a close request (the title bar's button)
//   win32-probe minimise
//   win32-probe resize W H         SetWindowPos to W x H (the limits apply)
//   win32-probe setting-change     broadcast WM_SETTINGCHANGE "ImmersiveColorSet"
//   win32-probe quit               WM_CLOSE to the single-instance window
//   win32-probe instance           whether that window exists
//   win32-probe dialog             the text of a message box titled "Vantrel"
//   win32-probe dialog-ok          press its OK button
//   win32-probe hold               a GUI process that does nothing until
//                                  ended: wine's desktop process lives as
//                                  long as one runs, instead of starting
//                                  cold (about 10 s) for every program
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json_quoted.h"

namespace {

using vantrel::shell::testing::quoted;

constexpr wchar_t kMainClass[] = L"dev.vantrel.tray.main";
constexpr wchar_t kInstanceClass[] = L"dev.vantrel.tray.instance";

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

const char* flag(bool value) { return value ? "true" : "false"; }

HWND main_window() { return FindWindowW(kMainClass, nullptr); }

int window_state() {
  HWND window = main_window();
  if (!window) {
    std::puts("{\"exists\":false}");
    return 0;
  }
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  const RECT& normal = placement.rcNormalPosition;
  std::printf(
      "{\"exists\":true,\"visible\":%s,\"minimised\":%s,\"active\":%s,\"rect\":[%ld,%ld,%ld,%ld],"
      "\"normal\":[%ld,%ld,%ld,%ld],\"client\":[%ld,%ld],\"dpi\":%u,\"appwindow\":%s}\n",
      flag(IsWindowVisible(window)), flag(IsIconic(window)),
      flag(GetForegroundWindow() == window), outer.left, outer.top, outer.right, outer.bottom,
      normal.left, normal.top, normal.right, normal.bottom, client.right - client.left,
      client.bottom - client.top, GetDpiForWindow(window),
      flag((GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW) != 0));
  return 0;
}

HWND message_box() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        wchar_t name[64] = {}, title[64] = {};
        GetClassNameW(window, name, 63);
        GetWindowTextW(window, title, 63);
        if (std::wcscmp(name, L"#32770") == 0 && std::wcscmp(title, L"Vantrel") == 0) {
          *reinterpret_cast<HWND*>(out) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

int dialog_text() {
  HWND box = message_box();
  if (!box) {
    std::puts("{\"exists\":false}");
    return 0;
  }
  std::wstring text;
  // The message is the box's static control (id 0xFFFF).
  HWND child = nullptr;
  while ((child = FindWindowExW(box, child, L"Static", nullptr))) {
    wchar_t buffer[2048] = {};
    SendMessageW(child, WM_GETTEXT, 2047, reinterpret_cast<LPARAM>(buffer));
    text += buffer;
  }
  std::printf("{\"exists\":true,\"text\":%s}\n", quoted(utf8(text)).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[1];
  if (command == "window") return window_state();
  if (command == "screen") {
    std::printf("{\"screen\":[%d,%d]}\n", GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return 0;
  }
  if (command == "close") return PostMessageW(main_window(), WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
  if (command == "minimise") {
    return PostMessageW(main_window(), WM_SYSCOMMAND, SC_MINIMIZE, 0) ? 0 : 1;
  }
  if (command == "resize" && argc == 4) {
    SetWindowPos(main_window(), nullptr, 0, 0, std::atoi(argv[2]), std::atoi(argv[3]),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return window_state();
  }
  if (command == "setting-change") {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0,
                        reinterpret_cast<LPARAM>(L"ImmersiveColorSet"), SMTO_ABORTIFHUNG, 5000,
                        &result);
    return 0;
  }
  if (command == "quit" || command == "instance") {
    HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kInstanceClass, nullptr);
    if (command == "instance") {
      std::printf("{\"exists\":%s}\n", flag(window != nullptr));
      return 0;
    }
    return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (command == "dialog") return dialog_text();
  if (command == "dialog-ok") {
    HWND box = message_box();
    return box && PostMessageW(box, WM_COMMAND, IDOK, 0) ? 0 : 1;
  }
  if (command == "hold") {
    CreateWindowExW(0, L"STATIC", L"bench", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                    nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
  }
  return 2;
}
