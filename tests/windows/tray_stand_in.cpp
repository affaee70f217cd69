// Test only: stands in for the running Vantrel tray in the installer's
// upgrade test, until the Windows shell exists. It does what the installer
// relies on and nothing else: it owns the tray's message-only window (class
// "dev.vantrel.tray.instance") and quits when that window gets WM_CLOSE.
//
//   tray-stand-in LOG
//
// LOG receives "ready" once the window exists, then "asked to quit" and, just
// before the process ends, whether its own program file was still the one it
// started from. The process lingers a moment after its window is gone, so an
// installer that replaced the files as soon as the window vanished, instead
// of waiting for the process to end, is caught.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr wchar_t kInstanceWindowClass[] = L"dev.vantrel.tray.instance";

std::wstring g_log;

std::string program_bytes() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return {};
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void log_line(const char* line) {
  FILE* file = _wfopen(g_log.c_str(), L"ab");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line);
  std::fclose(file);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      log_line("asked to quit");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  g_log = argv[1];
  const std::string started_as = program_bytes();

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kInstanceWindowClass;
  if (RegisterClassExW(&window_class) == 0) return 3;
  if (CreateWindowExW(0, kInstanceWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                      window_class.hInstance, nullptr) == nullptr) {
    return 3;
  }
  log_line("ready");

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);

  Sleep(1500);
  log_line(program_bytes() == started_as ? "program file unchanged" : "program file replaced while running");
  return 0;
}
