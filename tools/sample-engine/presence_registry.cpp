/*
 * Turns a directory of per-session files into a sorted list of sessions, and fills such a
 * directory from seed data. A scan takes a session's identity from the file name, its age from the
 * modification time and its details from an optional JSON body, so a bad body costs details but
 * not the session. Seeding composes names in the form that the scan takes apart. Both work from
 * the `now` their caller passes in and report their failures as text in the result.
 */
#include "presence_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "time_tokens.h"

namespace vantrel::sample {

namespace fs = std::filesystem;

namespace {

// The members a seed entry passes on to its file. "agent" and "session" are left out because the
// file name carries them.
constexpr const char* kSessionMembers[] = {"title", "project", "host", "instance", "started_at"};

// Creation time where the file system records it, else the last change.
std::int64_t started_epoch(const fs::path& file, const struct stat& st) {
  // statx can succeed without supplying a creation time, so the returned mask is checked as well
  // as the status.
  struct statx sx {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    return sx.stx_btime.tv_sec;
  }
  return st.st_mtime;
}

// Reads one byte past the cap to tell a full file from an oversized one: 65536 bytes are returned,
// 65537 give an empty string. A file that cannot be opened also gives an empty string, which
// callers treat as a session without details.
std::string read_small_file(const fs::path& file) {
  // A session file is a few hundred bytes; a huge one is not worth reading.
  constexpr std::size_t cap = 64 * 1024;
  std::ifstream in(file, std::ios::binary);
  std::string text(cap + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > cap) return {};
  return text;
}

}  // namespace

// Splits at the first "--": "codex--a1.json" gives "codex" and "a1", while "a--b--c" gives "a" and
// "b--c". Both halves must be non-empty, so "--a1" and "codex--.json" are refused.
std::optional<PresenceName> parse_presence_name(const std::string& file_name) {
  if (file_name.empty() || file_name[0] == '.') return std::nullopt;
  std::string stem = file_name;
  if (stem.size() > 5 && stem.ends_with(".json")) stem.resize(stem.size() - 5);
  std::size_t cut = stem.find("--");
  if (cut == std::string::npos || cut == 0 || cut + 2 >= stem.size()) return std::nullopt;
  return PresenceName{stem.substr(0, cut), stem.substr(cut + 2)};
}

PresenceScan read_presence(const fs::path& dir, std::int64_t now) {
  PresenceScan scan;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) {
      scan.error = "cannot read the presence registry " + dir.string() + ": " + ec.message();
    }
    return scan;
  }
  std::vector<std::pair<std::string, PresenceSession>> found;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    std::optional<PresenceName> parsed = parse_presence_name(name);
    if (!parsed) continue;
    struct stat st {};
    // Follows links, so a link to a session file counts; a directory does not.
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;

    PresenceSession s;
    s.agent_id = parsed->agent_id;
    s.session_id = parsed->session_id;
    // A modification time ahead of `now` would give a negative age, so it counts as 0.
    s.age_s = std::max<std::int64_t>(0, now - static_cast<std::int64_t>(st.st_mtime));
    ParsedJson content = parse_json(read_small_file(entry.path()));
    if (content.value && content.value->kind() == JsonValue::Kind::object) {
      s.title = content.value->string_member("title");
      s.project = content.value->string_member("project");
      s.host = content.value->string_member("host");
      s.instance = content.value->string_member("instance");
      s.started_at = content.value->string_member("started_at");
    }
    if (!s.started_at) s.started_at = utc_timestamp(started_epoch(entry.path(), st));
    found.emplace_back(std::move(name), std::move(s));
  }
  // Directory order is unspecified. File names are unique within a directory, so sorting by them
  // gives the same order on each scan of the same files.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, session] : found) scan.sessions.push_back(std::move(session));
  return scan;
}

std::string seed_presence(const fs::path& dir, const JsonValue& seeds, std::int64_t now) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  for (const JsonValue& seed : seeds.items()) {
    std::optional<std::string> agent = seed.string_member("agent");
    std::optional<std::string> session = seed.string_member("session");
    if (!agent || !session) continue;
    fs::path file = dir / (*agent + "--" + *session + ".json");
    JsonValue content = JsonValue::make_object();
    for (const char* key : kSessionMembers) {
      // Members the seed lacks are left out of the file, so a later scan sees them as absent.
      if (std::optional<std::string> v = seed.string_member(key)) {
        content.set(key, JsonValue::make_string(expand_time_tokens(*v, now)));
      }
    }
    // O_EXCL: a session that is already there (the user's own) stays as it is.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // An existing file is skipped, so seeding can be repeated. Another open error ends the run,
      // and the files written before it stay.
      if (errno == EEXIST) continue;
      return "cannot write " + file.string() + ": " + std::strerror(errno);
    }
    std::string text = write_json(content) + "\n";
    ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) return "cannot write " + file.string();
  }
  return {};
}

}  // namespace vantrel::sample
