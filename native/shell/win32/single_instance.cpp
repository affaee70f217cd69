#include "single_instance.h"

#include <sddl.h>

#include <thread>
#include <vector>

#include "ui_thread_queue.h"
#include "win32_text.h"

namespace vantrel::shell {
namespace {

using vantrel::win32::wide_of;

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

}  // namespace

std::wstring SingleInstance::window_class(std::string_view application_id) {
  return wide_of(std::string(application_id) + ".instance");
}

SingleInstance::Claim SingleInstance::claim(std::string_view application_id, Handlers handlers,
                                            std::chrono::milliseconds patience) {
  const std::wstring sid = user_sid();
  const std::wstring class_name = window_class(application_id);
  // Local\: this logon session only; the SID: this user only.
  const std::wstring mutex_name = L"Local\\" + wide_of(application_id) + L"." + sid;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (!mutex) {
    return {Outcome::failed, nullptr,
            "cannot create the single-instance lock: " +
                vantrel::win32::error_text(GetLastError())};
  }
  // An abandoned lock (its holder died) is ours now.
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    std::unique_ptr<SingleInstance> instance(new SingleInstance(mutex, std::move(handlers)));
    instance->class_name_ = class_name;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    RegisterClassExW(&window_class);
    instance->window_ = CreateWindowExW(0, class_name.c_str(), sid.c_str(), 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                        instance.get());
    if (!instance->window_) {
      return {Outcome::failed, nullptr,
              "cannot create the single-instance window: " +
                  vantrel::win32::error_text(GetLastError())};
    }
    ui_thread_queue().attach(instance->window_);
    return {Outcome::primary, std::move(instance), {}};
  }
  CloseHandle(mutex);

  // Another start holds the lock. Its window may not exist yet (it is just
  // starting): look for it until the time is up, then hand over.
  const auto deadline = std::chrono::steady_clock::now() + patience;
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

SingleInstance::~SingleInstance() {
  ui_thread_queue().detach();
  if (window_) DestroyWindow(window_);
  UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
  ReleaseMutex(mutex_);
  CloseHandle(mutex_);
}

LRESULT CALLBACK SingleInstance::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (!self || !data || data->dwData != kHandoverTag || data->cbData > kMaxHandoverBytes) {
        return FALSE;
      }
      // The working directory and arguments are not used: a second start
      // only shows the window, which is done before answering.
      if (self->handlers_.show) self->handlers_.show();
      return TRUE;
    }
    case WM_CLOSE:
      if (self && self->handlers_.quit) self->handlers_.quit();
      return 0;
    case kRunPostedWork:
      ui_thread_queue().run_pending();
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace vantrel::shell
