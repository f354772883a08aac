// Helpers of the tests that use the real system: scoped changes of the process
// environment, temporary folders, files on disk, and the fake wsl.exe and whoami
// scripts put first on PATH.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tovik::testing {

/// Changes variables of this process (inherited by children) until destroyed.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovik-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Puts tests/fakes first on PATH and sets the fake's variables; every FAKE_*
/// variable not given is unset, so earlier tests cannot leak into this one.
class FakeWsl {
 public:
  explicit FakeWsl(const std::map<std::string, std::string>& vars) {
    for (const char* name : {"FAKE_WSL_LOG", "FAKE_WSL_SLEEP", "FAKE_WSL_EXIT", "FAKE_WSL_DISTROS",
                             "FAKE_WSL_LIST_ENCODING", "FAKE_WSL_USER", "FAKE_WSL_WHOAMI_EXIT",
                             "FAKE_WSL_ROOT", "FAKE_WHOAMI_OUTPUT", "FAKE_WHOAMI_EXIT"}) {
      env_.unset(name);
    }
    env_.set("PATH", std::string(TOVIK_FAKES_DIR) + ":/usr/local/bin:/usr/bin:/bin");
    for (const auto& [name, value] : vars) env_.set(name, value);
  }
  /// Leaves wsl.exe and whoami off PATH: the programs are missing.
  void make_missing(const std::string& empty_dir) { env_.set("PATH", empty_dir); }

 private:
  ScopedEnv env_;
};

/// Runs of the fake logged through FAKE_WSL_LOG, each as its argument list.
inline std::vector<std::vector<std::string>> logged_runs(const std::string& log_path) {
  std::vector<std::vector<std::string>> runs;
  std::istringstream log(read_bytes(log_path));
  std::string line;
  while (std::getline(log, line)) {
    std::vector<std::string> args;
    std::istringstream fields(line);
    std::string arg;
    while (std::getline(fields, arg, '\0')) args.push_back(arg);
    runs.push_back(args);
  }
  return runs;
}

}  // namespace tovik::testing
