#include "selftest.h"

#include <cstdio>
#include <string>

#include "agents_query.h"
#include "agents_result.h"
#include "standard_streams.h"

namespace vantrel::shell {

int run_selftest() {
  // Output goes to whatever streams the process has; a closed pipe must not
  // end the process before the exit status is decided.
  drop_writes_to_closed_streams();

  const AgentsResult result = query_agents(Scope::local);

  const JsonText json = write_agents_result(result, JsonLayout::indented);
  if (json.text) {
    std::fwrite(json.text->data(), 1, json.text->size(), stdout);
    std::fputc('\n', stdout);
  } else {
    std::fprintf(stderr, "selftest: could not serialize result: %s\n", json.error.c_str());
  }

  const std::string summary =
      "selftest: health=" + std::string(health_title(result.health)) +
      " agents=" + std::to_string(agent_count(result)) + " command=[" + result.command +
      "] cli=[" + result.cli_path + "] resolved_via=[" + result.cli_resolved_via + "]\n";
  std::fwrite(summary.data(), 1, summary.size(), stderr);

  std::fflush(stdout);
  return result.health == Health::red ? 1 : 0;
}

}  // namespace vantrel::shell
