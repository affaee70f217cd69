// Decoding speed of an agents report near the runner's 8 MiB output cap,
// beside a validation-only pass over the same bytes (RapidJSON's reader with
// a handler that does nothing) as the ceiling any typed decoder on that
// reader can reach. Run: build/bench/decode_bench
#include <benchmark/benchmark.h>
#include <rapidjson/reader.h>

#include <string>

#include "agents_report_reader.h"
#include "agents_result.h"

namespace {

// A report of realistic shape: every member of every record present, some
// unknown members the reader must skip, about 8 MiB in all.
std::string generated_report() {
  std::string agents;
  int i = 0;
  while (agents.size() < 8 * 1024 * 1024 - 4096) {
    const std::string n = std::to_string(i);
    if (i > 0) agents += ",\n";
    agents += R"(    {"id": "agent-)" + n + R"(", "type": "cli", "instance": "default", )"
              R"("role_narrative": "Refactors the billing service, keeps its tests green and reviews \"hot\" paths )" + n +
              R"(.", "last_updated": "2026-12-14T09:12:00Z", "capability_count": )" + n +
              R"(, "session_count": 48, "freshest_session_date": "2026-12-14", "recent_activity": [)"
              R"({"date": "2026-12-14", "project_focus": ["billing-service", "ledger"], )"
              R"("key_actions": ["Split the invoice module", "Added property tests"], "visibility": "private"}], )"
              R"("parse_error": null, "source": "workstation", "source_kind": "local", "live_process_count": null, )"
              R"("live_count": 1, "live_sessions": [{"instance": "default", "session_id": "s-)" + n +
              R"(", "title": "Invoice rounding \u00e9", "host": "workstation", "project": "billing-service", )"
              R"("started_at": "2026-12-15T08:40:00Z", "age_s": 42}], "recent_threads": [{"instance": "default", )"
              R"("title": "Invoice rounding", "updated_at": "2026-12-15T08:59:00Z"}], )"
              R"("x_extension": {"scores": [0.5, 1e3, -2], "tags": ["a", "b"], "ok": true}})";
    ++i;
  }
  return "{\n  \"schema\": \"vantrel.agents/1\",\n  \"generated_from\": \"/home/ada/.vantrel\",\n"
         "  \"machine\": \"workstation\",\n  \"agents\": [\n" +
         agents + "\n  ],\n  \"sources\": [{\"name\": \"workstation\", \"kind\": \"local\", \"reachable\": true, "
                  "\"agent_count\": " + std::to_string(i) + "}]\n}\n";
}

const std::string& report_text() {
  static const std::string text = generated_report();
  return text;
}

void DecodeAgentsReport(benchmark::State& state) {
  const std::string& text = report_text();
  for (auto _ : state) {
    vantrel::ReportParse parsed = vantrel::parse_agents_report(text);
    if (!parsed.report) state.SkipWithError(parsed.error.c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DecodeAgentsReport)->Unit(benchmark::kMillisecond);

void ValidateOnlyCeiling(benchmark::State& state) {
  const std::string& text = report_text();
  for (auto _ : state) {
    rapidjson::Reader reader;
    rapidjson::BaseReaderHandler<> nothing;
    rapidjson::StringStream stream(text.c_str());
    const bool ok = static_cast<bool>(reader.Parse(stream, nothing));
    if (!ok) state.SkipWithError("not valid JSON");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ValidateOnlyCeiling)->Unit(benchmark::kMillisecond);

// Writing the decoded report back, as every answer to the view does.
void WriteAgentsResult(benchmark::State& state) {
  vantrel::AgentsResult result;
  result.health = vantrel::Health::green;
  result.report = vantrel::parse_agents_report(report_text()).report;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const vantrel::JsonText text = vantrel::write_agents_result(result, vantrel::JsonLayout::compact);
    bytes = text.text ? text.text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(WriteAgentsResult)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
