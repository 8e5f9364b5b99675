/*
 * Drives patch extraction, the program swap, the installer fall-back, detached starting and the
 * clean-up of replaced programs against real files in temporary folders. The Install fixture lays
 * out a program folder and a download folder, serves archives from a local HTTP server, and
 * replaces the start step with a recorder. A test publishes its files first, which fills in the
 * offer's address and fingerprint, then runs applyPatch or installUpdate and inspects the disk,
 * the log and the recorded starts. Tests that need a failing step change the offer, the folder
 * contents or the functions held in InstallPlace.
 */
#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/httpserver.h"
#include "tests/support/tempdir.h"
#include "update/test_zip.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using test::fakeProgram;
using test::manifest;
using test::ZipEntry;

// The smallest program size ExtractPatch accepts: kMiB bytes pass and kMiB - 1 are refused, so
// both sides of the limit are tested.
constexpr size_t kMiB = 1048576;

std::string readText(const std::string& path) {
  const auto b = test::readFile(path);
  return std::string(b.begin(), b.end());
}

// Runs ExtractPatch over archives that differ in entry names, order, manifest text and program
// size. Entry names are compared in lower case and as a whole, so "ZORZALCAST" matches while
// "../zorzalcast" and "Zorzalcast.exe" do not. The manifest's own program name is compared
// exactly, which is why "Zorzalcast" there counts as another program.
TEST(ExtractPatch, ArchiveRules) {
  const std::string big = fakeProgram(kMiB);
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* error;  // nullptr: extracted
    const char* version;
  };
  // In the duplicate-name case the earlier program is too small and the earlier manifest says 1.3,
  // so picking either first entry would fail the case. The two damaged manifests fail differently:
  // one is cut-off JSON, the other is valid JSON whose "programa" is a number instead of a string.
  const std::vector<Case> cases = {
      {"names in upper case",
       {{"PARCHE.JSON", manifest("zorzalcast", "1.4")}, {"ZORZALCAST", big}},
       nullptr,
       "1.4"},
      {"the later of two entries counts",
       {{"parche.json", manifest("zorzalcast", "1.3")},
        {"zorzalcast", fakeProgram(10)},
        {"ZorzalCast", big},
        {"Parche.json", manifest("zorzalcast", "1.4")}},
       nullptr,
       "1.4"},
      {"no manifest", {{"zorzalcast", big}}, "el parche está incompleto", nullptr},
      {"no program", {{"parche.json", manifest("zorzalcast", "1.4")}}, "el parche está incompleto", nullptr},
      {"another platform's program name",
       {{"parche.json", manifest("zorzalcast", "1.4")}, {"Zorzalcast.exe", big}},
       "el parche está incompleto",
       nullptr},
      {"a program in a folder is not the program",
       {{"parche.json", manifest("zorzalcast", "1.4")}, {"../zorzalcast", big}},
       "el parche está incompleto",
       nullptr},
      {"damaged manifest",
       {{"parche.json", "{\"programa\": "}, {"zorzalcast", big}},
       "parche.json dañado",
       nullptr},
      {"manifest of the wrong shape",
       {{"parche.json", R"({"programa": 7})"}, {"zorzalcast", big}},
       "parche.json dañado",
       nullptr},
      {"another program",
       {{"parche.json", manifest("Zorzalcast", "1.4")}, {"zorzalcast", big}},
       "el parche es de otro programa (Zorzalcast)",
       nullptr},
      {"program under 1 MiB",
       {{"parche.json", manifest("zorzalcast", "1.4")}, {"zorzalcast", fakeProgram(kMiB - 1)}},
       "no se pudo extraer el programa del parche",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a file extracted by one case cannot satisfy or spoil the
    // checks of the next.
    test::TempDir dir;
    const std::string archive = dir.file("p.zip");
    const std::string dest = dir.file("zorzalcast.new");
    test::writeZip(archive, c.entries);
    auto r = ExtractPatch(archive, dest);
    if (c.error != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      // Only the undersized program gets as far as being written, and ExtractPatch unlinks it
      // after counting its bytes; the other failures return before the destination is created.
      EXPECT_FALSE(fs::exists(dest));
      // Nothing was written outside the destination either.
      EXPECT_FALSE(fs::exists(dir.path().parent_path() / "zorzalcast"));
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->Programa, "zorzalcast");
      EXPECT_EQ(r->Version, c.version);
      EXPECT_EQ(r->Compat, "1.3");
      EXPECT_EQ(readText(dest), big);
      struct stat st {};
      ASSERT_EQ(::stat(dest.c_str(), &st), 0);
      // The mask keeps the set-user, set-group and sticky bits along with the permissions, so the
      // mode must be exactly 0755. ExtractPatch sets it with fchmod, which the umask does not
      // affect.
      EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
  }

  test::TempDir dir;
  // It begins with the letters of a ZIP signature but has no archive structure, so opening it must
  // fail.
  test::writeFile(dir.file("no.zip"), "PK esto no es un zip");
  auto bad = ExtractPatch(dir.file("no.zip"), dir.file("out"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "el parche no es válido");
}

// A program folder with the running "zorzalcast", a download folder, and a
// server for the offer's files; started programs are recorded, not run.
class Install : public ::testing::Test {
 protected:
  Install()
      : server_([this](const test::HttpRequest& r) {
          test::HttpReply reply;
          // The path must match a key of files_ exactly; an unpublished one gets a 404, which
          // tests use to make a download fail.
          if (const auto it = files_.find(r.path); it != files_.end()) {
            reply.body = it->second;
          } else {
            reply.status = 404;
            reply.reason = "Not Found";
          }
          return reply;
        }) {
    fs::create_directory(root_.path() / "bin");
    fs::create_directory(root_.path() / "descargas");
    exe_ = (root_.path() / "bin" / "zorzalcast").string();
    test::writeFile(exe_, "OLD");
    place_.exe = exe_;
    place_.tempDir = (root_.path() / "descargas").string();
    // Replaces the ten-minute default, so a stalled transfer fails a test within seconds.
    place_.http.timeout = std::chrono::seconds(5);
    // Reports success without running anything, so the code under test continues as after a real
    // start, and started_ keeps the calls in order. It captures this, and copies of place_ still
    // record into the same fixture.
    place_.start = [this](const std::string& program, const std::string& arg) -> Result<void> {
      started_.push_back({program, arg});
      return {};
    };
  }

  // Serves a file at path; returns its address and sets its fingerprint.
  std::string serve(const std::string& path, const std::string& content, std::string& sha) {
    // Publishing to a path already in use replaces its content. The fingerprint comes from a
    // temporary copy placed directly under root_, outside "bin" and "descargas", so the folder
    // checks do not see it.
    files_[path] = content;
    test::writeFile(root_.file("sum"), content);
    sha = sha256File(root_.file("sum")).value();
    fs::remove(root_.file("sum"));
    return server_.url(path);
  }

  // Builds a patch archive whose manifest carries the given version, and publishes it at a fixed
  // path, so a later call replaces the earlier patch. Without a program argument it packs
  // newProgram_. The fingerprint is returned through sha.
  std::string servePatch(const std::string& version, std::string& sha, const std::string* program = nullptr) {
    const std::string zip = root_.file("p.zip");
    test::writeZip(zip, {{"parche.json", manifest("zorzalcast", version)},
                         {"zorzalcast", program != nullptr ? *program : newProgram_}});
    const std::string content = readText(zip);
    fs::remove(zip);
    return serve("/parche.zip", content, sha);
  }

  std::string bin(const std::string& name) const { return (root_.path() / "bin" / name).string(); }
  bool downloadsEmpty() const { return fs::is_empty(root_.path() / "descargas"); }

  test::TempDir root_;
  std::map<std::string, std::string> files_;
  // Declared after files_ because its handler reads that map: members are destroyed in reverse
  // order, so the server goes first.
  test::HttpServer server_;
  std::string exe_;
  InstallPlace place_;
  std::vector<std::pair<std::string, std::string>> started_;
  // Ten bytes above the size minimum, with a header that passes the check against the running test
  // program.
  const std::string newProgram_ = test::fakeElfProgram(kMiB + 10);
};

// Follows a successful patch from download to clean-up. The running program is renamed to
// "zorzalcast.old", the extracted one takes its name, and the start is requested under the
// original path.
TEST_F(Install, PatchSwapsTheProgramAndStartsIt) {
  UpdateInfo offer;
  offer.Version = "1.4";
  offer.PatchURL = servePatch("1.4", offer.PatchSHA256);
  // A leftover from an earlier update must not block the swap: applyPatch unlinks it before moving
  // the current program to that name, so afterwards the file reads "OLD".
  test::writeFile(bin("zorzalcast.old"), "from an earlier update");
  int64_t last = 0;
  auto r = applyPatch(
      offer, [&](int64_t done, int64_t) { last = done; }, place_);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(readText(exe_), newProgram_);
  EXPECT_EQ(readText(bin("zorzalcast.old")), "OLD");
  EXPECT_FALSE(fs::exists(bin("zorzalcast.new")));
  // The archive is removed by a local object's destructor, so it is already gone when applyPatch
  // returns.
  EXPECT_TRUE(downloadsEmpty());
  EXPECT_GT(last, 0);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], std::make_pair(exe_, std::string("--actualizado")));

  // The next start removes the replaced program.
  cleanupOldExe(exe_, std::chrono::milliseconds(1));
  EXPECT_FALSE(fs::exists(bin("zorzalcast.old")));
}

// Makes applyPatch fail at four successive points: the fingerprint check, the version comparison
// and each of the two renames. Whichever fails, the program must still read "OLD", no
// "zorzalcast.new" or archive may remain, and nothing may have been started.
TEST_F(Install, PatchFailuresLeaveTheProgramAsItWas) {
  struct Case {
    const char* name;
    const char* manifestVersion;
    bool damaged;        // a fingerprint that does not match
    bool oldIsBusy;      // the running program cannot be moved aside
    bool newCannotMove;  // the new program cannot take its place
    const char* error;
  };
  // Versions are compared as text, so a manifest with "1.4.0" does not satisfy an offer of "1.4".
  const Case cases[] = {
      {"wrong version", "1.4.0", false, false, false, "el parche no es de la versión 1.4"},
      {"fingerprint mismatch", "1.4", true, false, false,
       "el archivo descargado está dañado (la huella no coincide); intenta de nuevo"},
      {"program cannot be moved aside", "1.4", false, true, false, "sin permiso para cambiar el programa"},
      {"new program cannot take its place", "1.4", false, false, true,
       "no se pudo poner el programa nuevo en su lugar (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateInfo offer;
    offer.Version = "1.4";
    offer.PatchURL = servePatch(c.manifestVersion, offer.PatchSHA256);
    if (c.damaged) offer.PatchSHA256 = std::string(64, 'a');
    if (c.oldIsBusy) {
      fs::create_directory(bin("zorzalcast.old"));  // a non-empty folder cannot be replaced by a file
      test::writeFile(bin("zorzalcast.old") + "/x", "x");
    }
    // A copy, so the failing rename set below does not carry over to other uses of place_.
    InstallPlace place = place_;
    if (c.newCannotMove) {
      place.rename = [](const std::string& from, const std::string& to) {
        // Refuses only moves whose source ends in ".new". Moving the program aside works, putting
        // the new one in place gives EACCES, and the rollback from ".old" goes through, which is
        // what lets the program read "OLD" again. The length test keeps size() - 4 from wrapping
        // around.
        if (from.size() > 4 && from.substr(from.size() - 4) == ".new") return EACCES;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
      };
    }
    auto r = applyPatch(offer, nullptr, place);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(readText(exe_), "OLD");
    EXPECT_FALSE(fs::exists(bin("zorzalcast.new")));
    EXPECT_TRUE(downloadsEmpty());
    EXPECT_TRUE(started_.empty());
    // Removes the blocking folder, which would otherwise make the next case fail at its first
    // rename.
    fs::remove_all(bin("zorzalcast.old"));
  }
}

// Changes single header fields of a program that would otherwise be accepted, and expects a
// refusal while the running program is still untouched, hence no "zorzalcast.old" either. The last
// part checks that such a refusal leads installUpdate to the installer.
TEST_F(Install, AProgramThatCannotRunHereIsRefusedBeforeTheSwap) {
  const auto setHalf = [](std::string& h, size_t at, uint16_t v) {
    const bool bigEndian = h[5] == 2;  // the header's own byte order
    // Writes the low byte second in a big-endian header and first otherwise. For 183 (0xB7) at
    // offset 18, little endian gives B7 00 and big endian 00 B7.
    h[at + (bigEndian ? 1 : 0)] = static_cast<char>(v & 0xFF);
    h[at + (bigEndian ? 0 : 1)] = static_cast<char>(v >> 8);
  };
  // Twenty bytes are just enough: the machine type occupies offsets 18 and 19.
  const std::string header = test::fakeElfProgram(20);
  const bool bigEndian = header[5] == 2;
  const auto ours = static_cast<uint16_t>(static_cast<unsigned char>(header[bigEndian ? 19 : 18]) |
                                          static_cast<unsigned char>(header[bigEndian ? 18 : 19]) << 8);
  const uint16_t other = ours == 62 ? 183 : 62;  // x86-64 gets an ARM64 build, anything else an x86-64 one
  struct Case {
    const char* name;
    std::string program;
    const char* error;
  };
  // The file type at offset 16 is checked before the machine, so type 1, a relocatable object,
  // gets the "not executable" message even though its machine matches. A file without an ELF
  // header gets that same message. Word size and machine mismatches share the other one.
  const Case cases[] = {
      {"another machine", test::fakeElfProgram(kMiB, [&](std::string& h) { setHalf(h, 18, other); }),
       "el programa del parche es para otro tipo de equipo"},
      {"another word size", test::fakeElfProgram(kMiB, [](std::string& h) { h[4] = h[4] == 2 ? 1 : 2; }),
       "el programa del parche es para otro tipo de equipo"},
      {"an object file, not a program", test::fakeElfProgram(kMiB, [&](std::string& h) { setHalf(h, 16, 1); }),
       "el programa del parche no es un programa ejecutable"},
      {"a script", fakeProgram(kMiB), "el programa del parche no es un programa ejecutable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateInfo offer;
    offer.Version = "1.4";
    offer.PatchURL = servePatch("1.4", offer.PatchSHA256, &c.program);
    auto r = applyPatch(offer, nullptr, place_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(readText(exe_), "OLD");
    EXPECT_FALSE(fs::exists(bin("zorzalcast.new")));
    EXPECT_FALSE(fs::exists(bin("zorzalcast.old")));
    EXPECT_TRUE(started_.empty());
  }

  // The installer takes over.
  UpdateInfo offer;
  offer.Version = "1.4";
  offer.PatchURL = servePatch("1.4", offer.PatchSHA256, &cases[0].program);
  offer.URL = serve("/setup", "INSTALADOR", offer.SHA256);
  std::vector<std::string> log;
  ASSERT_TRUE(installUpdate(offer, nullptr, [&](const std::string& line) { log.push_back(line); }, place_));
  EXPECT_EQ(log, std::vector<std::string>{"No se pudo aplicar el parche (el programa del parche es para otro "
                                          "tipo de equipo); se usa el instalador."});
  // A single start shows that the refused patch never reached the start step; the one recorded is
  // the installer's.
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].second, "/S");
}

// Covers a failure after the swap is complete. applyPatch renames "zorzalcast.old" back over the
// new program and returns the start error, which installUpdate logs before downloading and
// starting the installer.
TEST_F(Install, ANewProgramThatDoesNotStartIsRolledBack) {
  UpdateInfo offer;
  offer.Version = "1.4";
  offer.PatchURL = servePatch("1.4", offer.PatchSHA256);
  offer.URL = serve("/setup", "INSTALADOR", offer.SHA256);
  place_.start = [this](const std::string& program, const std::string& arg) -> Result<void> {
    started_.push_back({program, arg});
    // Fails for the patched program's argument alone, so the installer's "/S" start succeeds. The
    // call is recorded before the failure, hence two entries in started_.
    if (arg == "--actualizado") return Fail("no se pudo iniciar " + program + " (Exec format error)");
    return {};
  };
  std::vector<std::string> log;
  ASSERT_TRUE(installUpdate(offer, nullptr, [&](const std::string& line) { log.push_back(line); }, place_));
  // The old program has its name back; the new one is gone; the installer runs.
  EXPECT_EQ(readText(exe_), "OLD");
  EXPECT_FALSE(fs::exists(bin("zorzalcast.old")));
  EXPECT_FALSE(fs::exists(bin("zorzalcast.new")));
  EXPECT_EQ(log, std::vector<std::string>{"No se pudo aplicar el parche (no se pudo iniciar " + exe_ +
                                          " (Exec format error)); se usa el instalador."});
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_EQ(started_[0], std::make_pair(exe_, std::string("--actualizado")));
  EXPECT_EQ(started_[1].second, "/S");
}

// Takes one offer through the fall-back in stages: a missing patch with a good installer, then a
// damaged installer, then no installer address, then no address at all.
TEST_F(Install, InstallerIsTheFallBack) {
  UpdateInfo offer;
  offer.Version = "../1.4";  // the service's text never leaves the download folder
  offer.PatchURL = server_.url("/no-existe.zip");
  // Never compared here, because the 404 ends the download before any hashing.
  offer.PatchSHA256 = std::string(64, 'a');
  offer.URL = serve("/setup", "INSTALADOR", offer.SHA256);
  std::vector<std::string> log;
  auto r = installUpdate(
      offer, nullptr, [&](const std::string& line) { log.push_back(line); }, place_);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0],
            "No se pudo aplicar el parche (el servidor respondió 404 Not Found); se usa el instalador.");
  ASSERT_EQ(started_.size(), 1u);
  // Each character outside letters, digits, dot, hyphen and underscore becomes an underscore, so
  // "../1.4" turns into ".._1.4" and stays a single file name.
  const std::string installer = (root_.path() / "descargas" / "Zorzalcast-Setup-.._1.4").string();
  EXPECT_EQ(started_[0], std::make_pair(installer, std::string("/S")));
  EXPECT_EQ(readText(installer), "INSTALADOR");
  EXPECT_EQ(::access(installer.c_str(), X_OK), 0);
  EXPECT_EQ(readText(exe_), "OLD");

  // A damaged installer is deleted and never started.
  started_.clear();
  offer.SHA256 = std::string(64, 'b');
  // The null log is allowed: installUpdate tests it before calling. The patch fails first again,
  // but the error returned is the installer's, since that was the last attempt.
  auto damaged = installUpdate(offer, nullptr, nullptr, place_);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text,
            "el archivo descargado está dañado (la huella no coincide); intenta de nuevo");
  EXPECT_FALSE(fs::exists(installer));
  EXPECT_TRUE(started_.empty());

  // Without an installer the patch's error stands; with nothing at all, "sin parche".
  offer.URL.clear();
  auto noInstaller = installUpdate(offer, nullptr, nullptr, place_);
  ASSERT_FALSE(noInstaller);
  EXPECT_EQ(noInstaller.error().text, "el servidor respondió 404 Not Found");
  offer.PatchURL.clear();
  auto nothing = installUpdate(offer, nullptr, nullptr, place_);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text, "sin parche");
  EXPECT_TRUE(started_.empty());
}

// Uses the real startDetached, once with a program that writes its argument to a marker file and
// once with a path that does not exist.
TEST(StartDetached, RunsTheProgramWithItsArgument) {
  test::TempDir dir;
  const std::string program = dir.file("programa");
  const std::string marker = dir.file("marca");
  test::writeFile(program, fakeProgram(0, marker));
  ::chmod(program.c_str(), 0755);
  ASSERT_TRUE(startDetached(program, "--actualizado"));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Success means only that exec worked, and the program is not waited for, so its output may come
  // later. The ten-second limit keeps a program that writes nothing from hanging the test.
  while (readText(marker).empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(readText(marker), "--actualizado\n");

  // The exec fails in the grandchild, which sends its errno back through a pipe; that is how the
  // caller can report the reason although the process is not its child.
  auto missing = startDetached(dir.file("no-existe"), "/S");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "no se pudo iniciar " + dir.file("no-existe") + " (No such file or directory)");
}

TEST(CleanupOldExe, GivesUpSilently) {
  test::TempDir dir;
  const std::string exe = dir.file("zorzalcast");
  // ENOENT ends the attempts at once, without a pause.
  cleanupOldExe(exe, std::chrono::milliseconds(1));  // nothing to remove
  // Something that cannot be unlinked stays after ten tries.
  fs::create_directory(dir.file("zorzalcast.old"));
  const auto start = std::chrono::steady_clock::now();
  cleanupOldExe(exe, std::chrono::milliseconds(20));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(fs::exists(dir.file("zorzalcast.old")));
  // Ten tries have nine pauses between them and none after the last, so at least 9 * 20 = 180 ms
  // must pass. Only a lower bound is checked because a sleep may last longer than asked.
  EXPECT_GE(took, std::chrono::milliseconds(9 * 20));
}

}  // namespace
}  // namespace zc
