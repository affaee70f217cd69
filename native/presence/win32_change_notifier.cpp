// Directory changes on Windows: ReadDirectoryChangesW on the directory, and on
// its parent for the directory's own name, both opened for overlapped I/O and
// waited for together with a stop event.
//
// A directory handle follows its directory when it is renamed or moved away,
// and the reads on it go on reporting the moved directory's entries: only the
// parent shows that the path now leads elsewhere or nowhere. So every change
// of a directory name in the parent is a reason to look whether the path
// still leads to the directory that was opened. A deletion needs no parent:
// Windows fails the read still pending on a directory being deleted. The
// parent's own rename needs no watch either: Windows refuses to rename a
// folder while something inside it is open.
//
// When the directory goes away the notifier creates it again; while something
// else holds its path, it waits for the parent's names to change, and only
// when not even the parent can be watched does it try again every few
// seconds. Nothing wakes it while the directory is in place and quiet.
#include <windows.h>

#include <system_error>
#include <thread>

#include "change_notifier.h"
#include "win32_text.h"

namespace vantrel::presence {
namespace {

namespace fs = std::filesystem;
using win32::error_text;

constexpr DWORD retry_without_parent_ms = 2000;

// Every action (added, removed, modified, renamed) counts as a change, so the
// filter covers names, attributes, sizes and write times. Not recursive.
constexpr DWORD change_filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
// In the parent while the directory is in place: only directories coming and
// going, so that the other files of the product home do not wake the notifier.
constexpr DWORD parent_filter_in_place = FILE_NOTIFY_CHANGE_DIR_NAME;
// While a file holds the directory's path: that file going away too.
constexpr DWORD parent_filter_while_lost = FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME;

// One directory opened for overlapped ReadDirectoryChangesW, with a read
// outstanding whenever it is open.
class DirectoryReads {
 public:
  explicit DirectoryReads(HANDLE event) : event_(event) {}
  DirectoryReads(const DirectoryReads&) = delete;
  DirectoryReads& operator=(const DirectoryReads&) = delete;
  ~DirectoryReads() {
    close();
    CloseHandle(event_);
  }

  // Opens `dir` (closing what was open) and asks for its first changes; the
  // error text on failure, with nothing left open.
  std::optional<std::string> open(const fs::path& dir, DWORD filter) {
    close();
    handle_ = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) return error_text(GetLastError());
    filter_ = filter;
    if (!request()) {
      const std::string failure = error_text(GetLastError());
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
      return failure;
    }
    return std::nullopt;
  }

  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }
  HANDLE event() const { return event_; }

  // After the event fired: the number of entries reported, 0 meaning that
  // the system dropped changes (its buffer overflowed); nothing when the
  // read failed. Then asks for the next changes, which may fail too.
  std::optional<DWORD> take_entries() {
    DWORD length = 0;
    if (!GetOverlappedResult(handle_, &overlapped_, &length, FALSE)) {
      if (GetLastError() != ERROR_IO_INCOMPLETE) reading_ = false;
      return std::nullopt;
    }
    reading_ = false;
    DWORD entries = 0;
    for (DWORD offset = 0; length > 0;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + offset);
      ++entries;
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
    return entries;
  }

  bool request() {
    ResetEvent(event_);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    reading_ = ReadDirectoryChangesW(handle_, buffer_, sizeof buffer_, FALSE, filter_, nullptr,
                                     &overlapped_, nullptr);
    return reading_;
  }

  void close() {
    if (!is_open()) return;
    // The read still pending must be finished before its buffer and
    // OVERLAPPED go away. Only a read that was started: a request that
    // failed (a directory being deleted refuses them) may leave the
    // OVERLAPPED saying "pending", and waiting for it would never end.
    if (reading_) {
      CancelIoEx(handle_, &overlapped_);
      DWORD ignored = 0;
      GetOverlappedResult(handle_, &overlapped_, &ignored, TRUE);
      reading_ = false;
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    ResetEvent(event_);
  }

 private:
  HANDLE event_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD filter_ = 0;
  bool reading_ = false;  // a read was started and has not been reaped
  OVERLAPPED overlapped_{};
  alignas(DWORD) unsigned char buffer_[16 * 1024];
};

// Which directory a handle or path leads to, as the file system tells them
// apart.
struct FolderIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FolderIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

class DirectoryChangesNotifier final : public ChangeNotifier {
 public:
  DirectoryChangesNotifier(HANDLE stop_event, HANDLE directory_event, HANDLE parent_event,
                           ChangeNotifierEvents events)
      : stop_event_(stop_event),
        directory_(directory_event),
        parent_(parent_event),
        events_(std::move(events)) {}

  ~DirectoryChangesNotifier() override {
    stop_watching();
    CloseHandle(stop_event_);
  }

  std::optional<std::string> watch(const fs::path& dir) override {
    stop_watching();
    dir_ = dir;
    // The parent first, so that a move right after the directory is opened
    // is reported. Without it the entries are still watched.
    parent_.open(dir_.parent_path(), parent_filter_in_place);
    if (auto failure = open_directory()) {
      parent_.close();
      return failure;
    }
    try {
      reader_ = std::thread([this] { wait_for_changes(); });
    } catch (const std::system_error& failure) {
      directory_.close();
      parent_.close();
      return failure.code().message();
    }
    return std::nullopt;
  }

 private:
  void stop_watching() {
    SetEvent(stop_event_);
    if (reader_.joinable()) reader_.join();
    directory_.close();
    parent_.close();
    ResetEvent(stop_event_);
  }

  std::optional<std::string> open_directory() {
    if (auto failure = directory_.open(dir_, change_filter)) return failure;
    identity_ = identity_of(directory_.handle());
    return std::nullopt;
  }

  // Whether the path still leads to the directory whose handle is open. Only
  // a path that leads nowhere or to something else counts as moved: a path
  // that cannot be looked at just now is left to the directory's own read
  // (a directory being deleted refuses to be opened, and its read fails).
  bool still_in_place() const {
    if (!identity_) return true;  // the system could not say which one it was
    HANDLE handle = CreateFileW(dir_.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    const auto found = identity_of(handle);
    CloseHandle(handle);
    return !found || found == identity_;
  }

  // Sleeps until the system reports changes or the notifier is being
  // destroyed: no wake-ups while the directory is in place and quiet.
  void wait_for_changes() {
    for (;;) {
      // The stop event first: when several are set, the lowest one wins.
      HANDLE waits[3] = {stop_event_};
      DWORD count = 1;
      if (directory_.is_open()) waits[count++] = directory_.event();
      if (parent_.is_open()) waits[count++] = parent_.event();
      const DWORD timeout = count == 1 ? retry_without_parent_ms : INFINITE;
      const DWORD woken = WaitForMultipleObjects(count, waits, FALSE, timeout);
      if (woken == WAIT_TIMEOUT) {
        restore();
        continue;
      }
      if (woken <= WAIT_OBJECT_0 || woken >= WAIT_OBJECT_0 + count) return;  // stopping, or failed
      if (waits[woken - WAIT_OBJECT_0] == directory_.event()) {
        directory_changed();
      } else {
        parent_changed();
      }
    }
  }

  void directory_changed() {
    const auto entries = directory_.take_entries();
    // A failed read: the directory is being deleted (or its handle was
    // invalidated).
    if (!entries) return lose();
    // Zero entries: the changes were dropped, which counts as one change.
    for (DWORD i = 0; i < (*entries == 0 ? 1 : *entries); ++i) events_.changed();
    // A directory deleted while open refuses further requests.
    if (!directory_.request()) lose();
  }

  // Which names changed does not matter (they may be short names, and the
  // directory may have been renamed and replaced within one report): the
  // path is looked at instead.
  void parent_changed() {
    if (!parent_.take_entries() || !parent_.request()) {
      // The parent refuses further reads. The entries stay watched; a move
      // away is seen again once the directory has next been restored.
      parent_.close();
    }
    if (!directory_.is_open()) return restore();
    if (!still_in_place()) lose();
  }

  // The directory is no longer at its path: says so, lets go of it (a handle
  // kept open would hold on to a directory being deleted) and makes it again.
  void lose() {
    directory_.close();
    parent_.close();
    events_.lost();
    restore();
  }

  void restore() {
    const fs::path parent = dir_.parent_path();
    std::error_code ignored;
    fs::create_directories(dir_, ignored);
    parent_.open(parent, parent_filter_in_place);
    if (!open_directory()) {
      events_.back();
      return;
    }
    // Something else holds the path. What held it may have gone before the
    // parent was watched for it: one more try once it is.
    parent_.open(parent, parent_filter_while_lost);
    fs::create_directories(dir_, ignored);
    if (!open_directory()) events_.back();
  }

  HANDLE stop_event_;
  fs::path dir_;
  DirectoryReads directory_;
  DirectoryReads parent_;
  std::optional<FolderIdentity> identity_;  // of the directory opened last
  ChangeNotifierEvents events_;
  std::thread reader_;
};

}  // namespace

ChangeNotifierOrError create_change_notifier(ChangeNotifierEvents events) {
  HANDLE created[3] = {};
  for (HANDLE& event : created) {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
      const DWORD error = GetLastError();
      for (HANDLE made : created) {
        if (made != nullptr) CloseHandle(made);
      }
      return {nullptr, error_text(error)};
    }
  }
  return {std::make_unique<DirectoryChangesNotifier>(created[0], created[1], created[2],
                                                     std::move(events)),
          {}};
}

}  // namespace vantrel::presence
