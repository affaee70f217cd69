#pragma once
// The presence registry: one file per live session in <home>/presence.
//
//   <agent-id>--<session-id>.json   (the ".json" is optional)
//
// The file may be empty or hold a JSON object with any of the string members
// "title", "project", "host", "instance" and "started_at"; other members, other
// types and unreadable contents are ignored (the session still counts). The
// file's modification time is the session's last heartbeat, so touching the
// file keeps the session fresh; without "started_at" the session started when
// the file was created. Hidden files and names without "--" are not sessions,
// so editors' temporary files do not count.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json_value.h"

namespace vantrel::sample {

struct PresenceSession {
  std::string agent_id;
  std::string session_id;
  std::optional<std::string> title;
  std::optional<std::string> project;
  std::optional<std::string> host;
  std::optional<std::string> instance;
  std::optional<std::string> started_at;
  std::int64_t age_s = 0;  // seconds since the last heartbeat, never negative
};

struct PresenceName {
  std::string agent_id;
  std::string session_id;
};
std::optional<PresenceName> parse_presence_name(const std::string& file_name);

struct PresenceScan {
  std::vector<PresenceSession> sessions;  // ordered by file name
  std::optional<std::string> error;       // set when the directory cannot be listed
};
// A missing directory is an empty registry, not an error.
PresenceScan read_presence(const std::filesystem::path& dir, std::int64_t now);

// Writes the seed sessions (an array of objects with "agent", "session" and the
// optional members above) that are not there yet. Returns an error text or "".
std::string seed_presence(const std::filesystem::path& dir, const JsonValue& seeds, std::int64_t now);

}  // namespace vantrel::sample
