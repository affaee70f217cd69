#pragma once
// Helpers for the runner tests: environment variables set for one test, a
// temporary directory, files written into it, the fixture CLI's log, and the
// completed run of an outcome.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captured_run.h"
#include "environment.h"
#include "test_environment.h"

namespace vantrel::testing {

// Sets and unsets variables for the lifetime of the object, restoring what
// was there before. Set them before starting threads.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      if (old) set_environment_variable(name, *old);
      else unset_environment_variable(name);
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    set_environment_variable(name, value);
  }
  void unset(const std::string& name) {
    remember(name);
    unset_environment_variable(name);
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    saved_[name] = environment_variable(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("vantrel-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;  // new, so ours alone
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline void write_executable(const std::filesystem::path& path) {
  write_file(path, "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture CLI writes one line per run, when the run starts.
inline std::vector<std::string> log_lines(const std::filesystem::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls `condition` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The completed run of an outcome; any other outcome fails the test.
inline RunCompleted completed(const RunOutcome& outcome) {
  if (auto* run = std::get_if<RunCompleted>(&outcome)) return *run;
  if (auto* failure = std::get_if<RunLaunchFailure>(&outcome)) ADD_FAILURE() << failure->error;
  ADD_FAILURE() << "run did not complete (index " << outcome.index() << ")";
  return {};
}

}  // namespace vantrel::testing
