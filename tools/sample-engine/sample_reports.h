#pragma once
// The sample engine's answers, built from the data set, the presence registry
// and the user's federation choices.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "federation_choices.h"
#include "json_value.h"
#include "presence_registry.h"

namespace vantrel::sample {

struct SampleData {
  JsonValue local;          // this machine's report, without live sessions
  JsonValue peers;          // the federated peers and what they report
  JsonValue roster;         // the roster with its default choices
  JsonValue presence_seed;  // the sessions a fresh home starts with
};
struct LoadedSampleData {
  std::optional<SampleData> data;
  std::string error;
};
// Time tokens are expanded against `now` (see time_tokens.h).
LoadedSampleData load_sample_data(std::int64_t now);

enum class ReportScope { local, federated };

JsonValue agents_report(const SampleData& data, ReportScope scope,
                        const std::vector<PresenceSession>& sessions,
                        const std::filesystem::path& home);

JsonValue roster_report(const SampleData& data, const FederationChoices& choices);
bool roster_knows(const SampleData& data, const std::string& agent_id);

}  // namespace vantrel::sample
