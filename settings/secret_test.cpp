/*
 * Exercises sealing and opening a password against a real key file, in the temporary data folder
 * that the fixture points XDG_DATA_HOME at. A test starts without a key, so its first
 * protectPassword of a non-empty password creates one. The key is read from disk on each call,
 * which lets a test swap, damage, remove or loosen the file between two calls and see the effect
 * at once. The sealed text made beforehand serves as the witness: it opens only while the key that
 * sealed it is in place.
 */
#include "settings/secret.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings_test_env.h"
#include "common/base64.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class Secret : public test::SettingsFolders {
 protected:
  // Read from disk again on each call, so comparing two results shows whether the file changed in
  // between.
  std::vector<uint8_t> key() const { return readFile(keyFile()); }
};

TEST_F(Secret, SealsAndOpens) {
  EXPECT_EQ(protectPassword("").value(), "");
  EXPECT_FALSE(fs::exists(keyFile())) << "an empty password needs no key";

  // The trailing space and the two-byte ñ must come back unchanged. In UTF-8 this is 24 bytes, so
  // the decoded form below has 12 + 24 + 16 = 52.
  const std::string password = "contraseña con espacio ";
  const std::string a = protectPassword(password).value();
  const std::string b = protectPassword(password).value();
  EXPECT_THAT(a, StartsWith("zcaes1:"));
  // Stops before the ñ, so the search is for plain ASCII.
  EXPECT_THAT(a, Not(HasSubstr("contrase")));
  EXPECT_NE(a, b) << "each sealing takes a fresh nonce";
  // nonce 12 + text + tag 16
  EXPECT_EQ(base64Decode(a.substr(7))->size(), 12 + password.size() + 16);
  EXPECT_EQ(revealPassword(a), password);
  EXPECT_EQ(revealPassword(b), password);
  EXPECT_EQ(key().size(), 32u);

  // Values without the prefix are clear passwords from older files.
  EXPECT_EQ(revealPassword("hackme"), "hackme");
  EXPECT_EQ(revealPassword(""), "");
}

TEST_F(Secret, AnythingThatCannotBeOpenedReadsAsNoPassword) {
  const std::string sealed = protectPassword("hackme").value();
  const std::string raw = *base64Decode(sealed.substr(7));
  // Encodes the changed bytes again, so the base64 stays well formed and the refusal has to come
  // from the sealed content.
  const auto reseal = [](std::string bytes) { return "zcaes1:" + base64Encode(bytes); };
  // Changes one bit in a copy. For "hackme" raw has 12 + 6 + 16 = 34 bytes: index 0 falls in the
  // nonce, 12 is the first byte of the text and 33 the last of the tag. The 27-byte case is one
  // short of the 28 that nonce and tag need.
  const auto flip = [&raw](size_t at) {
    std::string bytes = raw;
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"altered nonce", reseal(flip(0))},
      {"altered text", reseal(flip(12))},
      {"altered tag", reseal(flip(raw.size() - 1))},
      {"truncated", reseal(raw.substr(0, raw.size() - 1))},
      {"shorter than nonce and tag", reseal(raw.substr(0, 27))},
      {"bad base64", sealed.substr(0, sealed.size() - 1)},
      {"prefix only", "zcaes1:"},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(revealPassword(value), "") << name;

  // Another key (the file copied to another account, or a key re-created).
  std::vector<uint8_t> other = key();
  // One bit differs and the length stays 32, so the key looks valid and only the tag check can
  // reject it.
  other[5] ^= 0x80;
  writeFile(keyFile(), other);
  EXPECT_EQ(revealPassword(sealed), "");
  // A damaged key file.
  writeFile(keyFile(), "short");
  EXPECT_EQ(revealPassword(sealed), "");
  // No key file: nothing is created by reading.
  fs::remove(keyFile());
  EXPECT_EQ(revealPassword(sealed), "");
  EXPECT_FALSE(fs::exists(keyFile()));
}

TEST_F(Secret, AnExistingKeyIsNeverReplaced) {
  const std::string sealed = protectPassword("uno").value();
  const auto before = key();
  ASSERT_TRUE(protectPassword("dos").ok());
  EXPECT_EQ(key(), before);
  EXPECT_EQ(revealPassword(sealed), "uno");

  // A damaged key is reported, not overwritten: passwords sealed with the
  // real key might still be recovered from a backup of it.
  writeFile(keyFile(), std::string(31, 'k'));
  // 31 bytes is one short of a key. The whole error text is compared, which also proves that the
  // password is not in it.
  const auto r = protectPassword("tres-secreto");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "no se pudo proteger la contraseña: la clave " + keyFile() + " no es válida");
  // Still 31: a newly made key would have 32.
  EXPECT_EQ(key().size(), 31u);
}

TEST_F(Secret, OnlyARegularFileIsTakenAsTheKey) {
  const std::string sealed = protectPassword("uno").value();
  const auto realKey = key();
  // A copy of the good key outside the key's folder. The link case points at it, so a refusal
  // there is due to the link and not to what it leads to.
  const std::string elsewhere = dir_.file("clave-en-otra-parte");
  writeFile(elsewhere, realKey);

  struct Case {
    const char* name;
    std::function<void()> put;
  };
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(keyFile().c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(keyFile()); }},
      {"a link to a good key", [&] { fs::create_symlink(elsewhere, keyFile()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the key or what the previous case left: an empty folder goes too, and for a link
    // only the link, not its target.
    fs::remove(keyFile());
    c.put();
    // Neither call may wait for a writer that never comes.
    auto sealing = std::async(std::launch::async, [] { return protectPassword("dos"); });
    // A blocking open of a FIFO for reading waits until a writer appears, so both calls run on
    // their own threads and the test can time them out.
    auto opening = std::async(std::launch::async, [&] { return revealPassword(sealed); });
    if (sealing.wait_for(std::chrono::seconds(5)) != std::future_status::ready ||
        opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Release the readers stuck in open() before failing.
      for (int i = 0; i < 2; ++i) {
        // Opening the write end lets a waiting reader go on, and closing it gives that reader end
        // of file. With O_NONBLOCK the open fails at once when nobody is reading, instead of
        // hanging the test as well.
        const int fd = ::open(keyFile().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      sealing.wait();
      opening.wait();
      ADD_FAILURE() << "waited on the key file";
      continue;
    }
    const auto r = sealing.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text,
              "no se pudo proteger la contraseña: la clave " + keyFile() + " no es un archivo normal");
    EXPECT_EQ(opening.get(), "");
  }
  fs::remove(keyFile());
  writeFile(keyFile(), realKey);
  // With the real key back the first password opens, so the refusals cost nothing.
  EXPECT_EQ(revealPassword(sealed), "uno");
}

TEST_F(Secret, LooseModesAreNarrowedBeforeUse) {
  const std::string sealed = protectPassword("uno").value();
  const std::string folder = fs::path(keyFile()).parent_path().string();
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  // Sealing and opening both narrow what they find.
  const std::function<void()> uses[] = {
      [] { EXPECT_TRUE(protectPassword("dos").ok()); },
      [&] { EXPECT_EQ(revealPassword(sealed), "uno"); },
  };
  // The modes are loosened again for each use; otherwise the second would find them already
  // narrowed by the first.
  for (const auto& use : uses) {
    ::chmod(keyFile().c_str(), 0644);
    ::chmod(folder.c_str(), 0755);
    use();
    EXPECT_EQ(modeOf(keyFile()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
  }
}

TEST_F(Secret, ConcurrentFirstUsesShareOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  // Holds the threads until all eight have arrived, so that their calls overlap while no key
  // exists yet.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own element of a vector sized beforehand, so no lock is
      // needed.
      sealed[i] = protectPassword("clave-" + std::to_string(i)).value();
    });
  }
  for (auto& t : threads) t.join();
  // Opened with the key left on disk: a thread that had sealed with a key of its own would fail
  // here.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(revealPassword(sealed[i]), "clave-" + std::to_string(i));
  // Only the key remains in the folder: no temporary copies of it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(keyFile()).parent_path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("clave-config"));
}

}  // namespace
}  // namespace zc
