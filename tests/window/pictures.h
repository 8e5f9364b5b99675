#pragma once

// A picture of the private desktop for a person to look at: the window is
// given a moment to settle (a theme change, a dialog opening), then the
// screen goes into the build's capturas folder under `name`.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/desktop.h"

namespace zc::test {

inline void picture(const Desktop& desk, const std::string& name) {
  const std::string folder = std::string(ZC_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::string shot = folder + "/" + name;
  ASSERT_TRUE(desk.screenshot(shot));
  std::cout << "captura: " << shot << "\n";
}

}  // namespace zc::test
