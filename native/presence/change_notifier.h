#pragma once
// The platform's change notification for one directory (inotify on Linux,
// ReadDirectoryChangesW on Windows).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::presence {

class ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;

  // Starts watching the entries directly in `dir` (not its sub-directories).
  // Returns the platform's error text on failure. Called once per notifier.
  virtual std::optional<std::string> watch(const std::filesystem::path& dir) = 0;
};

// What the notifier tells its owner, always on the notifier's own thread.
// None of them may block.
struct ChangeNotifierEvents {
  // An entry was created, written, changed in its attributes, moved in or
  // out, or deleted; or the platform dropped events.
  std::function<void()> changed;
  // The watched directory itself was deleted, moved away or unmounted: its
  // entries are no longer watched. The notifier then creates the directory
  // again (as the watcher does at start-up), at once or, when something else
  // holds its path, as soon as that goes away.
  std::function<void()> lost;
  // The directory exists and is watched again after `lost`.
  std::function<void()> back;
};

struct ChangeNotifierOrError {
  std::unique_ptr<ChangeNotifier> notifier;  // set on success
  std::string error;                         // the platform's error text otherwise
};

// Everything else (reads, opens, errors) is dropped. Destroying the notifier
// stops its thread.
ChangeNotifierOrError create_change_notifier(ChangeNotifierEvents events);

}  // namespace vantrel::presence
