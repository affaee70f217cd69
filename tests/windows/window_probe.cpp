// Test only: reads, clicks and holds windows under wine, for the installer's
// tests.
//
//   window-probe wait TEXT    waits until a shown window holds TEXT (its title
//                             or a control's text, '&' removed) and prints that
//                             window's texts, one per line
//   window-probe click TEXT   clicks the shown, enabled button labelled TEXT
//                             (a check box flips)
//   window-probe hold         keeps wine's desktop process up until ended:
//                             it ends seconds after the last program with a
//                             window, and a program started while it is
//                             ending can hang; prints "holding" once up
//
// Exit status 0, or 1 when nothing showed TEXT within two minutes.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Control {
  HWND window;
  std::wstring class_name;
  std::wstring text;
};

// WM_GETTEXT, not GetWindowText: the installer's controls belong to another
// process, whose control texts GetWindowText does not read.
std::wstring text_of(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                           SMTO_ABORTIFHUNG, 5000, &copied)) {
    return {};
  }
  text.resize(copied);
  // Without the mnemonic marks, "\r\n" as "\n", and no trailing blanks (a
  // few titles end in one).
  std::wstring plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    if (text[i] != L'\r') plain += text[i];
  }
  while (!plain.empty() && plain.back() == L' ') plain.pop_back();
  return plain;
}

std::wstring class_of(HWND window) {
  wchar_t name[128] = L"";
  GetClassNameW(window, name, 128);
  return name;
}

std::vector<Control> shown_controls(HWND top) {
  std::vector<Control> controls;
  EnumChildWindows(
      top,
      [](HWND child, LPARAM list) -> BOOL {
        if (IsWindowVisible(child)) {
          reinterpret_cast<std::vector<Control>*>(list)->push_back(
              {child, class_of(child), text_of(child)});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&controls));
  return controls;
}

std::vector<HWND> shown_top_windows() {
  std::vector<HWND> windows;
  EnumWindows(
      [](HWND window, LPARAM list) -> BOOL {
        if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// A picture's "text" is its resource number, nothing to read.
bool is_picture(const Control& control) {
  if (control.class_name != L"Static") return false;
  const LONG_PTR type = GetWindowLongPtrW(control.window, GWL_STYLE) & SS_TYPEMASK;
  return type == SS_ICON || type == SS_BITMAP;
}

bool is_check_box(HWND window) {
  const LONG_PTR type = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
}

void print_utf8(const std::wstring& line) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), bytes, nullptr,
                      nullptr);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void print_window(HWND top) {
  print_utf8(L"title: " + text_of(top));
  for (const Control& control : shown_controls(top)) {
    if (control.text.empty() || is_picture(control)) continue;
    std::wstring line = control.class_name + L": " + control.text;
    if (control.class_name == L"Button" && is_check_box(control.window)) {
      line += SendMessageW(control.window, BM_GETCHECK, 0, 0) == BST_CHECKED ? L" [x]" : L" [ ]";
    }
    if (!IsWindowEnabled(control.window)) line += L" (disabled)";
    print_utf8(line);
  }
}

// The shown window holding `text`, and the control that holds it (none when
// it is the window's title).
bool find_text(const std::wstring& text, HWND& top, Control& holder) {
  for (HWND window : shown_top_windows()) {
    if (text_of(window) == text) {
      top = window;
      holder = {nullptr, {}, {}};
      return true;
    }
    for (const Control& control : shown_controls(window)) {
      // A long text matches by its beginning, so a test need not repeat it.
      if (control.text == text || (text.size() >= 24 && control.text.rfind(text, 0) == 0)) {
        top = window;
        holder = control;
        return true;
      }
    }
  }
  return false;
}

bool wait_for(const std::wstring& text, HWND& top, Control& holder) {
  for (int tries = 0; tries < 1200; ++tries) {
    if (find_text(text, top, holder)) return true;
    Sleep(100);
  }
  return false;
}

// A hidden top-level window: the desktop process stays while it exists.
int hold() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"window-probe.hold";
  if (RegisterClassExW(&window_class) == 0) return 1;
  if (CreateWindowExW(0, window_class.lpszClassName, L"window-probe", WS_OVERLAPPED, 0, 0, 1, 1, nullptr,
                      nullptr, window_class.hInstance, nullptr) == nullptr) {
    return 1;
  }
  std::fputs("holding\n", stdout);
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

int usage() {
  std::fputs("usage: window-probe wait|click TEXT | window-probe hold\n", stderr);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring_view(argv[1]) == L"hold") return hold();
  if (argc != 3) return usage();
  const std::wstring verb = argv[1], text = argv[2];
  HWND top = nullptr;
  Control holder{};
  if (!wait_for(text, top, holder)) {
    print_utf8(L"window-probe: no shown window holds \"" + text + L"\"; shown now:");
    for (HWND window : shown_top_windows()) print_window(window);
    return 1;
  }
  if (verb == L"wait") {
    print_window(top);
    return 0;
  }
  if (verb == L"click") {
    if (holder.window == nullptr || holder.class_name != L"Button") {
      print_utf8(L"window-probe: \"" + text + L"\" is not a button");
      return 1;
    }
    // An enabled button only: wait for it, as a user would.
    for (int tries = 0; tries < 1200 && !IsWindowEnabled(holder.window); ++tries) Sleep(100);
    if (is_check_box(holder.window)) {
      const LRESULT state = SendMessageW(holder.window, BM_GETCHECK, 0, 0);
      SendMessageW(holder.window, BM_SETCHECK, state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
    }
    // What a click ends in: the button's notification to its dialog.
    const int id = GetDlgCtrlID(holder.window);
    PostMessageW(GetParent(holder.window), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(holder.window));
    return 0;
  }
  return usage();
}
