// The CLI location chain, against real directories and environment variables.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "agents_query.h"
#include "cli_location.h"
#include "runner_test_support.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_executable;
using testing::write_file;

// Checks which program resolve_cli picks, how it names the source, and which line each rejected
// place leaves in locations_tried. The places are consulted in order: the override variable, the
// tray config, the per-user bin directory, the versioned installs under PYENV_ROOT, and last the
// bare name for a PATH lookup. The fixture clears both VANTREL variables and points HOME and
// PYENV_ROOT into its own temp directory, so a test begins where nothing is found and adds only
// what it needs. SetUp runs once per test, not per case, so a test that loops must undo what its
// previous pass left behind.
const std::string not_set = "VANTREL_CLI environment override (not set)";

class CliLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.unset("VANTREL_CLI");
    env.unset("VANTREL_HOME");
    env.set("HOME", home().string());
    env.set("PYENV_ROOT", pyenv().string());
    // Only the home itself is made here. Neither .vantrel nor the pyenv directory exists until a
    // test creates something in it.
    fs::create_directories(home());
  }
  fs::path home() const { return tmp / "home"; }
  fs::path pyenv() const { return tmp / "pyenv"; }
  // Holds only while VANTREL_HOME is unset or blank. Otherwise tray.json sits directly in that
  // directory, without the .vantrel level.
  fs::path tray_json() const { return home() / ".vantrel" / "tray.json"; }
  // Version 3.13.0 gives pyenv/versions/3.13.0/bin/vantrel below the temp directory.
  fs::path version_program(const std::string& version) const {
    return pyenv() / "versions" / version / "bin" / "vantrel";
  }

  ScopedEnv env;
  TempDir tmp;
};

TEST_F(CliLocationTest, OverrideIsTakenAsIsUnlessBlankOrNotUnicode) {
  struct Case {
    std::string value;
    bool chosen;
  };
  // The bytes E3 80 80 are U+3000, so the blank check has to know Unicode white space and not just
  // the ASCII kind. The byte FF cannot occur in UTF-8, and it rules out the whole value instead of
  // being replaced.
  const Case cases[] = {
      {"/no/such/vantrel", true},    // not checked: a bad path shows at launch
      {" /opt/vantrel ", true},      // used untrimmed
      {"", false},
      {"   ", false},
      {"\t\xE3\x80\x80\n", false},   // ideographic space is white space too
      {"/opt/\xFF" "vantrel", false},  // not UTF-8: absent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    env.set("VANTREL_CLI", c.value);
    const CliResolution r = resolve_cli();
    // A chosen override ends the search at once, so nothing is listed as tried. A rejected one
    // reads exactly like an unset one, and as the other places are empty here, the search then
    // runs through to the PATH lookup.
    if (c.chosen) {
      EXPECT_EQ(r.cli_path, c.value);
      EXPECT_EQ(r.cli_resolved_via, "VANTREL_CLI environment override");
      EXPECT_TRUE(r.locations_tried.empty());
    } else {
      // This has to be an ASSERT, since front() on an empty vector is undefined.
      ASSERT_FALSE(r.locations_tried.empty());
      EXPECT_EQ(r.locations_tried.front(), not_set);
      EXPECT_EQ(r.cli_resolved_via, "PATH lookup");
    }
  }
}

TEST_F(CliLocationTest, TrayConfigThatYieldsNoProgramLeavesOneLine) {
  const fs::path a_directory = tmp / "a-directory";
  fs::create_directories(a_directory);
  const fs::path a_file = tmp / "a-file";
  write_executable(a_file);
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nothing: no file at all
    std::string line_suffix;             // after the file's path
  };
  // The suffix tells three stages apart: text that cannot be read at all, an object that names no
  // program, and a name that leads to no file. In the last stage the value is quoted as
  // configured, leading space and NUL included. The NUL is a JSON escape in the input, but needs
  // std::string(1, '\0') in the expected text because a plain literal would end there.
  const Case cases[] = {
      {"missing", std::nullopt, " (not present)"},
      {"not UTF-8", "{\"cli_path\": \"\xFF\"}", " (not present)"},
      {"empty object", "{}", " (no cli_path set)"},
      {"null", R"({"cli_path": null})", " (no cli_path set)"},
      {"blank", "{\"cli_path\": \" \\t\"}", " (no cli_path set)"},
      {"other keys only", R"({"theme": {"dark": [true, null]}, "cli": 3})", " (no cli_path set)"},
      {"a directory", R"({"cli_path": ")" + a_directory.string() + R"("})",
       " (configured cli_path `" + a_directory.string() + "` does not exist)"},
      {"a missing file", R"({"cli_path": " /no/such/vantrel"})",
       " (configured cli_path ` /no/such/vantrel` does not exist)"},
      // The operating system would stop at the NUL and find the shorter path.
      {"a NUL after an existing file", R"({"cli_path": ")" + a_file.string() + R"(\u0000x"})",
       " (configured cli_path `" + a_file.string() + std::string(1, '\0') + "x` does not exist)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the file of the previous pass would still be there for a case that expects
    // none.
    fs::remove_all(tray_json());
    if (c.content) write_file(tray_json(), *c.content);
    const CliResolution r = resolve_cli();
    // The next two lines index the list, so a shorter one must end the test here. Later entries
    // are left unchecked, as they belong to the well-known locations.
    ASSERT_GE(r.locations_tried.size(), 2u);
    EXPECT_EQ(r.locations_tried[0], not_set);
    EXPECT_EQ(r.locations_tried[1], tray_json().string() + c.line_suffix);
  }
}

TEST_F(CliLocationTest, TrayConfigThatIsNoSmallRegularFileIsNotPresent) {
  // Each would hang the read or grow memory without end if read as a file.
  const fs::path valid_elsewhere = tmp / "valid.json";
  // Used only at the end as a link target, to show that links as such are not what gets refused.
  write_file(valid_elsewhere, R"({"cli_path": "/bin/sh"})");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a directory", [](const fs::path& p) { fs::create_directories(p); }},
      {"over 1 MiB", [](const fs::path& p) {
         // The padding alone is 1048576 bytes, so the JSON around it takes the file just over 1
         // MiB. The content is valid and names an existing program, which leaves the size as the
         // only reason to turn it down.
         write_file(p, R"({"cli_path": "/bin/sh", "pad": ")" + std::string(1024 * 1024, ' ') + "\"}");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself and not its target, and also clears the directory case. The
    // parent must exist before make runs, because mkfifo and create_symlink do not create it.
    fs::remove_all(tray_json());
    fs::create_directories(tray_json().parent_path());
    c.make(tray_json());
    const CliResolution r = resolve_cli();
    ASSERT_GE(r.locations_tried.size(), 2u);
    EXPECT_EQ(r.locations_tried[1], tray_json().string() + " (not present)");
  }
  // A link to a regular file is read as that file.
  fs::remove_all(tray_json());
  fs::create_symlink(valid_elsewhere, tray_json());
  EXPECT_EQ(resolve_cli().cli_path, "/bin/sh");
}

TEST_F(CliLocationTest, BareConfiguredNameStartsTheCheckedFileNotOneOnThePath) {
  // The same name in the working directory, where it is checked, and on the
  // PATH: the run must start the one that was checked.
  const fs::path work = tmp / "work";
  const fs::path on_path = tmp / "bin";
  write_file(work / "vantrel-local", "#!/bin/sh\necho checked\n");
  write_file(on_path / "vantrel-local", "#!/bin/sh\necho from-path\n");
  // Both copies are executable, so a run that searched the PATH would succeed and print from-path
  // instead of failing.
  for (const fs::path& p : {work / "vantrel-local", on_path / "vantrel-local"}) {
    fs::permissions(p, fs::perms::owner_all);
  }
  write_file(tray_json(), R"({"cli_path": "vantrel-local"})");
  env.set("PATH", on_path.string() + ":/usr/bin:/bin");
  const fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process, and the relative name is checked against
  // it. Both calls must therefore happen before it is switched back, and the switch comes before
  // the ASSERT below, which could otherwise leave later tests in a directory that is gone.
  fs::current_path(work);

  const CliResolution r = resolve_cli();
  const CliOutput run = run_cli({});
  fs::current_path(old_cwd);

  EXPECT_EQ(r.cli_path, "vantrel-local");  // shown as configured
  // The absolute path is what makes the run independent of the PATH: a name with a slash in it is
  // not searched for there.
  EXPECT_EQ(r.program(), (work / "vantrel-local").string());
  ASSERT_TRUE(run.output) << run.error;
  EXPECT_EQ(*run.output, "checked\n");
}

TEST_F(CliLocationTest, MalformedTrayConfigIsUnparseableWithThePosition) {
  // In turn: a value of the wrong type, a repeated key, text after the object, an array at the top
  // level, an object left open, and an empty file. The third has a null cli_path, which would be
  // accepted as unset if the trailing text were overlooked.
  const std::string cases[] = {
      R"({"cli_path": 3})",
      R"({"cli_path": "/a", "cli_path": "/b"})",
      R"({"cli_path": null} trailing)",
      R"(["cli_path"])",
      R"({"cli_path": "/a")",
      "",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    write_file(tray_json(), content);
    const CliResolution r = resolve_cli();
    ASSERT_GE(r.locations_tried.size(), 2u);
    const std::string prefix = tray_json().string() + " (unparseable: ";
    EXPECT_EQ(r.locations_tried[1].substr(0, prefix.size()), prefix);
    EXPECT_NE(r.locations_tried[1].find("line 1"), std::string::npos);
    EXPECT_EQ(r.locations_tried[1].back(), ')');
  }
}

TEST_F(CliLocationTest, TrayConfigChoosesAnExistingFileOrALinkToOne) {
  const fs::path program = tmp / "engine" / "vantrel";
  write_executable(program);
  const fs::path link = tmp / "engine-link";
  fs::create_symlink(program, link);
  // For the link, the result must be the link's own path and not the target it resolves to. The
  // successful config adds no line of its own, so only the override remains in the list.
  for (const fs::path& configured : {program, link}) {
    SCOPED_TRACE(configured);
    write_file(tray_json(), R"({"note": "ignored", "cli_path": ")" + configured.string() + R"("})");
    const CliResolution r = resolve_cli();
    EXPECT_EQ(r.cli_path, configured.string());
    EXPECT_EQ(r.cli_resolved_via, "cli_path in " + tray_json().string());
    EXPECT_EQ(r.locations_tried, std::vector<std::string>{not_set});
  }
}

TEST_F(CliLocationTest, VantrelHomeHoldsTrayJsonDirectlyAndWinsOverHome) {
  const fs::path from_home = tmp / "from-home";
  const fs::path from_vantrel_home = tmp / "from-vantrel-home";
  write_executable(from_home);
  write_executable(from_vantrel_home);
  // Both configs exist and both name a real program, so the outcome can only come from which file
  // is consulted first.
  write_file(tray_json(), R"({"cli_path": ")" + from_home.string() + R"("})");
  const fs::path vantrel_home = tmp / "product-home";
  write_file(vantrel_home / "tray.json", R"({"cli_path": ")" + from_vantrel_home.string() + R"("})");

  env.set("VANTREL_HOME", vantrel_home.string());
  CliResolution r = resolve_cli();
  EXPECT_EQ(r.cli_path, from_vantrel_home.string());
  EXPECT_EQ(r.cli_resolved_via, "cli_path in " + (vantrel_home / "tray.json").string());

  env.set("VANTREL_HOME", "  ");  // blank: as if unset
  r = resolve_cli();
  EXPECT_EQ(r.cli_path, from_home.string());
}

TEST_F(CliLocationTest, WellKnownLocationsInOrder) {
  struct Case {
    const char* what;
    bool user_program;
    std::vector<std::string> versions_with_cli;
    std::string expected;  // relative to the temp dir
  };
  // Version names are compared as bytes: 3.9.18 and 3.13.1 first differ at the third character,
  // where '9' is above '1', so 3.9.18 wins although it is the older version.
  const Case cases[] = {
      {"per-user program first", true, {"3.13.0"}, "home/.local/bin/vantrel"},
      {"highest bytes first", false, {"3.12.1", "3.13.0"}, "pyenv/versions/3.13.0/bin/vantrel"},
      {"bytes, not version order", false, {"3.9.18", "3.13.1"}, "pyenv/versions/3.9.18/bin/vantrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A per-user program left from the first case would win in each later one, and old versions
    // would compete with the new ones.
    fs::remove_all(home() / ".local");
    fs::remove_all(pyenv());
    if (c.user_program) write_executable(home() / ".local" / "bin" / "vantrel");
    for (const std::string& v : c.versions_with_cli) write_executable(version_program(v));
    const CliResolution r = resolve_cli();
    EXPECT_EQ(r.cli_path, (tmp / c.expected).string());
    EXPECT_EQ(r.cli_resolved_via, "well-known install location");
  }
}

TEST_F(CliLocationTest, NothingFoundFallsBackToThePathWithEveryLine) {
  // Entries without the program, a plain file among them, all listed from
  // the highest name down.
  fs::create_directories(pyenv() / "versions" / "3.13.1");
  // A directory with the right name is no program, so it has to be reported like a missing one.
  // README sorts first in the expected list because 'R' is a higher byte than '3', and its line
  // shows that entries are not filtered by type.
  fs::create_directories(pyenv() / "versions" / "3.9.18" / "bin" / "vantrel");  // a directory
  write_file(pyenv() / "versions" / "README", "not a version");

  const CliResolution r = resolve_cli();
  EXPECT_EQ(r.cli_path, "vantrel");
  EXPECT_EQ(r.cli_resolved_via, "PATH lookup");
  const std::vector<std::string> expected = {
      not_set,
      tray_json().string() + " (not present)",
      (home() / ".local/bin/vantrel").string() + " (not present)",
      (pyenv() / "versions/README/bin/vantrel").string() + " (not present)",
      (pyenv() / "versions/3.9.18/bin/vantrel").string() + " (not present)",
      (pyenv() / "versions/3.13.1/bin/vantrel").string() + " (not present)",
  };
  // The whole list is compared, so an added, dropped or reordered location fails here.
  EXPECT_EQ(r.locations_tried, expected);
}

TEST_F(CliLocationTest, WithoutAHomeOnlyTheVersionedInstallsAreTried) {
  fs::create_directories(pyenv() / "versions" / "3.12.1");
  for (bool blank : {false, true}) {
    SCOPED_TRACE(blank ? "blank HOME" : "no HOME");
    if (blank) env.set("HOME", " ");
    else env.unset("HOME");
    const CliResolution r = resolve_cli();
    // The tray line loses its path, and the per-user location leaves no line at all, since both
    // are built from the home. PYENV_ROOT does not depend on it and is still searched.
    const std::vector<std::string> expected = {
        not_set,
        "tray config (no home directory found)",
        (pyenv() / "versions/3.12.1/bin/vantrel").string() + " (not present)",
    };
    EXPECT_EQ(r.locations_tried, expected);
  }
}

}  // namespace
}  // namespace vantrel
