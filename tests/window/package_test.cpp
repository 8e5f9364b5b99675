// The program as a Linux desktop gets it: installed for one user under a
// prefix (launcher entry, icons at every hicolor size, AppStream file, all
// valid for the freedesktop tools), and as a Debian package that installs
// with apt and runs from /usr/bin.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "tests/support/tempdir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

// A command's standard output (and its status in *status).
std::string output(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  const int s = ::pclose(f);
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

// The width and height a PNG file declares (its IHDR chunk).
std::pair<int, int> pngSize(const std::string& path) {
  const auto b = test::readFile(path);
  if (b.size() < 24) return {0, 0};
  auto be32 = [&](size_t at) { return b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3]; };
  return {be32(16), be32(20)};
}

TEST(Package, InstalledForTheUserAndValid) {
  if (!test::haveTool("desktop-file-validate") || !test::haveTool("appstreamcli")) return;
  test::TempDir dir;
  const std::string prefix = dir.file("local");
  ASSERT_EQ(test::run("cmake --install " + test::shellQuote(ZC_BUILD_DIR) + " --prefix " + test::shellQuote(prefix) +
                      " >/dev/null"),
            0);
  for (const char* program : {"bin/zorzalcast", "bin/zorzalcast-cli"})
    EXPECT_EQ(::access((prefix + "/" + program).c_str(), X_OK), 0) << program;
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string icon =
        prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/zorzalcast.png";
    EXPECT_EQ(pngSize(icon), std::make_pair(size, size)) << icon;
  }

  // The launcher starts the installed program wherever it went.
  const std::string entry = prefix + "/share/applications/zorzalcast.desktop";
  const auto text = test::readFile(entry);
  const std::string desktop(text.begin(), text.end());
  EXPECT_NE(desktop.find("\nExec=" + prefix + "/bin/zorzalcast\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nCategories=AudioVideo;Audio;\n"), std::string::npos);
  // What the window reports as its class (WM_CLASS), so docks group it.
  EXPECT_NE(desktop.find("\nStartupWMClass=zorzalcast\n"), std::string::npos);
  int status = -1;
  EXPECT_EQ(output("desktop-file-validate " + test::shellQuote(entry) + " 2>&1", &status), "");
  EXPECT_EQ(status, 0);
  const std::string metainfo = prefix + "/share/metainfo/org.zorzalcast.zorzalcast.metainfo.xml";
  const std::string said = output("appstreamcli validate --no-net --pedantic " + test::shellQuote(metainfo) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said.find("W:"), std::string::npos) << said;
  EXPECT_EQ(said.find("I:"), std::string::npos) << said;
}

TEST(Package, TheDebianPackageInstallsAndRuns) {
  if (!test::haveTool("cpack") || !test::haveTool("dpkg-deb")) return;
  test::TempDir dir;
  int status = -1;
  // Built piece by piece: g++ 12 at -O2 takes the chained temporaries for
  // an out-of-bounds copy (a false -Warray-bounds).
  std::string command = "cpack --config ";
  command += test::shellQuote(std::string(ZC_BUILD_DIR) + "/CPackConfig.cmake");
  command += " -B ";
  command += test::shellQuote(dir.file(""));
  command += " 2>&1";
  const std::string made = output(command, &status);
  ASSERT_EQ(status, 0) << made;
  std::string deb;
  for (const auto& e : fs::directory_iterator(dir.file("")))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << made;
  std::cout << "paquete: " << fs::path(deb).filename().string() << ", " << fs::file_size(deb) << " bytes\n";

  const std::string depends = output("dpkg-deb -f " + test::shellQuote(deb) + " Depends");
  for (const char* needed : {"libqt6widgets6", "libpulse0", "libmpg123-0", "libmp3lame0", "libcurl4", "libzip4",
                             "qt6-qpa-plugins", "fonts-open-sans"})
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;

  if (::geteuid() != 0) {
    // Without the right to install: apt must at least find every dependency,
    // and the packaged program must run from the unpacked tree.
    EXPECT_EQ(test::run("apt-get install -s " + test::shellQuote(deb) + " >/dev/null 2>&1"), 0);
    ASSERT_EQ(test::run("dpkg-deb -x " + test::shellQuote(deb) + " " + test::shellQuote(dir.file("x"))), 0);
    EXPECT_EQ(test::run(dir.file("x/usr/bin/zorzalcast-cli") + " --help >/dev/null"), 0);
    return;
  }
  // Installed for real, then removed; one run at a time on this machine.
  const std::string script = "set -e; apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 " +
                             test::shellQuote(deb) +
                             "; /usr/bin/zorzalcast-cli --help; grep -x Exec=/usr/bin/zorzalcast "
                             "/usr/share/applications/zorzalcast.desktop; "
                             "test -f /usr/share/icons/hicolor/48x48/apps/zorzalcast.png; "
                             "apt-get remove -y -q -o DPkg::Lock::Timeout=120 zorzalcast";
  const std::string said =
      output("flock /tmp/zorzalcast-paquete.lock sh -c " + test::shellQuote(script) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("zorzalcast-cli"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists("/usr/bin/zorzalcast")) << "removed again";
}

}  // namespace
}  // namespace zc
