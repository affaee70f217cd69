// vantrel-sample-engine: a stand-in for the Vantrel CLI that answers from the
// small data set under data/, so the tray can be tried without the memory
// layer installed. It speaks the CLI's interface:
//
//   agents --json [--federated]   the agents report (this machine, or with peers)
//   agents list --json            the federation roster
//   agents enable|disable <id>    change an agent's federation choice
//
// and one command of its own:
//
//   seed                          give a fresh home a few live sessions
//
// Its home is $VANTREL_HOME (or ~/.vantrel): live sessions are the files in
// its presence directory (see presence_registry.h), federation choices live in
// sample-engine/federation.json. Exit status: 0 success, 1 failure, 2 bad
// usage, 3 an agent id the roster does not know; messages go to stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "federation_choices.h"
#include "json_value.h"
#include "presence_registry.h"
#include "sample_reports.h"

namespace fs = std::filesystem;
using namespace vantrel::sample;

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kUnknownAgent = 3;

constexpr const char* kUsageText =
    "usage: vantrel-sample-engine agents --json [--federated]\n"
    "       vantrel-sample-engine agents list --json\n"
    "       vantrel-sample-engine agents enable|disable <agent-id>\n"
    "       vantrel-sample-engine seed\n";

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "vantrel-sample-engine: %s\n", message.c_str());
  return status;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vantrel-sample-engine: %s\n%s", message.c_str(), kUsageText);
  return kUsage;
}

int print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return fail(kFailure, "cannot write to standard output");
  return 0;
}

bool blank(const char* s) {
  for (; *s != '\0'; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r' && *s != '\v' && *s != '\f') return false;
  }
  return true;
}

// The same home the tray uses: $VANTREL_HOME, else ~/.vantrel.
std::optional<fs::path> engine_home() {
  if (const char* home = std::getenv("VANTREL_HOME"); home != nullptr && !blank(home)) return fs::path(home);
  if (const char* user = std::getenv("HOME"); user != nullptr && !blank(user)) return fs::path(user) / ".vantrel";
  return std::nullopt;
}

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int print_agents(const SampleData& data, const fs::path& home, ReportScope scope, std::int64_t now) {
  PresenceScan scan = read_presence(home / "presence", now);
  if (scan.error) return fail(kFailure, *scan.error);
  return print(write_json(agents_report(data, scope, scan.sessions, home)));
}

int print_roster(const SampleData& data, const fs::path& home) {
  FederationChoices choices = load_federation_choices(home);
  if (choices.error) return fail(kFailure, *choices.error);
  return print(write_json(roster_report(data, choices)));
}

int change_choice(const SampleData& data, const fs::path& home, const std::string& id, bool enabled) {
  if (!roster_knows(data, id)) {
    return fail(kUnknownAgent, "no agent with the id \"" + id + "\" in the roster (see: agents list --json)");
  }
  std::string error = save_federation_choice(home, id, enabled);
  if (!error.empty()) return fail(kFailure, error);
  std::printf("%s %s for federation\n", id.c_str(), enabled ? "enabled" : "disabled");
  return 0;
}

int run(const std::vector<std::string_view>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (args.empty()) return usage_error("no command given");

  std::int64_t now = now_seconds();
  LoadedSampleData loaded = load_sample_data(now);
  if (!loaded.data) return fail(kFailure, "the built-in data set is broken: " + loaded.error);
  const SampleData& data = *loaded.data;
  std::optional<fs::path> home = engine_home();
  if (!home) return fail(kFailure, "no home directory: set VANTREL_HOME or HOME");

  if (args[0] == "seed") {
    if (args.size() != 1) return usage_error("seed takes no arguments");
    std::string error = seed_presence(*home / "presence", data.presence_seed, now);
    if (!error.empty()) return fail(kFailure, error);
    return 0;
  }
  if (args[0] != "agents") return usage_error("unknown command \"" + std::string(args[0]) + "\"");

  if (args.size() >= 2 && (args[1] == "enable" || args[1] == "disable")) {
    if (args.size() != 3) return usage_error(std::string(args[1]) + " takes one agent id");
    return change_choice(data, *home, std::string(args[2]), args[1] == "enable");
  }
  if (args.size() >= 2 && args[1] == "list") {
    if (args.size() != 3 || args[2] != "--json") return usage_error("the roster is printed only as JSON: agents list --json");
    return print_roster(data, *home);
  }
  bool json = false;
  bool federated = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--federated") {
      federated = true;
    } else {
      return usage_error("unknown argument \"" + std::string(args[i]) + "\"");
    }
  }
  if (!json) return usage_error("the agents report is printed only as JSON: agents --json");
  return print_agents(data, *home, federated ? ReportScope::federated : ReportScope::local, now);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  return run(args);
}
