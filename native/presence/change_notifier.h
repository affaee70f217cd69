#pragma once
// The platform's change notification for one directory (inotify on Linux).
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
  // Returns the platform's error text on failure.
  virtual std::optional<std::string> watch(const std::filesystem::path& dir) = 0;
};

struct ChangeNotifierOrError {
  std::unique_ptr<ChangeNotifier> notifier;  // set on success
  std::string error;                         // the platform's error text otherwise
};

// `on_change` runs on the notifier's own thread, once per entry created,
// written and closed, changed in its attributes, moved in or out, or deleted,
// and once when the platform dropped events. It must not block. Everything
// else (reads, opens, errors) is dropped. Destroying the notifier stops that
// thread.
ChangeNotifierOrError create_change_notifier(std::function<void()> on_change);

}  // namespace vantrel::presence
