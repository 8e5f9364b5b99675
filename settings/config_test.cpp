#include "settings/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "settings/config_json.h"
#include "settings/secret.h"
#include "settings/settings_test_env.h"

namespace zc {

// Failing comparisons show the settings as the file would hold them.
static void PrintTo(const Config& c, std::ostream* os) {
  const auto text = encodeConfig(c);
  *os << (text.ok() ? text.value() : text.error().text);
}

namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class ConfigFile : public test::SettingsFolders {
 protected:
  void writeConfig(std::string_view text) {
    fs::create_directories(fs::path(configFile()).parent_path());
    writeFile(configFile(), text);
  }
  std::string readConfig() const {
    const auto bytes = readFile(configFile());
    return std::string(bytes.begin(), bytes.end());
  }
  // Names in the settings folder: only config.json once a save is over.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(configFile()).parent_path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(ConfigFile, NoFileGivesTheDefaults) {
  const Config c = LoadConfig();
  EXPECT_EQ(c.Server.Kind, "icecast");
  EXPECT_EQ(c.Server.Host, "");
  EXPECT_EQ(c.Server.Port, 8000);
  EXPECT_EQ(c.Server.Mount, "/stream");
  EXPECT_EQ(c.Server.User, "source");
  EXPECT_EQ(c.Server.Password, "");
  EXPECT_TRUE(c.Server.Reconnect);
  EXPECT_EQ(c.Server.Bitrate, 128);
  EXPECT_EQ(c.MusicVol, 80);
  EXPECT_EQ(c.MicVol, 80);
  EXPECT_EQ(c.Master, 90);
  EXPECT_EQ(c.SpeakerVol, 100);
  EXPECT_TRUE(c.Duck);
  EXPECT_EQ(c.DuckLevel, 25);
  EXPECT_FALSE(c.MonitorMic);
  EXPECT_EQ(c.MonitorVol, 80);
  EXPECT_EQ(c.PCVol, 80);
  EXPECT_FALSE(c.Proc.has_value());
  EXPECT_FALSE(c.Resume.has_value());
  EXPECT_FALSE(c.MicFX.has_value());
  EXPECT_EQ(c.InDevice, 0);
  EXPECT_EQ(c.OutDevice, 0);
  EXPECT_TRUE(c.Playlist.empty());
  EXPECT_EQ(c, Config{});
}

constexpr std::string_view kDefaultFile = R"({
  "Server": {
    "Kind": "icecast",
    "Host": "",
    "Port": 8000,
    "Mount": "/stream",
    "User": "source",
    "Password": "",
    "Name": "",
    "Genre": "",
    "Reconnect": true,
    "Bitrate": 128
  },
  "MusicVol": 80,
  "MicVol": 80,
  "Master": 90,
  "Duck": true,
  "MonitorMic": false,
  "MuteOut": false,
  "Dark": false,
  "RecDir": "",
  "PCAudio": false,
  "PCVol": 80,
  "SpeakerVol": 100,
  "DuckLevel": 25,
  "MonitorVol": 80,
  "Repeat": false,
  "InDevice": 0,
  "OutDevice": 0,
  "Playlist": null
})";

TEST_F(ConfigFile, DefaultsAreWrittenExactlyAndPrivately) {
  ASSERT_TRUE(SaveConfig(Config{}).ok());
  EXPECT_EQ(readConfig(), kDefaultFile);
  struct stat st {};
  ASSERT_EQ(::stat(configFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("config.json"));
  // An empty password needs no key.
  EXPECT_FALSE(fs::exists(keyFile()));
}

Config fullConfig() {
  Config c;
  c.Server = {"shoutcast", "radio.example.org",           8010,     "/live", "dj",
              "",          "Radio <Zorzal> & \"amigos\"", "Cumbia", false,   320};
  c.MusicVol = 65;
  c.MicVol = 100;
  c.Master = 0;
  c.Duck = false;
  c.MonitorMic = true;
  c.MuteOut = true;
  c.Dark = true;
  c.RecDir = "/home/ana/Grabaciones";
  c.PCAudio = true;
  c.PCVol = 33;
  c.SpeakerVol = 150;
  c.DuckLevel = 0;
  c.MonitorVol = 120;
  ProcSettings p;
  p.Enabled = true;
  p.EQOn = true;
  p.Bands = 31;
  p.EQ15[0] = 1.5;
  p.EQ15[1] = -12;
  p.EQ15[14] = 0.1;
  p.EQ31[0] = -0.5;
  p.EQ31[15] = 12;
  p.EQ31[30] = 3.25;
  p.EQGain = -1.5;
  p.EQPreset = "Voz clara";
  p.AGCOn = true;
  p.AGCTarget = -16;
  p.CompOn = true;
  p.Threshold = -18;
  p.Ratio = 3.5;
  p.AttackMs = 10;
  p.ReleaseMs = 250;
  p.Makeup = 2.5;
  p.LimitOn = true;
  p.Ceiling = -0.3;
  p.CompStyle = "Broadcast";
  p.Preset = "Personalizado";
  c.Proc = p;
  c.Resume = ResumeState{true, false, -1};
  MicFXSettings m;
  m.Enabled = true;
  m.Preset = "Natural";
  m.CleanOn = true;
  m.GateDB = -55;
  m.HPF = 80;
  m.DeEss = 4.5;
  m.LPF = 20000;
  m.EQOn = true;
  m.EQ = {2, -1.5, 3, 0.25};
  m.CompOn = true;
  m.Thr = -20;
  m.Ratio = 2;
  m.Makeup = 3;
  m.RevSize = 0.35;
  m.RevMix = 0.12;
  m.EchoMs = 250;
  m.EchoFb = 0.3;
  m.EchoMix = 0.2;
  c.MicFX = m;
  c.Repeat = true;
  c.InDevice = 2;
  c.OutDevice = 1;
  c.Playlist = {
      "/música/Canción ñ.mp3", "a<b>&c.mp3",       "say \"hi\"\\path", "tab\there\nline\r\x01\x1f\x7f.mp3",
      "\xff bad \xe2\x82",     "sep\u2028x\u2029",
  };
  return c;
}

constexpr std::string_view kFullFile = R"({
  "Server": {
    "Kind": "shoutcast",
    "Host": "radio.example.org",
    "Port": 8010,
    "Mount": "/live",
    "User": "dj",
    "Password": "",
    "Name": "Radio \u003cZorzal\u003e \u0026 \"amigos\"",
    "Genre": "Cumbia",
    "Reconnect": false,
    "Bitrate": 320
  },
  "MusicVol": 65,
  "MicVol": 100,
  "Master": 0,
  "Duck": false,
  "MonitorMic": true,
  "MuteOut": true,
  "Dark": true,
  "RecDir": "/home/ana/Grabaciones",
  "PCAudio": true,
  "PCVol": 33,
  "SpeakerVol": 150,
  "DuckLevel": 0,
  "MonitorVol": 120,
  "Proc": {
    "Enabled": true,
    "EQOn": true,
    "Bands": 31,
    "EQ15": [
      1.5,
      -12,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0.1
    ],
    "EQ31": [
      -0.5,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      12,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      3.25
    ],
    "EQGain": -1.5,
    "EQPreset": "Voz clara",
    "AGCOn": true,
    "AGCTarget": -16,
    "CompOn": true,
    "Threshold": -18,
    "Ratio": 3.5,
    "AttackMs": 10,
    "ReleaseMs": 250,
    "Makeup": 2.5,
    "LimitOn": true,
    "Ceiling": -0.3,
    "CompStyle": "Broadcast",
    "Preset": "Personalizado"
  },
  "Resume": {
    "OnAir": true,
    "Playing": false,
    "Track": -1
  },
  "MicFX": {
    "Enabled": true,
    "Preset": "Natural",
    "CleanOn": true,
    "GateDB": -55,
    "HPF": 80,
    "DeEss": 4.5,
    "LPF": 20000,
    "EQOn": true,
    "EQ": [
      2,
      -1.5,
      3,
      0.25
    ],
    "CompOn": true,
    "Thr": -20,
    "Ratio": 2,
    "Makeup": 3,
    "RevOn": false,
    "RevSize": 0.35,
    "RevMix": 0.12,
    "EchoOn": false,
    "EchoMs": 250,
    "EchoFb": 0.3,
    "EchoMix": 0.2
  },
  "Repeat": true,
  "InDevice": 2,
  "OutDevice": 1,
  "Playlist": [
    "/música/Canción ñ.mp3",
    "a\u003cb\u003e\u0026c.mp3",
    "say \"hi\"\\path",
    "tab\there\nline\r\u0001\u001f)"
                                       "\x7f"
                                       R"(.mp3",
    "\ufffd bad \ufffd\ufffd",
    "sep\u2028x\u2029"
  ]
})";

TEST_F(ConfigFile, FullConfigIsWrittenExactly) {
  ASSERT_TRUE(SaveConfig(fullConfig()).ok());
  EXPECT_EQ(readConfig(), kFullFile);
}

TEST(ConfigJson, NumbersInShortestExactForm) {
  const std::pair<double, std::string_view> cases[] = {
      {0, "0"},
      {-0.0, "0"},  // the reader takes "-0" as 0: written so, a second save changes nothing
      {100, "100"},
      {-12, "-12"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {9.99e-7, "9.99e-7"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {1e-100, "1e-100"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {1.2345678901234568e20, "123456789012345680000"},  // shortest digits, not the exact binary value
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    EXPECT_TRUE(appendJsonNumber(out, value));
    EXPECT_EQ(out, text) << text;
  }
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    std::string out = "x";
    EXPECT_FALSE(appendJsonNumber(out, bad));
    EXPECT_EQ(out, "x");
  }
}

TEST(ConfigJson, StringEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain /path", R"("plain /path")"},
      {"<>&", R"("\u003c\u003e\u0026")"},
      {"\"\\", R"("\"\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\u0008\u000c")"},
      {std::string_view("\0\x1f", 2), R"("\u0000\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"ñandú 🎵", "\"ñandú 🎵\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD stays as it is
      {"\xff", R"("\ufffd")"},
      {"\xc3(", R"("\ufffd(")"},                              // truncated sequence
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong '/'
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    appendJsonString(out, in);
    EXPECT_EQ(out, want) << want;
  }
}

struct ReadCase {
  const char* name;
  std::string text;
  std::function<void(Config&)> expect;  // applied to the defaults
};

TEST_F(ConfigFile, ReadsLeniently) {
  const auto none = [](Config&) {};
  const ReadCase cases[] = {
      {"empty file", "", none},
      {"syntax error", R"({"MusicVol": 10,)", none},
      {"trailing garbage", R"({"MusicVol": 10} x)", none},
      {"top level array", "[1, 2]", none},
      {"top level null", "null", none},
      {"bitrate off the table, port 0", R"({"Server": {"Bitrate": 100, "Port": 0}})", none},
      {"server keys merge onto the defaults", R"({"Server": {"Host": "h", "Bitrate": 64}})",
       [](Config& c) {
         c.Server.Host = "h";
         c.Server.Bitrate = 64;
       }},
      {"string volume keeps its default", R"({"MusicVol": "70", "MicVol": 50, "Dark": true})",
       [](Config& c) {
         c.MicVol = 50;
         c.Dark = true;
       }},
      {"keys in any case", R"({"musicvol": 10, "SERVER": {"hOST": "h"}, "pROC": {"eNABLED": true}})",
       [](Config& c) {
         c.MusicVol = 10;
         c.Server.Host = "h";
         c.Proc.emplace().Enabled = true;
       }},
      {"the later of two keys wins", R"({"MusicVol": 10, "musicvol": 20})",
       [](Config& c) { c.MusicVol = 20; }},
      {"unknown keys ignored", R"({"Foo": [1, {"x": 2}], "Master": 5})", [](Config& c) { c.Master = 5; }},
      {"integers only from integer literals",
       R"({"MusicVol": 70.0, "MicVol": 1e2, "Master": 3000000000, "PCVol": -0, "InDevice": -2147483648,
           "OutDevice": 99999999999999999999999})",
       [](Config& c) {
         c.PCVol = 0;
         c.InDevice = -2147483648;
       }},
      {"null and wrong types keep the defaults",
       R"({"Duck": null, "Repeat": 1, "RecDir": 5, "Server": "x", "Playlist": "a.mp3", "Proc": 5,
           "MicFX": [], "Resume": true})",
       none},
      {"booleans and strings", R"({"Duck": false, "RecDir": "/r", "Server": {"Kind": "shoutcast"}})",
       [](Config& c) {
         c.Duck = false;
         c.RecDir = "/r";
         c.Server.Kind = "shoutcast";
       }},
      {"null records stay absent", R"({"Proc": null, "MicFX": null, "Resume": null, "Playlist": null})",
       none},
      {"records start from zero",
       R"({"Proc": {"EQ15": [1, 2.5], "Ratio": 4}, "Resume": {"Track": 3}, "MicFX": {}})",
       [](Config& c) {
         ProcSettings& p = c.Proc.emplace();
         p.EQ15[0] = 1;
         p.EQ15[1] = 2.5;
         p.Ratio = 4;
         c.Resume.emplace().Track = 3;
         c.MicFX.emplace();
       }},
      {"long band lists are cut, bad ones ignored",
       R"({"MicFX": {"EQ": [1, 2, 3, 4, 5, 6], "Ratio": 2}, "Proc": {"EQ31": [1, "x"], "EQ15": [-1e-7]}})",
       [](Config& c) {
         c.MicFX.emplace().EQ = {1, 2, 3, 4};
         c.MicFX->Ratio = 2;
         c.Proc.emplace().EQ15[0] = -1e-7;
       }},
      {"playlist", R"({"Playlist": ["/a.mp3", "/b.wav"]})",
       [](Config& c) {
         c.Playlist = {"/a.mp3", "/b.wav"};
       }},
      {"playlist with a non-string", R"({"Playlist": ["/a.mp3", null]})", none},
      {"stray bytes in a string",
       "{\"RecDir\": \"a\xff"
       "b\", \"MusicVol\": 10}",
       [](Config& c) {
         c.RecDir =
             "a\xef\xbf\xbd"
             "b";
         c.MusicVol = 10;
       }},
      {"escaped text", R"({"RecDir": "\u003c\u00f1\ud83c\udfb5\/\n"})",
       [](Config& c) { c.RecDir = "<ñ🎵/\n"; }},
      {"silence keys merge onto the defaults", R"({"Silence": {"Seconds": 30, "Fallback": "/relleno"}})",
       [](Config& c) {
         c.Silence.Seconds = 30;
         c.Silence.Fallback = "/relleno";
       }},
      {"silence out of range is clamped", R"({"Silence": {"Threshold": -90, "Seconds": 1000}})",
       [](Config& c) {
         c.Silence.Threshold = -60;
         c.Silence.Seconds = 120;
       }},
      {"silence below its ranges", R"({"Silence": {"Threshold": 0, "Seconds": -3, "Alarm": false}})",
       [](Config& c) {
         c.Silence.Threshold = -20;
         c.Silence.Seconds = 5;
         c.Silence.Alarm = false;
       }},
      {"silence of the wrong type", R"({"Silence": [1], "Playlist": null})", none},
  };
  for (const ReadCase& rc : cases) {
    writeConfig(rc.text);
    Config want;
    rc.expect(want);
    EXPECT_EQ(LoadConfig(), want) << rc.name;
  }
}

TEST_F(ConfigFile, UnknownKeysAreNotWrittenBack) {
  writeConfig(R"({"Foo": 1, "MusicVol": 70, "server": {"Extra": true, "Host": "h"}})");
  ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
  const std::string text = readConfig();
  EXPECT_THAT(text, Not(HasSubstr("Foo")));
  EXPECT_THAT(text, Not(HasSubstr("Extra")));
  EXPECT_THAT(text, HasSubstr("\n  \"MusicVol\": 70,\n"));
  EXPECT_THAT(text, HasSubstr("\n    \"Host\": \"h\",\n"));
}

// Files without the newer keys (every file saved before they existed) read
// and write back byte for byte: a default key is never added.
TEST_F(ConfigFile, FilesWithoutNewerKeysComeBackByteForByte) {
  // Less the escaped U+FFFD, which comes back as the character itself.
  std::string full(kFullFile);
  const std::string stray = "    \"\\ufffd bad \\ufffd\\ufffd\",\n";
  ASSERT_NE(full.find(stray), std::string::npos);
  full.erase(full.find(stray), stray.size());
  for (std::string_view file : {kDefaultFile, std::string_view(full)}) {
    writeConfig(file);
    ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
    EXPECT_EQ(readConfig(), file);
  }
}

TEST_F(ConfigFile, SilenceIsWrittenOnlyWhenChanged) {
  Config c;
  c.Silence.Seconds = 45;
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_THAT(readConfig(), HasSubstr(R"(  "Playlist": null,
  "Silence": {
    "Alarm": true,
    "Threshold": -40,
    "Seconds": 45,
    "Sound": false,
    "Fallback": "",
    "WebHook": ""
  }
})"));
  c.Silence.Seconds = 20;
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_EQ(readConfig(), kDefaultFile);
}

TEST_F(ConfigFile, FullConfigRoundTrips) {
  Config c = fullConfig();
  c.Silence = {false, -55, 90, true, "/música/relleno", "https://example.org/avisos?clave=1&x=<y>"};
  c.Playlist[4] = "\xef\xbf\xbd bad";  // stray bytes cannot come back as themselves
  c.Playlist[5] = "";
  c.Server.Password = " pass wörd\t<&> ";
  c.Proc->EQ15[3] = 1.0 / 3;
  c.Proc->EQ31[7] = 1e-7;
  c.Proc->AGCTarget = -1e300;
  c.MicFX->RevSize = 5e-324;
  c.MicFX->EchoMs = 1.2345678901234568e20;
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_EQ(LoadConfig(), c);
}

TEST_F(ConfigFile, ClearPasswordFromAnOlderFileIsProtectedAtTheNextSave) {
  writeConfig(R"({"Server": {"Host": "h", "Password": "hackme <3"}})");
  Config c = LoadConfig();
  EXPECT_EQ(c.Server.Password, "hackme <3");
  EXPECT_FALSE(fs::exists(keyFile())) << "reading never creates a key";

  ASSERT_TRUE(SaveConfig(c).ok());
  const std::string text = readConfig();
  EXPECT_THAT(text, Not(HasSubstr("hackme")));
  EXPECT_THAT(text, HasSubstr("\"Password\": \"zcaes1:"));
  EXPECT_EQ(LoadConfig(), c);

  struct stat st {};
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(fs::path(keyFile()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Without the key the protected value reads as no password at all.
  fs::remove(keyFile());
  const Config lost = LoadConfig();
  EXPECT_EQ(lost.Server.Password, "");
  EXPECT_EQ(lost.Server.Host, "h");
  EXPECT_FALSE(fs::exists(keyFile()));
}

// The password as the file holds it.
std::string storedPassword(const std::string& text) { return decodeConfig(text).Server.Password; }

TEST_F(ConfigFile, APasswordThatCannotBeOpenedIsWrittenBackAsItWas) {
  Config c;
  c.Server.Host = "radio.example";
  c.Server.Password = "s3creto";
  ASSERT_TRUE(SaveConfig(c).ok());
  const std::string sealed = storedPassword(readConfig());
  ASSERT_THAT(sealed, StartsWith("zcaes1:"));

  {
    // The settings read where the key is not: another data folder with no
    // key, then one with a key of its own (a synced file on a second machine).
    test::ScopedEnv env;
    env.set("XDG_DATA_HOME", dir_.file("otra-maquina"));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      Config there = LoadConfig();
      EXPECT_EQ(there.Server.Password, "") << "nothing in clear, nothing garbled";
      EXPECT_EQ(there.SealedPassword, sealed);
      there.MusicVol = 40 + round;
      const auto saved = SaveConfig(there);
      ASSERT_TRUE(saved.ok()) << saved.error().text;
      EXPECT_EQ(saved->Warning, "");
      EXPECT_EQ(storedPassword(readConfig()), sealed);
      EXPECT_EQ(LoadConfig().MusicVol, 40 + round);
      if (round == 0) {
        EXPECT_FALSE(fs::exists(dir_.file("otra-maquina"))) << "keeping the text needs no key";
        ASSERT_TRUE(protectPassword("otra").ok());  // that machine's own key
      }
    }

    // A password typed there replaces the one it could not open.
    Config typed = LoadConfig();
    typed.Server.Password = "nueva";
    ASSERT_TRUE(SaveConfig(typed).ok());
    EXPECT_NE(storedPassword(readConfig()), sealed);
    EXPECT_EQ(LoadConfig().Server.Password, "nueva");
    EXPECT_EQ(LoadConfig().SealedPassword, "");
    // Write the first machine's text back for what follows.
    typed.Server.Password.clear();
    typed.SealedPassword = sealed;
    ASSERT_TRUE(SaveConfig(typed).ok());
  }

  // Back with the right key, the password is there again.
  const Config home = LoadConfig();
  EXPECT_EQ(home.Server.Password, "s3creto");
  EXPECT_EQ(home.SealedPassword, "");
  EXPECT_EQ(home.MusicVol, 41);
}

TEST_F(ConfigFile, WithoutAKeyEverythingButThePasswordIsSaved) {
  Config c = fullConfig();
  c.Server.Password = "s3creto";
  c.MusicVol = 33;
  c.Playlist.resize(4);  // the stray bytes of the fifth path do not come back as themselves

  struct Case {
    const char* name;
    std::function<void()> breakKey;
    std::string reason;
  };
  const Case cases[] = {
      {"no data folder can be made",
       [&] {
         writeFile(dir_.file("archivo"), "x");
         env_.set("XDG_DATA_HOME", dir_.file("archivo") + "/datos");
       },
       "no se pudo leer la clave " + dir_.file("archivo") + "/datos/Zorzalcast/clave-config"},
      {"a damaged key", [&] {
         fs::create_directories(fs::path(keyFile()).parent_path());
         writeFile(keyFile(), std::string(31, 'k'));
       },
       "la clave " + keyFile() + " no es válida"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::ScopedEnv restore;
    restore.set("XDG_DATA_HOME", dataHome());
    k.breakKey();
    const auto saved = SaveConfig(c);
    ASSERT_TRUE(saved.ok()) << saved.error().text;
    EXPECT_THAT(saved->Warning,
                StartsWith("La configuración se guardó sin la contraseña del servidor; no se pudo proteger "
                           "la contraseña: " + k.reason));
    EXPECT_THAT(saved->Warning, Not(HasSubstr("s3creto")));
    const std::string text = readConfig();
    EXPECT_THAT(text, Not(HasSubstr("s3creto")));
    EXPECT_EQ(storedPassword(text), "");
    Config back = LoadConfig();
    EXPECT_EQ(back.Server.Password, "");
    back.Server.Password = c.Server.Password;
    EXPECT_EQ(back, c) << "the playlist, volumes and devices are all there";
    fs::remove_all(configHome());
  }

  // A new password that cannot be sealed leaves the sealed text that was there.
  c.Server.Password.clear();
  c.SealedPassword = "zcaes1:de-otra-maquina";
  writeFile(keyFile(), std::string(31, 'k'));
  c.Server.Password = "nueva";
  const auto saved = SaveConfig(c);
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->Warning, "");
  EXPECT_EQ(storedPassword(readConfig()), "zcaes1:de-otra-maquina");
}

TEST_F(ConfigFile, ASecondSaveOfAnUnchangedFileChangesNothing) {
  Config c = fullConfig();
  c.Playlist.resize(4);  // stray bytes are written as \ufffd, then read as the character itself
  c.Proc->Threshold = -0.0;
  c.Proc->EQ15[2] = -0.0;
  c.MicFX->EQ[1] = -0.0;
  ASSERT_TRUE(SaveConfig(c).ok());
  const std::string first = readConfig();
  ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
  EXPECT_EQ(readConfig(), first);

  // Written by hand: -0 and -0.0 are read as zero and written so at once.
  writeConfig(R"({"Proc": {"Threshold": -0.0, "Ratio": -0, "EQ15": [-0.0, -0e5]}})");
  ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
  const std::string once = readConfig();
  EXPECT_THAT(once, Not(HasSubstr("-0")));
  ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
  EXPECT_EQ(readConfig(), once);
}

TEST_F(ConfigFile, FailedSaveLeavesTheOldFileAndNoLeftovers) {
  ASSERT_TRUE(SaveConfig(Config{}).ok());
  Config c = fullConfig();
  c.Server.Password = "s3creto";
  c.Proc->EQ31[4] = std::nan("");
  const auto r = SaveConfig(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "No se pudo guardar la configuración: el valor de Proc.EQ31 no es un número válido");
  EXPECT_EQ(readConfig(), kDefaultFile);
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("config.json"));

  c.Proc->EQ31[4] = 0;
  c.MicFX->HPF = -HUGE_VAL;
  EXPECT_THAT(SaveConfig(c).error().text, HasSubstr("MicFX.HPF"));
}

TEST_F(ConfigFile, ALinkedFileStaysALink) {
  // Settings kept in a dotfiles folder and linked into place.
  const std::string target = dir_.file("dotfiles.json");
  writeFile(target, "{}");
  fs::create_directories(fs::path(configFile()).parent_path());
  fs::create_symlink(target, configFile());
  ASSERT_TRUE(SaveConfig(Config{}).ok());
  EXPECT_TRUE(fs::is_symlink(configFile()));
  EXPECT_EQ(readConfig(), kDefaultFile);
}

TEST_F(ConfigFile, UnwritablePlacesGiveAnError) {
  // Permission bits do not stop root, so the obstacles are of another kind.
  // config.json is a folder: the new file cannot be renamed over it.
  fs::create_directories(configFile() + "/inside");
  Config c;
  c.Server.Password = "s3creto";
  auto r = SaveConfig(c);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text, StartsWith("No se pudo guardar la configuración: no se pudo reemplazar "));
  EXPECT_THAT(r.error().text, Not(HasSubstr("s3creto")));
  EXPECT_TRUE(fs::is_directory(configFile() + "/inside"));
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("config.json"));

  // The configuration folder's place is taken by a file.
  test::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir_.file("plain-file") + "/sub");
  writeFile(dir_.file("plain-file"), "x");
  r = SaveConfig(c);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text,
              StartsWith("No se pudo guardar la configuración: no se pudo crear la carpeta "));
}

TEST_F(ConfigFile, GarbageNeverCrashes) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 300, '\0');
    for (char& ch : text) ch = static_cast<char>(rng());
    if (round % 2 == 1) text = R"({"Proc": {"EQ15": [)" + text;  // garbage after a valid start
    writeConfig(text);
    (void)LoadConfig();
  }
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deepObjects = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += R"({"Proc":)";
    return s + "null" + std::string(100000, '}');
  }();
  for (const std::string& text : {deep, deepObjects, std::string(R"({"MicVol": 1e400, "Master": 5})"),
                                  std::string(R"({"MicVol": -1e-400, "Proc": {"Ratio": 1e999}})"),
                                  std::string(R"({"RecDir": "\ud800", "Master": 5})"),
                                  std::string("{\"\xc0\xaf\": 1, \"Master\xff\": 5}")}) {
    writeConfig(text);
    const Config c = LoadConfig();
    EXPECT_EQ(c.Server, Config{}.Server);
  }
}

TEST(ConfigPath, FollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string want;
  };
  const Case cases[] = {
      {"/x/conf", "/home/ana", "/x/conf/Zorzalcast/config.json"},
      {std::nullopt, "/home/ana", "/home/ana/.config/Zorzalcast/config.json"},
      {"", "/home/ana/", "/home/ana/.config/Zorzalcast/config.json"},
      {"relative/conf", "/home/ana", "/home/ana/.config/Zorzalcast/config.json"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(configPath(), c.want) << c.want;
  }
}

}  // namespace
}  // namespace zc
