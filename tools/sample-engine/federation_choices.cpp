/*
 * Loads and saves per-agent on/off choices in a small JSON file under a home directory. Saving is
 * a read-modify-write: it takes an exclusive lock, loads the current map, changes one entry and
 * replaces the file by rename. Loading takes no lock, since a rename swaps the whole file at once.
 * Both report trouble as text in their results.
 */
#include "federation_choices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "json_value.h"

namespace vantrel::sample {

namespace fs = std::filesystem;

namespace {

fs::path state_dir(const fs::path& home) { return home / "sample-engine"; }
fs::path choices_file(const fs::path& home) { return state_dir(home) / "federation.json"; }

// Holds a flock for the object's lifetime. A failure to lock is kept in error() instead of thrown,
// so check it before touching the guarded file.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = std::strerror(errno);
      return;
    }
    // A signal can interrupt the wait with EINTR; that is no failure, so try again.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = std::strerror(errno);
        return;
      }
    }
  }
  ~ExclusiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// Writers share the fixed .tmp name, so call this only with the lock held. The file sits beside
// its target because rename cannot cross file systems.
std::string write_file_atomically(const fs::path& file, const std::string& text) {
  fs::path tmp = file;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write " + tmp.string() + ": " + std::strerror(errno);
  std::size_t done = 0;
  // write may take only part of the text: if 60 of 100 bytes go out, the next call sends 40 from
  // offset 60.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return "cannot write " + tmp.string() + ": " + why;
    }
    done += static_cast<std::size_t>(n);
  }
  // The choice must survive a crash right after the CLI reported success.
  if (::fsync(fd) != 0 || ::close(fd) != 0) return "cannot write " + tmp.string() + ": " + std::strerror(errno);
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    return "cannot replace " + file.string() + ": " + std::strerror(errno);
  }
  return {};
}

}  // namespace

FederationChoices load_federation_choices(const fs::path& home) {
  FederationChoices out;
  fs::path file = choices_file(home);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // A missing file just means no choices yet: empty map, no error.
    std::error_code ec;
    if (fs::exists(file, ec)) out.error = "cannot read " + file.string();
    return out;
  }
  std::stringstream text;
  text << in.rdbuf();
  ParsedJson parsed = parse_json(text.str());
  const JsonValue* enabled = parsed.value ? parsed.value->find("enabled") : nullptr;
  if (!parsed.value || enabled == nullptr || enabled->kind() != JsonValue::Kind::object) {
    out.error = file.string() + " is damaged (" + (parsed.value ? "no \"enabled\" object" : parsed.error) +
                "); delete it to start over";
    return out;
  }
  for (std::size_t i = 0; i < enabled->keys().size(); ++i) {
    const JsonValue& v = enabled->items()[i];
    if (v.kind() != JsonValue::Kind::boolean) {
      out.error = file.string() + " is damaged (\"" + enabled->keys()[i] +
                  "\" is not true or false); delete it to start over";
      return out;
    }
    out.enabled[enabled->keys()[i]] = v.as_bool();
  }
  return out;
}

std::string save_federation_choice(const fs::path& home, const std::string& agent_id, bool enabled) {
  std::error_code ec;
  fs::create_directories(state_dir(home), ec);
  if (ec) return "cannot create " + state_dir(home).string() + ": " + ec.message();
  // The lock has its own file because rename replaces federation.json: a lock on that would stay
  // with the old file.
  ExclusiveLock lock(state_dir(home) / "federation.lock");
  if (!lock.error().empty()) return "cannot lock " + state_dir(home).string() + ": " + lock.error();

  // Load under the lock. Otherwise two writers could both start from {a}, add b and c, and the
  // later rename would drop one.
  FederationChoices current = load_federation_choices(home);
  // A damaged file stops the save, so its contents are not overwritten.
  if (current.error) return *current.error;
  current.enabled[agent_id] = enabled;

  JsonValue map = JsonValue::make_object();
  for (const auto& [id, on] : current.enabled) map.set(id, JsonValue::make_bool(on));
  JsonValue doc = JsonValue::make_object();
  doc.set("enabled", std::move(map));
  return write_file_atomically(choices_file(home), write_json(doc) + "\n");
}

}  // namespace vantrel::sample
