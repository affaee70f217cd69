// The federation roster against the fixture CLI, which keeps its roster in a
// temporary file and logs every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "pending_roster_writes.h"
#include "roster.h"
#include "path_text.h"
#include "runner_test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

class Roster : public ::testing::Test {
 protected:
  void SetUp() override {
    roster_ = dir_ / "roster.json";
    log_ = dir_ / "runs.log";
    fs::copy_file(fs::path(TEST_FIXTURES) / "roster.json", roster_);
    env_.set("VANTREL_CLI", FIXTURE_CLI);
    env_.set("FIXTURE_ROSTER", utf8_of(roster_));
    env_.set("FIXTURE_LOG", utf8_of(log_));
  }

  void set_roster(const std::string& text) { std::ofstream(roster_, std::ios::binary | std::ios::trunc) << text; }

  // The arguments of each CLI run so far, without the time stamps.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }

  static std::string json(const RosterResult& result) {
    const JsonText text = write_roster_result(result);
    return text.text ? *text.text : "unwritable: " + text.error;
  }

  vantrel::testing::ScopedEnv env_;
  vantrel::testing::TempDir dir_;
  fs::path roster_, log_;
};

TEST_F(Roster, ReadWritesEveryMemberAndDropsUnknownOnes) {
  const struct {
    const char* name;
    const char* cli_prints;
    const char* answer;
  } rows[] = {
      {"defaults filled in, extras dropped at both levels",
       R"({"schema":"r/1","extra":[1],"agents":[{"id":"codex","x":{"y":null}},)"
       R"({"id":"cursor","label":"Cursor","detected":true,"enabled":false,"manifest":true}]})",
       R"({"report":{"schema":"r/1","agents":[)"
       R"({"id":"codex","label":null,"detected":false,"enabled":true,"manifest":false},)"
       R"({"id":"cursor","label":"Cursor","detected":true,"enabled":false,"manifest":true}]},"error":null})"},
      {"no agents member", "{\"schema\":\"r/1\"}\n", R"({"report":{"schema":"r/1","agents":[]},"error":null})"},
      {"no schema", R"({"agents":[]})",
       R"({"report":null,"error":"Roster JSON did not parse: missing member \"schema\" in the object at line 1, column 1"})"},
      {"a row without id", R"({"schema":"r/1","agents":[{"label":"x"}]})",
       R"({"report":null,"error":"Roster JSON did not parse: missing member \"id\" in the object at line 1, column 27"})"},
      {"null where only label may be null", R"({"schema":"r/1","agents":[{"id":"a","enabled":null}]})",
       R"({"report":null,"error":"Roster JSON did not parse: \"enabled\" must be true or false, found null at line 1, column 47"})"},
      {"a key given twice", R"({"schema":"r/1","agents":[{"id":"a","id":"b"}]})",
       R"({"report":null,"error":"Roster JSON did not parse: duplicate member \"id\" at line 1, column 37"})"},
      {"trailing output", "{\"schema\":\"r/1\"}\ndone\n",
       R"({"report":null,"error":"Roster JSON did not parse: The document root must not be followed by other values at line 2, column 1"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_roster(row.cli_prints);
    EXPECT_EQ(json(read_roster()), row.answer);
  }
  EXPECT_EQ(runs(), std::vector<std::string>(std::size(rows), "agents list --json"));
}

// Invalid ids are answered without running the CLI; valid ones reach it as
// one argument of their own.
TEST_F(Roster, ChecksTheIdBeforeAnyRun) {
  const std::string longest(64, 'a');
  const struct {
    std::string id;
    bool valid;
  } rows[] = {
      {"codex", true},
      {"claude-code", true},
      {longest, true},
      {"ends-with-", true},
      {"_leading_underscore", true},
      {"0day", true},
      {"Codex", false},
      {"claude.code", false},
      {"-enable", false},
      {"", false},
      {longest + "a", false},
      {"a b", false},
      {"a/b", false},
      {"caf\xC3\xA9", false},
      {"--json", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    fs::remove(log_);
    bool refreshed = false;
    const RosterResult result = write_roster(row.id, true, [&] { refreshed = true; });
    if (row.valid) {
      ASSERT_FALSE(runs().empty());
      EXPECT_EQ(runs()[0], "agents enable " + row.id);
    } else {
      EXPECT_EQ(result.error, "Invalid agent id: " + row.id);
      EXPECT_FALSE(result.report);
      EXPECT_TRUE(runs().empty());
      EXPECT_FALSE(refreshed);
    }
  }
}

TEST_F(Roster, WriteRefreshesThenAnswersTheRosterReadBack) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    fs::remove(log_);
    int refreshes = 0;
    std::vector<std::string> runs_before_refresh;
    const RosterResult result = write_roster("codex", enabled, [&] {
      ++refreshes;
      runs_before_refresh = runs();
    });
    ASSERT_TRUE(result.report) << result.error.value_or("");
    EXPECT_FALSE(result.error);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(runs_before_refresh, std::vector<std::string>{enabled ? "agents enable codex" : "agents disable codex"});
    EXPECT_EQ(runs().back(), "agents list --json");
    ASSERT_EQ(result.report->agents.size(), 3u);
    EXPECT_EQ(result.report->agents[1].id, "codex");
    EXPECT_EQ(result.report->agents[1].enabled, enabled);
  }
}

TEST_F(Roster, RefusedWriteAnswersTheCliMessageWithoutRefresh) {
  bool refreshed = false;
  const RosterResult result = write_roster("devin", false, [&] { refreshed = true; });
  EXPECT_FALSE(result.report);
  EXPECT_EQ(result.error, "Vantrel CLI exited with status 3.\nerror: no agent with id 'devin' in the roster");
  EXPECT_FALSE(refreshed);
  EXPECT_EQ(runs(), std::vector<std::string>{"agents disable devin"});
}

// The change took effect, so the tray is refreshed even though the roster
// cannot be read back afterwards, and the answer does not read like a
// refused change.
TEST_F(Roster, WriteWhoseReadBackFailsStillRefreshes) {
  const std::string may_have_applied = "The change may have applied, but the roster could not be read back: ";
  const struct {
    const char* what;
    std::function<void()> break_the_read;
    std::string error;
  } rows[] = {
      {"read-back does not parse", [&] { set_roster("{\"schema\": "); },
       may_have_applied + "Roster JSON did not parse: Invalid value at line 1, column 12"},
      {"read-back run fails", [&] { fs::remove(roster_); },
       may_have_applied + "Vantrel CLI exited with status 1.\nvantrel-fixture: cannot read " + utf8_of(roster_)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(log_);
    fs::copy_file(fs::path(TEST_FIXTURES) / "roster.json", roster_, fs::copy_options::overwrite_existing);
    int refreshes = 0;
    const RosterResult result = write_roster("cursor", true, [&] {
      ++refreshes;
      row.break_the_read();
    });
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(result.report);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(runs(), (std::vector<std::string>{"agents enable cursor", "agents list --json"}));
  }
}

// Writes pending at once are held to a limit: while that many CLI runs are
// under way, one more is refused (and the page shows why); once they have
// been answered, writes are admitted again.
TEST_F(Roster, WritesBeyondThePendingLimitAreRefusedUntilOthersAreAnswered) {
  const fs::path release = dir_ / "release";
  env_.set("FIXTURE_WAIT_FILE", utf8_of(release));
  PendingRosterWrites pending(3);
  std::vector<RosterResult> results(3);
  std::vector<std::thread> writes;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto admission = pending.admit();
    ASSERT_TRUE(admission) << i;
    writes.emplace_back([&results, i, admission = std::move(*admission)] {
      results[i] = write_roster("codex", true, {});
    });
  }
  ASSERT_TRUE(vantrel::testing::eventually([&] { return runs().size() == 3; }));
  EXPECT_FALSE(pending.admit());
  EXPECT_EQ(json(too_many_pending_roster_writes()),
            R"({"report":null,"error":"Too many roster changes are still pending, so this one was not made. )"
            R"(Try again when they have finished."})");

  vantrel::testing::write_file(release, "");
  for (std::thread& write : writes) write.join();
  // How the three side-by-side changes of one roster file fare is the
  // fixture's business (on Windows a file being read cannot be replaced);
  // the refused one never reached the CLI.
  const std::vector<std::string> all = runs();
  EXPECT_EQ(std::count(all.begin(), all.end(), "agents enable codex"), 3);
  EXPECT_TRUE(pending.admit());
}

TEST(RosterResult, TaskFailuresNameTheOperation) {
  const auto json = [](const RosterResult& r) { return write_roster_result(r).text.value_or(""); };
  EXPECT_EQ(json(roster_task_failed(RosterOp::read, "worker panicked")),
            R"({"report":null,"error":"roster read task failed: worker panicked"})");
  EXPECT_EQ(json(roster_task_failed(RosterOp::write, "cancelled")),
            R"({"report":null,"error":"roster write task failed: cancelled"})");
}

}  // namespace
}  // namespace vantrel
