// vantrel-fixture: a stand-in for the Vantrel CLI, driven entirely by
// environment variables so that tests can make it succeed, fail, hang, flood
// or leave children behind. One program for Linux and Windows.
//
//   FIXTURE_REPORT=<file>            printed for `agents --json ...`
//   FIXTURE_FEDERATED_REPORT=<file>  printed instead for `agents --json --federated`
//                                    (falls back to FIXTURE_REPORT)
//   FIXTURE_ROSTER=<file>            the roster, kept as a JSON file:
//                                    `agents list --json` prints it,
//                                    `agents enable|disable <id>` rewrites it;
//                                    an unknown id exits 3 with a message on stdout only
//   FIXTURE_EXIT=<n>                 exit status (after printing); decimal, or
//                                    hexadecimal with 0x (Windows exception codes)
//   FIXTURE_STDERR=<text>            written to standard error
//   FIXTURE_SLEEP=<seconds>          sleep before printing (fractions allowed)
//   FIXTURE_WAIT_FILE=<path>         before printing, wait until this file exists
//   FIXTURE_STDOUT_BYTES=<n>         print n bytes of filler instead of the report
//   FIXTURE_PRINT_ARGS=1             print the arguments instead, each followed by a NUL byte
//   FIXTURE_SPAWN_CHILD=<seconds>    start a copy of this program sleeping that long
//                                    (it keeps the inherited stdout/stderr open)
//   FIXTURE_SPAWN_NEW_SESSION=1      Linux: that copy first tries to start a session of
//                                    its own (setsid); a refusal is written to standard
//                                    error and it sleeps anyway. The parent goes on
//                                    once the copy has tried (it then creates
//                                    FIXTURE_CHILD_PIDFILE with ".tried" appended)
//   FIXTURE_SPAWN_BREAKAWAY=1        Windows: ask for that copy to leave the job;
//                                    a refusal is written to standard error
//   FIXTURE_CHILD_PIDFILE=<file>     where that copy's process id is written
//   FIXTURE_PIDFILE=<file>           where "<own process id> <parent's process id>" is
//                                    written (after starting that copy)
//   FIXTURE_SIGNAL_PARENT=STOP|KILL  then stop or kill the parent (on Linux the
//                                    run's keeper); not on Windows
//   FIXTURE_LOG=<file>               one line per run, written when the run
//                                    starts: "<epoch-milliseconds> <args...>"
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "environment.h"
#include "fixture_platform.h"
#include "path_text.h"

namespace {

using vantrel::environment_variable;
using vantrel::path_from_utf8;
namespace fixture = vantrel::fixture;

std::string setting(const char* name) { return environment_variable(name).value_or(""); }

void write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

[[noreturn]] void fail(int status, const std::string& message) {
  write(stderr, "vantrel-fixture: " + message + "\n");
  std::exit(status);
}

void sleep_seconds(const std::string& seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(std::strtod(seconds.c_str(), nullptr)));
}

std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
  return line;
}

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void print_file(const std::string& file, const std::vector<std::string>& args) {
  if (file.empty()) fail(64, "no file configured for: " + joined(args));
  const auto text = read_bytes(path_from_utf8(file));
  if (!text) fail(1, "cannot read " + file);
  write(stdout, *text);
}

// Sets `enabled` of the roster row `id`, replacing the file as a whole.
void set_enabled(const std::string& id, bool enabled) {
  const std::string file = setting("FIXTURE_ROSTER");
  if (file.empty()) fail(64, "FIXTURE_ROSTER not set");
  const auto text = read_bytes(path_from_utf8(file));
  rapidjson::Document roster;
  if (!text || roster.Parse(text->c_str()).HasParseError() || !roster.IsObject()) {
    fail(1, "cannot read the roster " + file);
  }
  bool found = false;
  if (roster.HasMember("agents") && roster["agents"].IsArray()) {
    for (auto& row : roster["agents"].GetArray()) {
      if (row.IsObject() && row.HasMember("id") && row["id"].IsString() && row["id"].GetString() == id) {
        if (row.HasMember("enabled")) row["enabled"].SetBool(enabled);
        else row.AddMember("enabled", enabled, roster.GetAllocator());
        found = true;
        break;
      }
    }
  }
  if (!found) {
    write(stdout, "error: no agent with id '" + id + "' in the roster\n");
    std::exit(3);
  }
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 2);
  roster.Accept(writer);
  const std::filesystem::path target = path_from_utf8(file);
  // A name of its own: writes to the roster may run side by side.
  std::filesystem::path temporary = target;
  temporary += ".tmp-" + std::to_string(std::random_device{}());
  std::ofstream(temporary, std::ios::binary) << buffer.GetString() << '\n';
  std::filesystem::rename(temporary, target);
}

void run_command(const std::vector<std::string>& args) {
  auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (!setting("FIXTURE_STDOUT_BYTES").empty()) {
    const std::string filler(std::strtoull(setting("FIXTURE_STDOUT_BYTES").c_str(), nullptr, 10), 'x');
    write(stdout, filler);
    return;
  }
  if (setting("FIXTURE_PRINT_ARGS") == "1") {
    for (std::size_t i = 1; i < args.size(); ++i) write(stdout, args[i] + std::string(1, '\0'));
    return;
  }
  if (arg(1) != "agents") fail(64, "unknown command: " + joined(args));
  if (arg(2) == "--json" && arg(3) == "--federated") {
    const std::string federated = setting("FIXTURE_FEDERATED_REPORT");
    print_file(federated.empty() ? setting("FIXTURE_REPORT") : federated, args);
  } else if (arg(2) == "--json") {
    print_file(setting("FIXTURE_REPORT"), args);
  } else if (arg(2) == "list" && arg(3) == "--json") {
    print_file(setting("FIXTURE_ROSTER"), args);
  } else if ((arg(2) == "enable" || arg(2) == "disable") && args.size() > 3) {
    set_enabled(arg(3), arg(2) == "enable");
  } else {
    fail(64, "unknown command: " + joined(args));
  }
}

}  // namespace

int main(int argc, char** argv) {
  fixture::use_binary_streams();
  const std::vector<std::string> args = fixture::arguments(argc, argv);
  if (args.size() == 3 && args[1] == "--sleep") {  // the copy started below
    if (setting("FIXTURE_SPAWN_NEW_SESSION") == "1") {
      if (const auto error = fixture::leave_session()) {
        write(stderr, "vantrel-fixture: cannot leave the session: " + *error + "\n");
      }
      std::ofstream(path_from_utf8(setting("FIXTURE_CHILD_PIDFILE") + ".tried"));
    }
    sleep_seconds(args[2]);
    return 0;
  }

  if (const std::string log = setting("FIXTURE_LOG"); !log.empty()) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    fixture::append_line(log, std::to_string(now.count()) + ' ' + joined(args) + '\n');
  }

  if (const std::string seconds = setting("FIXTURE_SPAWN_CHILD"); !seconds.empty()) {
    const auto started =
        fixture::start_sleeping_copy(seconds, setting("FIXTURE_SPAWN_BREAKAWAY") == "1");
    if (const auto* pid = std::get_if<std::int64_t>(&started)) {
      const std::string pidfile = setting("FIXTURE_CHILD_PIDFILE");
      if (!pidfile.empty()) std::ofstream(path_from_utf8(pidfile), std::ios::binary) << *pid << '\n';
      if (setting("FIXTURE_SPAWN_NEW_SESSION") == "1") {
        std::error_code ec;
        while (!std::filesystem::exists(path_from_utf8(pidfile + ".tried"), ec)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    } else {
      write(stderr, "vantrel-fixture: cannot start the child: " + std::get<std::string>(started) + "\n");
    }
  }

  if (const std::string pidfile = setting("FIXTURE_PIDFILE"); !pidfile.empty()) {
    std::ofstream(path_from_utf8(pidfile), std::ios::binary) << fixture::process_ids() << '\n';
  }
  if (const std::string signal = setting("FIXTURE_SIGNAL_PARENT"); !signal.empty()) {
    if (const auto error = fixture::signal_parent(signal)) fail(70, "cannot signal the parent: " + *error);
  }

  if (const std::string seconds = setting("FIXTURE_SLEEP"); !seconds.empty()) sleep_seconds(seconds);

  if (const std::string file = setting("FIXTURE_WAIT_FILE"); !file.empty()) {
    std::error_code ec;
    while (!std::filesystem::exists(path_from_utf8(file), ec)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  if (const std::string text = setting("FIXTURE_STDERR"); !text.empty()) write(stderr, text);

  run_command(args);

  // Parsed as unsigned 32 bits, so that 0xC0000005 passes unchanged on
  // Windows; on Linux only the low 8 bits reach the parent.
  const std::string status = setting("FIXTURE_EXIT");
  return static_cast<int>(static_cast<std::uint32_t>(std::strtoull(status.c_str(), nullptr, 0)));
}
