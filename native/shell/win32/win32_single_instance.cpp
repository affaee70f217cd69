#include "win32_single_instance.h"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "ui_thread_queue.h"
#include "win32_text.h"

namespace vantrel::shell {
namespace {

using vantrel::win32::wide_of;

// How long a second start waits for the first one's window and answer. The
// first may itself be starting (its window comes a moment after its lock),
// and a cold desktop can take several seconds to run anything.
constexpr std::chrono::seconds kHandoverPatience{20};

// Marks a WM_COPYDATA as a hand-over of this program.
constexpr ULONG_PTR kHandoverTag = 0x56544852;  // "VTHR"
// A hand-over is a working directory and a command line; more is not one.
constexpr DWORD kMaxHandoverBytes = 256 * 1024;

// The user's SID as text: the lock and the window are this user's only.
std::wstring user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::wstring sid;
  LPWSTR text = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// This process's working directory and command line, NUL-separated.
std::wstring handover_message() {
  std::wstring message;
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size) {
    std::wstring directory(size, L'\0');
    directory.resize(GetCurrentDirectoryW(size, directory.data()));
    message = directory;
  }
  message.push_back(L'\0');
  int count = 0;
  if (LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) {
      message += args[i];
      message.push_back(L'\0');
    }
    LocalFree(args);
  }
  return message;
}

// The working directory and arguments of a hand-over; the parts that are not
// valid UTF-16 read as U+FFFD.
std::vector<std::string> handover_parts(std::wstring_view message) {
  std::vector<std::string> parts;
  while (!message.empty()) {
    const std::size_t end = message.find(L'\0');
    const std::wstring_view part = message.substr(0, end);
    parts.push_back(vantrel::win32::strict_utf8_of(part).value_or("\xEF\xBF\xBD"));
    if (end == std::wstring_view::npos) break;
    message.remove_prefix(end + 1);
  }
  return parts;
}

}  // namespace

// argc and argv are not sent: the wide command line is the exact one, where
// argv went through the code page.
SingleInstance::Claim SingleInstance::claim(std::string_view id, int, char**,
                                            HandoverHandler on_handover) {
  const std::wstring sid = user_sid();
  const std::wstring class_name = wide_of(std::string(id) + ".instance");
  // Local\: this logon session only; the SID: this user only.
  const std::wstring mutex_name = L"Local\\" + wide_of(id) + L"." + sid;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (!mutex) {
    return {Outcome::unavailable, nullptr,
            "cannot create the single-instance lock: " +
                vantrel::win32::error_text(GetLastError())};
  }
  // An abandoned lock (its holder died) is ours now.
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    auto instance = std::make_unique<Win32SingleInstance>(mutex, std::move(on_handover));
    std::string error;
    if (!instance->create_window(class_name, sid, &error)) {
      return {Outcome::unavailable, nullptr, std::move(error)};
    }
    return {Outcome::primary, std::move(instance), {}};
  }
  CloseHandle(mutex);

  // Another start holds the lock. Its window may not exist yet (it is just
  // starting): look for it until the time is up, then hand over.
  const auto deadline = std::chrono::steady_clock::now() + kHandoverPatience;
  HWND holder = nullptr;
  while (!(holder = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), sid.c_str()))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return {Outcome::unreachable, nullptr,
              "another Vantrel tray is running for this user but its window cannot be found"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The first instance brings its window to the front: let it.
  DWORD holder_process = 0;
  GetWindowThreadProcessId(holder, &holder_process);
  if (holder_process) AllowSetForegroundWindow(holder_process);

  const std::wstring message = handover_message();
  COPYDATASTRUCT data{};
  data.dwData = kHandoverTag;
  data.cbData = static_cast<DWORD>(message.size() * sizeof(wchar_t));
  data.lpData = const_cast<wchar_t*>(message.data());
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(
      holder, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
      static_cast<UINT>(std::max<long long>(left.count(), 1000)), &answer);
  if (!sent || answer != TRUE) {
    return {Outcome::unreachable, nullptr,
            "another Vantrel tray is running for this user but does not answer"};
  }
  return {Outcome::handed_over, nullptr, {}};
}

bool Win32SingleInstance::create_window(const std::wstring& class_name, const std::wstring& title,
                                        std::string* error) {
  class_name_ = class_name;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name_.c_str();
  RegisterClassExW(&window_class);
  window_ = CreateWindowExW(0, class_name_.c_str(), title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                            nullptr, GetModuleHandleW(nullptr), this);
  if (!window_) {
    *error = "cannot create the single-instance window: " +
             vantrel::win32::error_text(GetLastError());
    return false;
  }
  ui_thread_queue().attach(window_);
  return true;
}

Win32SingleInstance::~Win32SingleInstance() {
  if (window_) {
    ui_thread_queue().detach();
    DestroyWindow(window_);
  }
  UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

bool Win32SingleInstance::receive_handover(const COPYDATASTRUCT& data) {
  if (data.dwData != kHandoverTag || data.cbData > kMaxHandoverBytes ||
      data.cbData % sizeof(wchar_t) != 0 || (data.cbData && !data.lpData)) {
    return false;
  }
  std::vector<std::string> parts = handover_parts(
      std::wstring_view(static_cast<const wchar_t*>(data.lpData), data.cbData / sizeof(wchar_t)));
  std::string directory = parts.empty() ? std::string() : std::move(parts.front());
  if (!parts.empty()) parts.erase(parts.begin());
  // Answered after the handler has run: the second start ends once the
  // window is shown.
  if (on_handover_) on_handover_(std::move(directory), std::move(parts));
  return true;
}

LRESULT CALLBACK Win32SingleInstance::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      return self && data && self->receive_handover(*data) ? TRUE : FALSE;
    }
    case WM_CLOSE:
      if (self && self->on_close_) self->on_close_();
      return 0;
    case kRunPostedWork:
      ui_thread_queue().run_pending();
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vantrel::shell
