#pragma once

// Test fixture of the settings tests: the user's configuration and data
// folders point into a private temporary folder for the length of a test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/tempdir.h"

namespace zc::test {

// Sets environment variables and restores their old values on destruction.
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
  // value == nullopt removes the variable.
  void set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class SettingsFolders : public ::testing::Test {
 protected:
  SettingsFolders() {
    env_.set("XDG_CONFIG_HOME", configHome());
    env_.set("XDG_DATA_HOME", dataHome());
  }
  std::string configHome() const { return dir_.file("config"); }
  std::string dataHome() const { return dir_.file("data"); }
  std::string configFile() const { return configHome() + "/Zorzalcast/config.json"; }
  std::string keyFile() const { return dataHome() + "/Zorzalcast/clave-config"; }

  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace zc::test
