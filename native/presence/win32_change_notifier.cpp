// Directory changes on Windows: ReadDirectoryChangesW on a directory handle
// opened for overlapped I/O, waited for together with a stop event. When the
// directory goes away the notifier creates it again; until that succeeds it
// tries again every few seconds (never while the directory is in place).
#include <windows.h>

#include <system_error>
#include <thread>

#include "change_notifier.h"
#include "win32_text.h"

namespace vantrel::presence {
namespace {

using win32::error_text;

constexpr DWORD retry_while_lost_ms = 2000;

// Every action (added, removed, modified, renamed) counts as a change, so the
// filter covers names, attributes, sizes and write times. Not recursive.
constexpr DWORD change_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;

class DirectoryChangesNotifier final : public ChangeNotifier {
 public:
  DirectoryChangesNotifier(HANDLE stop_event, HANDLE io_event, ChangeNotifierEvents events)
      : stop_event_(stop_event), io_event_(io_event), events_(std::move(events)) {}

  ~DirectoryChangesNotifier() override {
    stop_watching();
    CloseHandle(io_event_);
    CloseHandle(stop_event_);
  }

  std::optional<std::string> watch(const std::filesystem::path& dir) override {
    stop_watching();
    dir_ = dir;
    if (auto failure = open_directory()) return failure;
    try {
      reader_ = std::thread([this] { wait_for_changes(); });
    } catch (const std::system_error& failure) {
      return failure.code().message();
    }
    return std::nullopt;
  }

 private:
  void stop_watching() {
    SetEvent(stop_event_);
    if (reader_.joinable()) reader_.join();
    if (directory_ != INVALID_HANDLE_VALUE) {
      // The read still pending must be finished before its buffer and
      // OVERLAPPED go away.
      CancelIoEx(directory_, &overlapped_);
      DWORD ignored = 0;
      GetOverlappedResult(directory_, &overlapped_, &ignored, TRUE);
      CloseHandle(directory_);
      directory_ = INVALID_HANDLE_VALUE;
    }
    ResetEvent(stop_event_);
  }

  // Opens the directory and asks for its first changes; the error text on
  // failure, with nothing left open.
  std::optional<std::string> open_directory() {
    directory_ = CreateFileW(dir_.c_str(), FILE_LIST_DIRECTORY,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (directory_ == INVALID_HANDLE_VALUE) return error_text(GetLastError());
    if (!request_changes()) {
      const std::string failure = error_text(GetLastError());
      close_directory();
      return failure;
    }
    return std::nullopt;
  }

  void close_directory() {
    CloseHandle(directory_);
    directory_ = INVALID_HANDLE_VALUE;
  }

  // The directory was deleted or moved away: create it again and watch it,
  // trying again while that fails. False when the notifier is stopping.
  bool recreate_directory() {
    close_directory();
    events_.lost();
    for (;;) {
      std::error_code error;
      std::filesystem::create_directories(dir_, error);
      if (!open_directory()) {
        events_.back();
        return true;
      }
      if (WaitForSingleObject(stop_event_, retry_while_lost_ms) != WAIT_TIMEOUT) return false;
    }
  }

  bool request_changes() {
    ResetEvent(io_event_);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = io_event_;
    return ReadDirectoryChangesW(directory_, buffer_, sizeof buffer_, FALSE, change_filter, nullptr,
                                 &overlapped_, nullptr);
  }

  // Sleeps until the system reports changes or the notifier is being
  // destroyed: no wake-ups while the directory is quiet.
  void wait_for_changes() {
    const HANDLE events[2] = {io_event_, stop_event_};
    for (;;) {
      if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) return;
      DWORD length = 0;
      if (!GetOverlappedResult(directory_, &overlapped_, &length, FALSE)) {
        // The directory itself is gone (deleted, or its handle invalidated).
        if (!recreate_directory()) return;
        continue;
      }
      // Zero bytes: the buffer overflowed and the changes are lost, which
      // counts as one change.
      if (length == 0) {
        events_.changed();
      } else {
        for (DWORD offset = 0;;) {
          const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
          events_.changed();
          if (info->NextEntryOffset == 0) break;
          offset += info->NextEntryOffset;
        }
      }
      // A directory that was deleted while open refuses further requests.
      if (!request_changes() && !recreate_directory()) return;
    }
  }

  HANDLE stop_event_;
  HANDLE io_event_;
  std::filesystem::path dir_;
  HANDLE directory_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  alignas(DWORD) unsigned char buffer_[16 * 1024];
  ChangeNotifierEvents events_;
  std::thread reader_;
};

}  // namespace

ChangeNotifierOrError create_change_notifier(ChangeNotifierEvents events) {
  HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_event == nullptr) return {nullptr, error_text(GetLastError())};
  HANDLE io_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (io_event == nullptr) {
    const DWORD error = GetLastError();
    CloseHandle(stop_event);
    return {nullptr, error_text(error)};
  }
  return {std::make_unique<DirectoryChangesNotifier>(stop_event, io_event, std::move(events)), {}};
}

}  // namespace vantrel::presence
