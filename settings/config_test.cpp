/*
 * Tests the settings file from both ends: text decoded into a Config, a Config encoded to text,
 * and the two together through SaveConfig and LoadConfig on real files. Tests on the ConfigFile
 * fixture compare file bytes, permissions, warnings and stored passwords, while the ConfigJson
 * ones call the encoder and decoder directly. The expected texts build on each other: kOutputsFile
 * and kLevelFile are edits of kDefaultFile, and kFormatsFile is an edit of kOutputsFile, so a
 * change to the default text reaches them too. fullConfig() and kFullFile describe the same
 * settings and have to change together.
 */
#include "settings/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp/micfx.h"
#include "dsp/processor.h"
#include "settings/config_json.h"
#include "settings/secret.h"
#include "settings/settings_test_env.h"

namespace zc {

// Failing comparisons show the settings as the file would hold them.
static void PrintTo(const Config& c, std::ostream* os) {
  // A Config holding NaN or an infinity has no file text, so the error is printed in its place.
  // GoogleTest finds PrintTo by argument-dependent lookup, which is why it stands in zc beside
  // Config; in the unnamed namespace below it would not be found.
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

// Gives the tests the raw bytes of the file, around LoadConfig and SaveConfig, so that any text
// can be put in place and what a save stored can be compared exactly.
class ConfigFile : public test::SettingsFolders {
 protected:
  // The folder is created first because many tests place a file before any save has had the chance
  // to make the folder.
  void writeConfig(std::string_view text) {
    fs::create_directories(fs::path(configFile()).parent_path());
    writeFile(configFile(), text);
  }
  // The bytes are copied into a std::string so that they compare directly with the expected texts
  // and print readably when they differ.
  std::string readConfig() const {
    const auto bytes = readFile(configFile());
    return std::string(bytes.begin(), bytes.end());
  }
  // Names in the settings folder: only config.json once a save is over.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist, so this is called only after a save or a
    // writeConfig. The order of the names is unspecified: callers either expect a single name or
    // filter by prefix.
    for (const auto& e : fs::directory_iterator(fs::path(configFile()).parent_path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// The defaults are spelled out as literals, not taken from Config, so that changing one in the
// struct fails here. Files that lack a key depend on these values.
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
  // Absent is different from zero-valued: an empty optional leaves no key in the file, while a
  // present record with zeros would be written in full.
  EXPECT_FALSE(c.Proc.has_value());
  EXPECT_FALSE(c.Resume.has_value());
  EXPECT_FALSE(c.MicFX.has_value());
  EXPECT_EQ(c.InDevice, 0);
  EXPECT_EQ(c.OutDevice, 0);
  EXPECT_TRUE(c.Playlist.empty());
  // Extends the check to the fields not named above, such as the outputs, the silence settings and
  // the crossfade.
  EXPECT_EQ(c, Config{});
}

// The exact text of a default Config, with no newline after the closing brace. Outputs, Proc,
// Resume, MicFX, Silence, NowPlaying, Level and the newerField entries write nothing at their
// defaults and so do not appear, whereas the empty playlist appears as null. Other expected texts
// are made by searching this one for fragments, so its spacing matters to them as well.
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
  // The mask 07777 drops the file type and keeps the set-id and sticky bits, so nothing beyond
  // read and write for the owner passes. The file can hold a password.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("config.json"));
  // An empty password needs no key.
  EXPECT_FALSE(fs::exists(keyFile()));
}

// Settings that differ from the defaults in most places. The password stays empty because a sealed
// one depends on a key and could not be part of a fixed expected text. Each limited number lies
// inside its control's range; one outside would be clamped on reading and break the round trips
// that start from here.
Config fullConfig() {
  Config c;
  // Positional, in the order of the struct: kind, host, port, mount, user, password, name, genre,
  // reconnect, bitrate. The format, TLS and CAFile members that follow keep their defaults and
  // therefore leave no key in kFullFile.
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
  c.SpeakerVol = 95;
  c.DuckLevel = 0;
  c.MonitorVol = 120;
  ProcSettings p;
  p.Enabled = true;
  p.EQOn = true;
  p.Bands = 31;
  // The first and the last band of both lists are set, so a list that is shifted or cut by one
  // shows in the written text.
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
  // The negative track goes through the signed branch of the integer reader, since the parser
  // keeps negative and non-negative literals as different number types.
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
  "SpeakerVol": 95,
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
  // A byte comparison also fixes the order of the keys, which comes from the order of the entries
  // in the fieldsOf tables.
  EXPECT_EQ(readConfig(), kFullFile);
}

TEST(ConfigJson, NumbersInShortestExactForm) {
  // The notation changes at 1e-6 and at 1e21, so both limits have cases on either side. For
  // 1.234e-6 the digits are 1234 and the exponent is -6: "0." is followed by five zeros and the
  // digits, giving 0.000001234. For 1.2345678901234568e20 there are 17 digits and 21 places, so
  // four zeros are added.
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
    // This holds for -0.0 too, because it compares equal to 0; the loss of the sign is visible
    // only in the text comparison above.
    EXPECT_EQ(nlohmann::json::parse(out).get<double>(), value) << text << " reads back exactly";
  }
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // Starting from a non-empty string shows that a refused number leaves earlier output alone,
    // with not even a sign or a digit added.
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

// The zero-valued records a present Proc or MicFX starts from, brought into
// the controls' ranges as they are read.
ProcSettings zeroProcInRange() {
  ProcSettings p;
  // Only the fields whose range excludes 0 are listed. AGCTarget runs from -24 to -6, so 0 comes
  // down to -6; ratio, attack and release have lower limits of 1, 1 and 20. The other limited
  // numbers accept 0 and stay there. A changed limit in the Proc table has to be followed here.
  p.AGCTarget = -6;
  p.Ratio = 1;
  p.AttackMs = 1;
  p.ReleaseMs = 20;
  return p;
}
MicFXSettings zeroMicInRange() {
  MicFXSettings m;
  // 0 lies above the gate's range of -80 to -20 and below the ranges of the other three, so it is
  // brought to the nearer end in each case.
  m.GateDB = -20;
  m.HPF = 20;
  m.Ratio = 1;
  m.EchoMs = 50;  // LPF 0 stays: to the chain it means no low-pass
  return m;
}

// The text is a std::string because some cases are put together from pieces. A case states only
// how its result differs from a default Config.
struct ReadCase {
  const char* name;
  std::string text;
  std::function<void(Config&)> expect;  // applied to the defaults
};

TEST_F(ConfigFile, ReadsLeniently) {
  const auto none = [](Config&) {};
  // The whole Config is compared in each case, so a value that leaks into a neighbouring field
  // fails as well as one that was not read.
  const ReadCase cases[] = {
      {"empty file", "", none},
      {"cut short", R"({"MusicVol": 10,)", [](Config& c) { c.MusicVol = 10; }},
      {"trailing garbage", R"({"MusicVol": 10} x)", [](Config& c) { c.MusicVol = 10; }},
      {"top level array", "[1, 2]", none},
      {"top level null", "null", none},
      {"bitrate off the table, port 0", R"({"Server": {"Bitrate": 100, "Port": 0}})", none},
      {"server keys merge onto the defaults", R"({"Server": {"Host": "h", "Bitrate": 64}})",
       [](Config& c) {
         c.Server.Host = "h";
         // The rate has to be one that MP3 offers, since keepUsable runs after the read and turns
         // an unknown rate into 128, as it does with the 100 in the case before.
         c.Server.Bitrate = 64;
       }},
      {"string volume keeps its default", R"({"MusicVol": "70", "MicVol": 50, "Dark": true})",
       [](Config& c) {
         // The quoted "70" is skipped by the integer reader without ending the read: the two
         // members after it are still taken.
         c.MicVol = 50;
         c.Dark = true;
       }},
      {"keys in any case", R"({"musicvol": 10, "SERVER": {"hOST": "h"}, "pROC": {"eNABLED": true}})",
       [](Config& c) {
         c.MusicVol = 10;
         c.Server.Host = "h";
         // The key creates the record from zeros and the ranges are applied once its members are
         // read. A single member is therefore enough to get an attack of 1 and not 0.
         c.Proc = zeroProcInRange();
         c.Proc->Enabled = true;
       }},
      {"the later of two keys wins", R"({"MusicVol": 10, "musicvol": 20})",
       [](Config& c) { c.MusicVol = 20; }},
      {"unknown keys ignored", R"({"Foo": [1, {"x": 2}], "Master": 5})", [](Config& c) { c.Master = 5; }},
      {"integers only from integer literals",
       R"({"MusicVol": 70.0, "MicVol": 1e2, "Master": 3000000000, "PCVol": -0, "InDevice": -2147483648,
           "OutDevice": 99999999999999999999999})",
       [](Config& c) {
         // 70.0 and 1e2 parse as floating point, 3000000000 is above INT_MAX and the longest
         // number does not fit 64 bits, so those keys keep their defaults. -0 is read as the
         // integer 0, and -2147483648 is exactly INT_MIN, the lowest value accepted.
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
      {"records start from zero, brought into the controls' ranges",
       R"({"Proc": {"EQ15": [1, 2.5], "Ratio": 4}, "Resume": {"Track": 3}, "MicFX": {}})",
       [](Config& c) {
         // Two gains for fifteen bands: the remaining thirteen are 0. The ratio 4 is inside 1 to
         // 10 and kept.
         ProcSettings& p = c.Proc.emplace(zeroProcInRange());
         p.EQ15[0] = 1;
         p.EQ15[1] = 2.5;
         p.Ratio = 4;
         // Resume has no limited numbers, so its starting point is the plain zero-valued record,
         // with nothing to adjust.
         c.Resume.emplace().Track = 3;
         c.MicFX = zeroMicInRange();
       }},
      {"long band lists are cut, bad ones ignored",
       R"({"MicFX": {"EQ": [1, 2, 3, 4, 5, 6], "Ratio": 2}, "Proc": {"EQ31": [1, "x"], "EQ15": [-1e-7]}})",
       [](Config& c) {
         c.MicFX = zeroMicInRange();
         // Six gains are given for four bands and the last two are ignored. In the same text the
         // "x" makes the whole EQ31 list unusable, including the 1 before it, while the EQ15 list
         // beside it is read.
         c.MicFX->EQ = {1, 2, 3, 4};
         c.MicFX->Ratio = 2;
         c.Proc = zeroProcInRange();
         c.Proc->EQ15[0] = -1e-7;
       }},
      {"playlist", R"({"Playlist": ["/a.mp3", "/b.wav"]})",
       [](Config& c) {
         c.Playlist = {"/a.mp3", "/b.wav"};
       }},
      {"playlist with a non-string", R"({"Playlist": ["/a.mp3", null]})", none},
      {"bytes that are not UTF-8 read as Latin-1",
       "{\"RecDir\": \"a\xff"
       "b\", \"MusicVol\": 10, \"Playlist\": [\"/m\xfasica/Canci\xf3n \xe2\x82\xac.mp3\"]}",
       [](Config& c) {
         // In the text the literal is split after \xff because the b that follows is a hexadecimal
         // digit and would be taken into the escape. The byte ff is ÿ in Latin-1.
         c.RecDir = "aÿb";
         c.MusicVol = 10;
         c.Playlist = {"/música/Canción €.mp3"};  // valid UTF-8 beside it stays as it is
       }},
      {"escaped text", R"({"RecDir": "\u003c\u00f1\ud83c\udfb5\/\n"})",
       [](Config& c) { c.RecDir = "<ñ🎵/\n"; }},
      {"silence keys merge onto the defaults", R"({"Silence": {"Seconds": 30, "Fallback": "/relleno"}})",
       [](Config& c) {
         // Silence is a plain member and not an optional one, so its keys go onto the defaults:
         // the threshold stays at -40 and the alarm stays on, where a Proc record would start from
         // zeros.
         c.Silence.Seconds = 30;
         c.Silence.Fallback = "/relleno";
       }},
      {"silence out of range is clamped", R"({"Silence": {"Threshold": -90, "Seconds": 1000}})",
       [](Config& c) {
         // With the next case this fixes both ends of the two ranges: -60 to -20 for the threshold
         // and 5 to 120 for the seconds.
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
      {"outputs that are not a list", R"({"Outputs": {"Host": "h"}, "Playlist": null})", none},
      {"outputs of another type", R"({"Outputs": "icecast://h"})", none},
      {"null outputs", R"({"Outputs": null})", none},
      {"output records of the wrong type are skipped",
       R"({"Outputs": [1, null, "x", [{"Host": "h"}], {}, {"Host": "b"}]})",
       [](Config& c) {
         // Of the six elements the number, the null, the string and the inner list are skipped.
         // The empty object counts as an output with default values, so the host "b" ends up at
         // index 1.
         c.Outputs.resize(2);
         c.Outputs[1].Server.Host = "b";
       }},
      {"output fields of the wrong type keep their defaults",
       R"({"Outputs": [{"Host": 5, "Port": "80", "On": "no", "Reconnect": 0, "Mount": null}]})",
       [](Config& c) { c.Outputs.resize(1); }},
      {"output values made usable",
       R"({"Outputs": [{"kind": "SHOUTCAST", "PORT": 70000, "Bitrate": 100, "on": false},
                       {"Kind": "ftp", "Port": 0, "Bitrate": 64}, {"Port": -1, "Kind": ""},
                       {"Port": 65535, "Bitrate": 48}]})",
       [](Config& c) {
         // In the first record 70000 is above 65535 and becomes 8000, 100 is no MP3 rate and
         // becomes 128, and the kind is normalised to lower case. "ftp" and the empty kind become
         // icecast, the ports 0 and -1 become 8000, while 65535 is the highest port and stays.
         c.Outputs.resize(4);
         c.Outputs[0].Server.Kind = "shoutcast";
         c.Outputs[0].On = false;
         c.Outputs[1].Server.Bitrate = 64;
         c.Outputs[3].Server.Port = 65535;
         c.Outputs[3].Server.Bitrate = 48;
       }},
  };
  for (const ReadCase& rc : cases) {
    writeConfig(rc.text);
    Config want;
    rc.expect(want);
    EXPECT_EQ(LoadConfig(), want) << rc.name;
  }
}

TEST(ConfigJson, DamagedTextKeepsWhatStillReads) {
  // What a full disk, a crash or a slip of the hand leaves behind: every
  // member that still reads is taken, so the server, its password and the
  // playlist survive the damage.
  const std::string head =
      R"({"Server": {"Host": "radio.example", "Password": "zcaes1:abc"}, "MusicVol": 40, )";
  // What the unharmed beginning must yield in each case that uses it. The head ends in a comma, so
  // a case can continue with a member of its own.
  const auto kept = [](Config& c) {
    c.Server.Host = "radio.example";
    c.Server.Password = "zcaes1:abc";
    c.MusicVol = 40;
  };
  const ReadCase cases[] = {
      {"cut inside the playlist", head + R"("Playlist": ["/a.mp3", "/b.mp3", "/c.m)",
       [&](Config& c) {
         kept(c);
         // The third path was cut inside its string and is dropped; elements that were complete
         // are kept.
         c.Playlist = {"/a.mp3", "/b.mp3"};
       }},
      {"a number no double holds", head + R"("Proc": {"Enabled": true, "Makeup": 1e400, "Ratio": 4}, "Repeat": true})",
       [&](Config& c) {
         kept(c);
         // 1e400 overflows a double, which makes the parser reject the document as a whole. The
         // salvaged record lacks the make-up gain, which stays at 0, but has the members before
         // and after it.
         c.Proc = zeroProcInRange();
         c.Proc->Enabled = true;
         c.Proc->Ratio = 4;
         c.Repeat = true;
       }},
      {"NaN typed by hand", head + R"("Master": NaN, "Repeat": true})",
       [&](Config& c) {
         kept(c);
         // Master keeps its default of 90, since NaN is not a JSON value, and reading resumes at
         // the next member.
         c.Repeat = true;
       }},
      {"a stray character and a missing comma", head + R"(@ "Repeat": true "Dark": true})",
       [&](Config& c) {
         kept(c);
         c.Repeat = true;
         c.Dark = true;
       }},
      {"garbage in a band list keeps the bands before it", head + R"("MicFX": {"EQ": [3, 4, x, 5], "Ratio": 2}})",
       [&](Config& c) {
         kept(c);
         c.MicFX = zeroMicInRange();
         // The salvage ends the list at the bad element: 3 and 4 remain, the 5 behind it is not
         // taken, and the missing bands are 0. This differs from a well-formed list holding a
         // string, which is discarded whole.
         c.MicFX->EQ = {3, 4, 0, 0};
         c.MicFX->Ratio = 2;
       }},
      {"cut inside a key", head + R"("Repe)", kept},
      {"cut inside a number", head + R"("Master": 4)", kept},
      {"cut after a colon", head + R"("Repeat":)", kept},
      {"a byte-order mark", "\xEF\xBB\xBF" + head + R"("Repeat": true,})",
       [&](Config& c) {
         // The parser skips a leading byte-order mark by itself, so what makes this text damaged
         // is the comma before the closing brace.
         kept(c);
         c.Repeat = true;
       }},
      {"nesting deeper than any record",
       head + R"("Foo": )" + std::string(5000, '[') + std::string(5000, ']') + R"(, "Repeat": true, )",
       [&](Config& c) {
         // The 5000 nested brackets belong to an unknown key and must not cost the member after
         // them. The text also lacks its closing brace.
         kept(c);
         c.Repeat = true;
       }},
      {"garbage only", "\x01\x02 not json", [](Config&) {}},
      {"a list instead of an object", "[1, 2]", [](Config&) {}},
  };
  for (const ReadCase& rc : cases) {
    Config want;
    rc.expect(want);
    bool damaged = false;
    EXPECT_EQ(decodeConfig(rc.text, &damaged), want) << rc.name;
    EXPECT_TRUE(damaged) << rc.name;
  }
  // Starts as true, where the loop starts from false, so decodeConfig has to write the flag in
  // both directions and cannot leave it as it found it.
  bool damaged = true;
  (void)decodeConfig(head + R"("Repeat": "yes", "Dark": 5})", &damaged);
  EXPECT_FALSE(damaged) << "values of the wrong type are no damage to the file";
}

TEST_F(ConfigFile, ADamagedFileIsKeptBesideItAndTold) {
  const std::string folder = fs::path(configFile()).parent_path();
  // Reads the folder again at each call, so that a count taken after a load or a save includes
  // what that step left behind.
  const auto copies = [&] {
    std::map<std::string, std::string> found;  // name → content
    for (const std::string& name : folderEntries()) {
      if (name.starts_with("config.json.dañado-")) {
        const auto bytes = readFile(folder + "/" + name);
        found[name] = std::string(bytes.begin(), bytes.end());
      }
    }
    return found;
  };

  const std::string cut = R"({"Server": {"Host": "radio.example"}, "Playlist": ["/a.mp3", "/b.m)";
  writeConfig(cut);
  LoadReport report;
  const Config c = LoadConfig(report);
  EXPECT_EQ(c.Server.Host, "radio.example");
  EXPECT_EQ(c.Playlist, std::vector<std::string>{"/a.mp3"});
  // An assertion that ends the test, because the next line dereferences begin(), which an empty
  // map does not allow.
  ASSERT_EQ(copies().size(), 1u);
  // The pair is copied out of the temporary map. Binding by reference would leave both names
  // dangling after this statement.
  const auto [name, content] = *copies().begin();
  EXPECT_EQ(content, cut);
  // The letters only measure the length of the stamp, 15 characters; the check after it requires
  // these to be digits and hyphens.
  EXPECT_EQ(name.size(), std::string("config.json.dañado-AAAAMMDD-HHMMSS").size()) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789-", std::string("config.json.dañado-").size()), std::string::npos)
      << name;
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "it holds the sealed password";
  EXPECT_EQ(report.Warning, "El archivo de configuración " + configFile() +
                                " estaba dañado: se leyó lo que se pudo y lo demás quedó con los valores "
                                "predeterminados. El original se guardó en " + folder + "/" + name + ".");

  // Read again before any save (the command line run twice): one copy of it.
  LoadReport again;
  (void)LoadConfig(again);
  // An equal warning names the same copy, so the second load recognised the one already kept and
  // did not merely skip telling about it.
  EXPECT_EQ(again.Warning, report.Warning);
  EXPECT_EQ(copies().size(), 1u);

  // Other damage, in the same second or a later one, gets a copy of its own.
  const std::string overflow = R"({"MusicVol": 1e400, "Master": 5})";
  writeConfig(overflow);
  EXPECT_EQ(LoadConfig().Master, 5);
  // The contents are compared and not the names, because two copies made within one second need
  // different names and this test does not fix their form.
  std::set<std::string> contents;
  for (const auto& [n, text] : copies()) contents.insert(text);
  EXPECT_EQ(contents, (std::set<std::string>{cut, overflow}));

  // The save replaces the file and leaves the copies; the file reads whole.
  ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
  // The statement before has loaded the damaged text once more, which must not have added a third
  // copy. Counting files matters here, as the set of contents above would hide a duplicate.
  EXPECT_EQ(copies().size(), 2u);
  LoadReport whole;
  EXPECT_EQ(LoadConfig(whole).Master, 5);
  EXPECT_EQ(whole.Warning, "");

  // An empty file has nothing to keep, but the presenter hears why.
  writeConfig("");
  LoadReport empty;
  EXPECT_EQ(LoadConfig(empty), Config{});
  EXPECT_EQ(empty.Warning,
            "El archivo de configuración " + configFile() + " estaba vacío: se usan los valores predeterminados.");
  EXPECT_EQ(copies().size(), 2u);
}

TEST_F(ConfigFile, MoreServersThanTakenKeepsTheFirstAndTheOriginal) {
  // The count is of outputs after the first: with the "principal" server the file holds one more,
  // so seven outputs make eight servers. The hosts are numbered to show later which ones were
  // kept.
  const auto outputsFile = [](int count) {
    std::string text = R"({"Server": {"Host": "principal"}, "Outputs": [)";
    for (int i = 0; i < count; ++i)
      text += (i ? ", " : "") + std::string(R"({"Host": "s)") + std::to_string(i) + "\"}";
    return text + "]}";
  };
  // Eight servers in all: nothing to tell.
  writeConfig(outputsFile(kMaxOutputs - 1));
  LoadReport full;
  EXPECT_EQ(LoadConfig(full).Outputs.size(), size_t{kMaxOutputs - 1});
  EXPECT_EQ(full.Warning, "");

  // Twenty outputs and the first server make 21. Seven outputs are kept and thirteen are left out,
  // and the warning states the total rather than the thirteen.
  const std::string many = outputsFile(20);
  writeConfig(many);
  LoadReport report;
  const Config c = LoadConfig(report);
  ASSERT_EQ(c.Outputs.size(), size_t{kMaxOutputs - 1});
  for (int i = 0; i < kMaxOutputs - 1; ++i) EXPECT_EQ(c.Outputs[i].Server.Host, "s" + std::to_string(i));
  const std::string copy = configFile() + ".dañado-";
  EXPECT_THAT(report.Warning, StartsWith("El archivo de configuración " + configFile() +
                                         " tenía 21 servidores y se admiten 8: se usan los 8 primeros. "
                                         "El original se guardó en " +
                                         copy));
  // Cuts the path out of the sentence: the known beginning plus the 15 characters of the stamp,
  // which leaves out the full stop that ends the warning.
  const std::string copyPath = report.Warning.substr(report.Warning.find(copy), copy.size() + 15);
  const auto kept = readFile(copyPath);
  // The copy has the outputs that were left out too. It is the place to find them after the next
  // save, which writes only those in the Config.
  EXPECT_EQ(std::string(kept.begin(), kept.end()), many);

  // Damaged as well: both are told, one copy is kept.
  writeConfig(many.substr(0, many.size() - 1));
  LoadReport both;
  // Without its last brace the text is no JSON object, but the list inside it is complete, so the
  // salvage still finds twenty outputs and both conditions hold at once.
  EXPECT_EQ(LoadConfig(both).Outputs.size(), size_t{kMaxOutputs - 1});
  EXPECT_THAT(both.Warning,
              HasSubstr(" estaba dañado: se leyó lo que se pudo y lo demás quedó con los valores "
                        "predeterminados. Además, tenía 21 servidores y se admiten 8: se usan los 8 "
                        "primeros. El original se guardó en "));
}

// Hand-edited extremes: 1e308 dB of make-up is an infinite gain, and the
// whole programme went silent with it.
constexpr std::string_view kExtremeFile = R"({
  "MusicVol": 2147483647, "MicVol": -5, "Master": 101, "SpeakerVol": -2147483648,
  "DuckLevel": 81, "MonitorVol": 1000, "PCVol": 1000,
  "Proc": {"Enabled": true, "EQOn": true, "AGCOn": true, "CompOn": true, "LimitOn": true,
           "EQ15": [1e308, -1e308, 12, -12, 0.5], "EQ31": [13], "EQGain": -1e300, "AGCTarget": -1e308,
           "Threshold": 1e308, "Ratio": 1e308, "AttackMs": -1e308, "ReleaseMs": 1e308, "Makeup": 1e308,
           "Ceiling": 6},
  "MicFX": {"Enabled": true, "CleanOn": true, "EQOn": true, "CompOn": true, "RevOn": true, "EchoOn": true,
            "GateDB": 1e308, "HPF": 1e308, "DeEss": -1, "LPF": 1e-300, "EQ": [-1e308, 1e308], "Thr": -41,
            "Ratio": 0.5, "Makeup": 13, "RevSize": 1e308, "RevMix": 1, "EchoMs": 1e308, "EchoFb": 1.5,
            "EchoMix": -1}
})";

TEST(ConfigJson, NumbersAreBroughtIntoTheirControlsRanges) {
  Config want;
  // The file gives INT_MAX here and INT_MIN for the speaker volume. Both fit an int, so they are
  // read first and then brought into 0 to 100, unlike 3000000000, which is not read at all.
  want.MusicVol = 100;
  want.MicVol = 0;
  want.Master = 100;
  want.SpeakerVol = 0;
  want.DuckLevel = 80;
  want.MonitorVol = 150;
  want.PCVol = 1000;  // inert: kept as it is
  ProcSettings& p = want.Proc.emplace(zeroProcInRange());
  p.Enabled = p.EQOn = p.AGCOn = p.CompOn = p.LimitOn = true;
  // The infinite-looking gains end at the limits of plus and minus 12, the values on the limits
  // stay, and so does 0.5. The ten bands not given are 0.
  p.EQ15 = {12, -12, 12, -12, 0.5};
  p.EQ31[0] = 12;
  p.EQGain = -12;
  p.AGCTarget = -24;
  p.Threshold = 0;
  p.Ratio = 10;
  p.AttackMs = 1;
  p.ReleaseMs = 1000;
  p.Makeup = 12;
  p.Ceiling = 0;
  MicFXSettings& m = want.MicFX.emplace(zeroMicInRange());
  m.Enabled = m.CleanOn = m.EQOn = m.CompOn = m.RevOn = m.EchoOn = true;
  m.GateDB = -20;
  m.HPF = 300;
  m.DeEss = 0;
  // 1e-300 is above 0, so it does not count as "off" and rises to the lowest corner allowed. The
  // list below shows the other side of this rule: -5 is kept although it is outside the range.
  m.LPF = 1000;
  m.EQ = {-12, 12, 0, 0};
  m.Thr = -40;
  m.Ratio = 1;
  m.Makeup = 12;
  m.RevSize = 1;
  m.RevMix = 0.6;
  m.EchoMs = 990;
  m.EchoFb = 0.9;
  m.EchoMix = 0;
  EXPECT_EQ(decodeConfig(kExtremeFile), want);

  // The low-pass corner has no control: 0 or less is the chain's "none".
  const std::pair<std::string_view, double> corners[] = {
      {"-5", -5}, {"0", 0}, {"1e-300", 1000}, {"3400", 3400}, {"19999.5", 19999.5}, {"1e308", 20000}};
  for (const auto& [text, lpf] : corners) {
    EXPECT_EQ(decodeConfig(std::string(R"({"MicFX": {"LPF": )") + std::string(text) + "}}").MicFX->LPF, lpf)
        << text;
  }
}

TEST(ConfigJson, ExtremeStoredValuesLeaveTheProgrammeAudible) {
  // Reading brings the numbers into range before the two stages see them; building the stages from
  // the raw text's values is not what is tested.
  const Config c = decodeConfig(kExtremeFile);
  constexpr size_t kFrames = 1152;
  auto proc = NewProcessor(*c.Proc);
  auto mic = NewMicFX(*c.MicFX);
  float progPeak = 0;
  int voicePeak = 0;
  for (int block = 0; block < 40; ++block) {
    std::vector<float> programme(2 * kFrames);
    std::vector<int16_t> voice(2 * kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
      // The time runs on from block to block, so the 440 Hz tone has no jump at a block border
      // that could itself raise the peak. Both channels of the interleaved block get the same
      // sample.
      const double t = static_cast<double>(block * kFrames + i) / 44100;
      programme[2 * i] = programme[2 * i + 1] = static_cast<float>(8000 * std::sin(2 * M_PI * 440 * t));
      voice[2 * i] = voice[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    }
    proc->Process(programme);
    mic->Process(voice);
    // Thirty blocks of 1152 frames are about 0.78 s at 44100 Hz; the peaks are taken from the last
    // ten blocks.
    if (block < 30) continue;  // past the gate's and the detectors' settling
    for (float x : programme) {
      // Checked before the maximum is taken, because std::max(progPeak, NaN) returns progPeak and
      // would hide the NaN.
      ASSERT_TRUE(std::isfinite(x));
      progPeak = std::max(progPeak, std::fabs(x));
    }
    for (int16_t x : voice) voicePeak = std::max(voicePeak, std::abs(static_cast<int>(x)));
  }
  // An input peak of 8000 has to leave more than 1000. This tells sound from silence and does not
  // judge how the sound is processed.
  EXPECT_GT(progPeak, 1000);
  EXPECT_GT(voicePeak, 1000);
}

TEST_F(ConfigFile, TextInLatin1ComesBackAsItsLetters) {
  // Edited by hand in an editor that saves Latin-1.
  writeConfig("{\"Server\": {\"Name\": \"Radio Canci\xf3n\"}, \"Playlist\": [\"/m\xfasica/\xd1" "and\xfa.mp3\"]}");
  // The literal above is interrupted after \xd1 because the a that follows is a hexadecimal digit.
  // In Latin-1 d1 is Ñ and fa is ú, which gives Ñandú.
  const Config c = LoadConfig();
  EXPECT_EQ(c.Server.Name, "Radio Canción");
  EXPECT_EQ(c.Playlist, std::vector<std::string>{"/música/Ñandú.mp3"});
  ASSERT_TRUE(SaveConfig(c).ok());
  const std::string text = readConfig();
  EXPECT_THAT(text, HasSubstr("\"Name\": \"Radio Canción\""));
  EXPECT_THAT(text, HasSubstr("\"/música/Ñandú.mp3\""));
  EXPECT_THAT(text, Not(HasSubstr("ufffd")));
}

TEST_F(ConfigFile, ASettingsFolderOthersCanWriteInIsNarrowed) {
  const std::string folder = fs::path(configFile()).parent_path();
  // Mode before the save and mode expected after it. Write permission for the group or for others
  // is what causes the narrowing, and the result then drops their read access as well.
  const std::pair<mode_t, mode_t> cases[] = {
      {0777, 0700},  // made by hand, or under a umask of 000
      {0770, 0700},
      {0755, 0755},  // others may read, not write: left as the user made it
      {0700, 0700},
  };
  for (const auto& [before, after] : cases) {
    fs::create_directories(folder);
    // The mode is set explicitly, since that of a newly created folder depends on the umask and
    // the folder remains from the round before.
    ASSERT_EQ(::chmod(folder.c_str(), before), 0);
    ASSERT_TRUE(SaveConfig(Config{}).ok());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
  }
  // Only the program's own folder: the configuration folder above it is the user's.
  ASSERT_EQ(::chmod(configHome().c_str(), 0777), 0);
  ASSERT_TRUE(SaveConfig(Config{}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(configHome().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST_F(ConfigFile, UnknownKeysAreNotWrittenBack) {
  writeConfig(R"({"Foo": 1, "MusicVol": 70, "server": {"Extra": true, "Host": "h"}})");
  ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
  const std::string text = readConfig();
  // takeObject passes over keys that are not in the record's table and Config has no place to keep
  // them, so a load followed by a save removes them.
  EXPECT_THAT(text, Not(HasSubstr("Foo")));
  EXPECT_THAT(text, Not(HasSubstr("Extra")));
  // The line breaks and spaces in the pattern fix the layout too: two spaces at the top level and
  // four inside Server.
  EXPECT_THAT(text, HasSubstr("\n  \"MusicVol\": 70,\n"));
  EXPECT_THAT(text, HasSubstr("\n    \"Host\": \"h\",\n"));
}

// The default file with two outputs after the first: each a Server record,
// the same keys in the same order, and On.
const std::string kOutputsFile = [] {
  std::string text(kDefaultFile);
  // Marks the end of Server, after which Outputs stands in the field table of Config. The fragment
  // has to match kDefaultFile to the space, so a new last key in the written Server record means
  // changing it here too.
  const std::string afterServer = "    \"Bitrate\": 128\n  },\n";
  text.insert(text.find(afterServer) + afterServer.size(), R"(  "Outputs": [
    {
      "Kind": "icecast",
      "Host": "relevo.example.org",
      "Port": 8001,
      "Mount": "/movil",
      "User": "fuente",
      "Password": "",
      "Name": "Radio Zorzal (móvil) \u0026 más",
      "Genre": "Cumbia",
      "Reconnect": true,
      "Bitrate": 64,
      "On": true
    },
    {
      "Kind": "shoutcast",
      "Host": "::1",
      "Port": 9000,
      "Mount": "/stream",
      "User": "source",
      "Password": "",
      "Name": "",
      "Genre": "",
      "Reconnect": false,
      "Bitrate": 320,
      "On": false
    }
  ],
)");
  return text;
}();

TEST_F(ConfigFile, OutputsAreReadAsWritten) {
  writeConfig(kOutputsFile);
  Config want;
  // Each output is a server record, positional up to the bitrate, followed by On. Its sealed
  // password text is left empty.
  want.Outputs = {
      {{"icecast", "relevo.example.org", 8001, "/movil", "fuente", "", "Radio Zorzal (móvil) & más", "Cumbia",
        true, 64},
       true},
      {{"shoutcast", "::1", 9000, "/stream", "source", "", "", "", false, 320}, false},
  };
  EXPECT_EQ(LoadConfig(), want);
  ASSERT_TRUE(SaveConfig(want).ok());
  // With the comparison before it this covers both directions: the text gives these settings, and
  // these settings, built by hand, give the text.
  EXPECT_EQ(readConfig(), kOutputsFile);
}

// Output 1 on Ogg Opus over TLS with its own authority, output 2 on Vorbis:
// the new fields follow Bitrate, and only where they are not the default.
const std::string kFormatsFile = [] {
  // kOutputsFile is ready at this point because variables of one source file are initialised in
  // the order of their definitions. This one therefore has to stay below it.
  std::string text(kOutputsFile);
  const std::string serverBitrate = "    \"Bitrate\": 128\n  },\n";
  text.replace(text.find(serverBitrate), serverBitrate.size(), R"(    "Bitrate": 96,
    "Format": "opus",
    "TLS": true,
    "CAFile": "/home/ana/radio-ca.pem"
  },
)");
  // Only the first output has a bitrate of 64, so the search finds that record alone. The second
  // output stays without a Format key and must read as MP3.
  const std::string outputBitrate = "      \"Bitrate\": 64,\n";
  text.replace(text.find(outputBitrate), outputBitrate.size(), R"(      "Bitrate": 64,
      "Format": "vorbis",
)");
  return text;
}();

TEST_F(ConfigFile, FormatsAndEncryptionAreReadAsWritten) {
  writeConfig(kFormatsFile);
  const Config c = LoadConfig();
  EXPECT_EQ(c.Server.Format, "opus");
  EXPECT_EQ(c.Server.Bitrate, 96);
  EXPECT_TRUE(c.Server.TLS);
  EXPECT_EQ(c.Server.CAFile, "/home/ana/radio-ca.pem");
  ASSERT_EQ(c.Outputs.size(), 2u);
  EXPECT_EQ(c.Outputs[0].Server.Format, "vorbis");
  EXPECT_FALSE(c.Outputs[0].Server.TLS);
  EXPECT_EQ(c.Outputs[1].Server.Format, "mp3");
}

// What the program cannot carry reads as what it can: an unknown format is
// MP3, Shoutcast carries MP3 only, a bitrate outside the format's list is
// the format's default.
TEST_F(ConfigFile, UnusableFormatsReadAsUsableOnes) {
  // The format is settled first and the bitrate checked against it. Opus at 96 on Shoutcast
  // becomes MP3 and keeps 96, which MP3 offers too; Opus at 320 stays Opus and falls to 96; Vorbis
  // at 48 goes to 128.
  struct Case {
    const char* kind;
    const char* format;
    int bitrate;
    const char* wantFormat;
    int wantBitrate;
  } cases[] = {
      {"icecast", "flac", 320, "mp3", 320},   {"icecast", "opus", 320, "opus", 96},
      {"icecast", "vorbis", 48, "vorbis", 128}, {"shoutcast", "opus", 96, "mp3", 96},
      {"icecast", "opus", 32, "opus", 32},
  };
  for (const auto& c : cases) {
    const std::string server = std::string(R"({"Kind": ")") + c.kind + R"(", "Format": ")" + c.format +
                               R"(", "Bitrate": )" + std::to_string(c.bitrate) + "}";
    // The same record is used as the first server and as an output, because they are read by
    // different paths: decodeConfig corrects the first one and takeOutput each of the others.
    writeConfig(R"({"Server": )" + server + R"(, "Outputs": [)" + server + "]}");
    const Config got = LoadConfig();
    for (const ServerConfig& s : {got.Server, got.Outputs.at(0).Server}) {
      EXPECT_EQ(s.Format, c.wantFormat) << c.kind << " " << c.format;
      EXPECT_EQ(s.Bitrate, c.wantBitrate) << c.kind << " " << c.format;
    }
  }
}

// The archive's keys follow Silence, each only where it differs from its
// default; a template alone (folder empty, so off) is kept too.
TEST_F(ConfigFile, ArchiveKeysAreWrittenOnlyWhenChanged) {
  Config c;
  c.NowPlaying.Folder = "/home/ana/obs";
  c.PlayLog = "/home/ana/sadaic";
  c.RecSplit = true;
  c.RecFormat = "flac";
  ASSERT_TRUE(SaveConfig(c).ok());
  // The pattern runs to the closing brace of the file, so it also shows that no Level or Crossfade
  // key follows.
  EXPECT_THAT(readConfig(), HasSubstr(R"(  "Playlist": null,
  "NowPlaying": {
    "Folder": "/home/ana/obs",
    "Template": "{artista} - {titulo}"
  },
  "PlayLog": "/home/ana/sadaic",
  "RecSplit": true,
  "RecFormat": "flac"
})"));
  EXPECT_EQ(LoadConfig(), c);
  c = Config{};
  // The writer compares the whole record with its default and does not look at the folder alone,
  // so a changed template is enough to have both keys written.
  c.NowPlaying.Template = "{titulo} ({emisora})";
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_EQ(LoadConfig(), c);
  EXPECT_THAT(readConfig(), Not(HasSubstr("RecSplit")));
  c = Config{};
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_EQ(readConfig(), kDefaultFile);
  // A format the recorder does not know records MP3.
  writeConfig(R"({"RecFormat": "ogg"})");
  EXPECT_EQ(LoadConfig().RecFormat, "mp3");
}

// Levelling and the transitions follow the archive's keys, each only where
// it differs from its default; a described file (none of them) keeps the
// described sound.
const std::string kLevelFile = [] {
  std::string text(kDefaultFile);
  // Replaces the last line break, the one before the closing brace, so that the null of the
  // playlist gets its comma. The new members then bring their own line break before the brace.
  text.replace(text.rfind('\n'), 1, R"(,
  "Level": {
    "On": true,
    "Target": -20
  },
  "Crossfade": 4,
  "SkipSilence": true,
  "HideLoudness": true
)");
  return text;
}();

TEST_F(ConfigFile, LevelAndTransitionKeysAreWrittenOnlyWhenChanged) {
  Config c;
  c.Level = {true, -20};
  c.Crossfade = 4;
  c.SkipSilence = true;
  c.HideLoudness = true;
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_EQ(readConfig(), kLevelFile);
  EXPECT_EQ(LoadConfig(), c);
  // Off at another target is still a choice the presenter made.
  c = Config{};
  c.Level.Target = -16;
  ASSERT_TRUE(SaveConfig(c).ok());
  // The two closing braces end the pattern: with Crossfade and the others at their defaults, Level
  // is the last key.
  EXPECT_THAT(readConfig(), HasSubstr("\"Level\": {\n    \"On\": false,\n    \"Target\": -16\n  }\n}"));
  EXPECT_EQ(LoadConfig(), c);
  ASSERT_TRUE(SaveConfig(Config{}).ok());
  EXPECT_EQ(readConfig(), kDefaultFile);
  EXPECT_EQ(LoadConfig().Level, LevelSettings{});
}

// Hand-edited values come back inside the window's ranges; what is not of
// the key's type leaves the default.
TEST(ConfigJson, LevelAndTransitionValuesAreKeptUsable) {
  // The target runs from -23 to -14 and the crossfade from 0 to 10, so -40 rises to -23 and 99
  // drops to 10. Both are integers: 2.5 and -21.5 are not rounded but leave the defaults 0 and
  // -18. A Level that is no object changes nothing, and the crossfade after it is read.
  const struct {
    const char* text;
    LevelSettings level;
    int crossfade;
  } cases[] = {
      {R"({"Level": {"On": true, "Target": -40}, "Crossfade": 99})", {true, -23}, 10},
      {R"({"Level": {"On": true, "Target": 0}, "Crossfade": -3})", {true, -14}, 0},
      {R"({"Level": {"On": true}, "Crossfade": 2.5})", {true, -18}, 0},
      {R"({"Level": {"Target": -21.5}, "Crossfade": "4"})", {false, -18}, 0},
      {R"({"Level": true, "Crossfade": 7})", {false, -18}, 7},
      {R"({"level": {"on": true, "target": -14}, "crossfade": 10})", {true, -14}, 10},
  };
  for (const auto& c : cases) {
    const Config got = decodeConfig(c.text);
    EXPECT_EQ(got.Level, c.level) << c.text;
    EXPECT_EQ(got.Crossfade, c.crossfade) << c.text;
  }
}

// A new installation levels from its first song and says so in the file it
// writes; a file from before levelling existed keeps it off, and so does one
// that cannot be read.
TEST_F(ConfigFile, OnlyAStartWithoutAFileIsANewInstallation) {
  LoadReport report;
  // A load without a file still returns plain defaults with levelling off. It is FirstStartConfig
  // that turns it on, and NoFile tells the caller that this is the case for it.
  EXPECT_EQ(LoadConfig(report), Config{});
  EXPECT_TRUE(report.NoFile);
  ASSERT_TRUE(SaveConfig(FirstStartConfig()).ok());
  EXPECT_THAT(readConfig(), HasSubstr(R"(  "Playlist": null,
  "Level": {
    "On": true,
    "Target": -18
  }
})"));
  LoadReport again;
  EXPECT_TRUE(LoadConfig(again).Level.On);
  EXPECT_FALSE(again.NoFile);

  writeConfig(kDefaultFile);
  LoadReport described;
  // A file without a Level key must sound as it did, so the missing key means off and not the
  // setting of a first start.
  EXPECT_FALSE(LoadConfig(described).Level.On);
  EXPECT_FALSE(described.NoFile);

  if (::geteuid() != 0) {  // root reads whatever the mode says
    // The file exists but cannot be opened. Taking this for a missing file would treat an existing
    // installation as a new one.
    ASSERT_EQ(::chmod(configFile().c_str(), 0), 0);
    LoadReport unreadable;
    EXPECT_FALSE(LoadConfig(unreadable).Level.On);
    EXPECT_FALSE(unreadable.NoFile);
  }
}

// Files without the newer keys (every file saved before they existed) read
// and write back byte for byte: a default key is never added. So do files
// with them.
TEST_F(ConfigFile, FilesComeBackByteForByte) {
  // Less the escaped U+FFFD, which comes back as the character itself.
  std::string full(kFullFile);
  // The doubled backslashes stand for the single ones in the file. The fragment is a whole line
  // with its comma, and as another element follows it, the list remains valid JSON without it.
  const std::string stray = "    \"\\ufffd bad \\ufffd\\ufffd\",\n";
  // Stops the test if the line is not in kFullFile, since erasing from npos would throw.
  ASSERT_NE(full.find(stray), std::string::npos);
  full.erase(full.find(stray), stray.size());
  for (std::string_view file :
       {kDefaultFile, std::string_view(full), std::string_view(kOutputsFile), std::string_view(kFormatsFile),
        std::string_view(kLevelFile)}) {
    writeConfig(file);
    ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
    EXPECT_EQ(readConfig(), file);
  }
}

TEST_F(ConfigFile, SilenceIsWrittenOnlyWhenChanged) {
  Config c;
  c.Silence.Seconds = 45;
  ASSERT_TRUE(SaveConfig(c).ok());
  // One changed value writes the complete record, its default members included. The comparison
  // with the default is made for the record and not for each of its keys.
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
  // Back at the default value the whole key disappears again, so the text does not show that the
  // setting was once changed.
  c.Silence.Seconds = 20;
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_EQ(readConfig(), kDefaultFile);
}

TEST_F(ConfigFile, FullConfigRoundTrips) {
  Config c = fullConfig();
  // Both numbers are inside their ranges, -60 to -20 and 5 to 120. The address holds characters
  // that are escaped in the file and have to come back as they were.
  c.Silence = {false, -55, 90, true, "/música/relleno", "https://example.org/avisos?clave=1&x=<y>"};
  c.Playlist[4] = "\xef\xbf\xbd bad";  // stray bytes cannot come back as themselves
  // An empty path remains an element of the list; only a list without elements is written as null.
  c.Playlist[5] = "";
  c.Server.Password = " pass wörd\t<&> ";
  c.Proc->EQ15[3] = 1.0 / 3;
  c.Proc->EQ31[7] = 1e-7;
  // The double next to -24 on the inner side of the range, as the echo time below is the one next
  // to 990. Neither may be rounded onto its limit by the writer or moved there by the reader. The
  // reverb size is the smallest positive double.
  c.Proc->AGCTarget = -23.999999999999996;
  c.MicFX->RevSize = 5e-324;
  c.MicFX->EchoMs = 989.9999999999999;
  ASSERT_TRUE(SaveConfig(c).ok());
  EXPECT_EQ(LoadConfig(), c);
}

// Three outputs after the first, every field away from its default.
Config withThreeOutputs() {
  Config c = fullConfig();
  c.Playlist.resize(4);  // the stray bytes of the fifth path do not come back as themselves
  c.Server.Password = "principal";
  // Ports and bitrates are valid throughout, because takeOutput would replace others and the
  // loaded settings would no longer equal these. The passwords contain a colon, quotes, HTML
  // characters and outer spaces, which sealing and opening have to preserve.
  c.Outputs = {
      {{"icecast", "relevo.example.org", 8001, "/movil", "fuente", "móvil:clave@1", "Zorzal móvil", "Pop",
        false, 48},
       true},
      {{"shoutcast", "viejo.example.net", 8500, "/stream", "source", "sc\"<&>", "Zorzal SC", "", true, 96},
       false},
      {{"icecast", "2001:db8::7", 65535, "/alta", "dj", " espacios ", "", "Jazz", true, 320}, true},
  };
  return c;
}

TEST_F(ConfigFile, OutputsKeepEveryFieldAndNoPasswordInClear) {
  const Config c = withThreeOutputs();
  const auto saved = SaveConfig(c);
  ASSERT_TRUE(saved.ok()) << saved.error().text;
  EXPECT_EQ(saved->Warning, "");
  const std::string text = readConfig();
  for (const std::string clear : {"principal", "móvil:clave", "sc\\\"", "sc\\u0022", " espacios "}) {
    EXPECT_THAT(text, Not(HasSubstr(clear)));
  }
  // decodeConfig passes passwords through as stored, so the sealed texts can be seen here, whereas
  // LoadConfig below opens them.
  const Config stored = decodeConfig(text);
  ASSERT_EQ(stored.Outputs.size(), 3u);
  for (const OutputConfig& o : stored.Outputs) EXPECT_THAT(o.Server.Password, StartsWith("zcaes1:"));
  EXPECT_EQ(LoadConfig(), c);
}

TEST_F(ConfigFile, AnOutputPasswordThatCannotBeOpenedIsWrittenBackAsItWas) {
  Config c = withThreeOutputs();
  // An empty password has nothing to seal and is stored empty. Placed between two sealed ones, it
  // shows that each text stays with its own output.
  c.Outputs[1].Server.Password.clear();
  ASSERT_TRUE(SaveConfig(c).ok());
  // Takes the passwords from the file as it is at the time of the call, unopened, so that two
  // saves can be compared.
  const auto sealedTexts = [&] {
    std::vector<std::string> texts;
    for (const OutputConfig& o : decodeConfig(readConfig()).Outputs) texts.push_back(o.Server.Password);
    return texts;
  };
  const std::vector<std::string> sealed = sealedTexts();
  ASSERT_EQ(sealed.size(), 3u);
  EXPECT_EQ(sealed[1], "");

  {
    test::ScopedEnv env;
    // Points the key's folder elsewhere while the settings file stays the same, as when the file
    // is shared with a second machine. The block's end brings the first folder back.
    env.set("XDG_DATA_HOME", dir_.file("otra-maquina"));
    Config there = LoadConfig();
    for (const OutputConfig& o : there.Outputs) EXPECT_EQ(o.Server.Password, "");
    // The text that could not be opened travels in SealedPassword. Without it the next save would
    // store an empty password and the original would be lost.
    EXPECT_EQ(there.Outputs[0].SealedPassword, sealed[0]);
    EXPECT_EQ(there.Outputs[1].SealedPassword, "");
    EXPECT_EQ(there.Outputs[2].SealedPassword, sealed[2]);
    there.Outputs[0].Server.Host = "cambiado.example.org";
    ASSERT_TRUE(SaveConfig(there).ok());
    // Another field of the same output was changed, yet the sealed texts are identical to the
    // byte: they are written back and not sealed anew.
    EXPECT_EQ(sealedTexts(), sealed);

    // A password typed there replaces only its own output's text.
    there.Outputs[2].Server.Password = "nueva";
    ASSERT_TRUE(SaveConfig(there).ok());
    const auto now = sealedTexts();
    EXPECT_EQ(now[0], sealed[0]);
    EXPECT_THAT(now[2], StartsWith("zcaes1:"));
    EXPECT_NE(now[2], sealed[2]);
    EXPECT_EQ(LoadConfig().Outputs[2].Server.Password, "nueva");
  }

  // Back with the right key, the untouched password opens again.
  const Config home = LoadConfig();
  // This text was carried through two saves on the other machine without being touched, so the
  // first key still fits it. The change of host made there arrives as well.
  EXPECT_EQ(home.Outputs[0].Server.Password, c.Outputs[0].Server.Password);
  EXPECT_EQ(home.Outputs[0].Server.Host, "cambiado.example.org");
  EXPECT_EQ(home.Outputs[2].Server.Password, "") << "sealed with the other machine's key";
  EXPECT_NE(home.Outputs[2].SealedPassword, "");
}

TEST_F(ConfigFile, ClearPasswordFromAnOlderFileIsProtectedAtTheNextSave) {
  writeConfig(R"({"Server": {"Host": "h", "Password": "hackme <3"}})");
  Config c = LoadConfig();
  // A password stored in clear is read as it stands; it is the save below that turns it into
  // sealed text.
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
  // The folder of the key is closed to others too, not just the key file in it.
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
    // The first round finds no key at all and the second one finds a key that does not fit. In
    // both the password has to read as empty and its sealed text has to survive the save.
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
    // With an empty password and a sealed text present, SaveConfig writes that text as it is, even
    // though this machine cannot open it.
    typed.SealedPassword = sealed;
    ASSERT_TRUE(SaveConfig(typed).ok());
  }

  // Back with the right key, the password is there again.
  const Config home = LoadConfig();
  EXPECT_EQ(home.Server.Password, "s3creto");
  EXPECT_EQ(home.SealedPassword, "");
  // 41 is the volume saved in the second round, so this is the file last written elsewhere and not
  // an earlier state with the old password.
  EXPECT_EQ(home.MusicVol, 41);
}

TEST_F(ConfigFile, WithoutAKeyEverythingButThePasswordIsSaved) {
  Config c = fullConfig();
  c.Server.Password = "s3creto";
  c.MusicVol = 33;
  c.Playlist.resize(4);  // the stray bytes of the fifth path do not come back as themselves

  // breakKey makes the key unusable in its own way, and the reason is the part of the warning that
  // this way must produce.
  struct Case {
    const char* name;
    std::function<void()> breakKey;
    std::string reason;
  };
  const Case cases[] = {
      {"no data folder can be made",
       [&] {
         // A plain file stands where a folder is needed, so the folder of the key cannot be
         // created. This works for root too, whom permission bits would not stop.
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
    // Sets the variable to the value it already has, so that the end of the round restores it
    // after breakKey may have changed it.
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
    // The password is put back by hand so that one comparison covers everything else in the
    // settings.
    back.Server.Password = c.Server.Password;
    EXPECT_EQ(back, c) << "the playlist, volumes and devices are all there";
    // Removes the settings written in this round, so that the next case starts without a file.
    fs::remove_all(configHome());
  }

  // A new password that cannot be sealed leaves the sealed text that was there.
  c.Server.Password.clear();
  // Not a real sealed text, and it need not be: it is stored without any attempt to open it.
  c.SealedPassword = "zcaes1:de-otra-maquina";
  // The folder of the key exists here because the second case above created it and only the
  // settings were removed since.
  writeFile(keyFile(), std::string(31, 'k'));
  c.Server.Password = "nueva";
  const auto saved = SaveConfig(c);
  ASSERT_TRUE(saved.ok());
  EXPECT_NE(saved->Warning, "");
  EXPECT_EQ(storedPassword(readConfig()), "zcaes1:de-otra-maquina");
}

TEST_F(ConfigFile, WithoutAKeyTheWarningNamesWhosePasswordsWereLeftOut) {
  fs::create_directories(fs::path(keyFile()).parent_path());
  writeFile(keyFile(), std::string(31, 'k'));
  struct Case {
    std::string server, output;
    std::string which;
  };
  // The warning has three wordings: the first server alone, the others alone, or both. The other
  // servers are named in the plural even when just one of them had a password, as here, where only
  // the second output gets one.
  const Case cases[] = {
      {"s3creto", "", "la contraseña del servidor"},
      {"", "s3creto", "las contraseñas de los servidores adicionales"},
      {"s3creto", "s3creto", "las contraseñas de los servidores"},
  };
  for (const Case& k : cases) {
    Config c;
    c.Server.Password = k.server;
    c.Outputs.resize(2);
    c.Outputs[1].Server.Password = k.output;
    const auto saved = SaveConfig(c);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->Warning, "La configuración se guardó sin " + k.which +
                                  "; no se pudo proteger la contraseña: la clave " + keyFile() +
                                  " no es válida.");
    EXPECT_THAT(readConfig(), Not(HasSubstr("s3creto")));
    EXPECT_EQ(decodeConfig(readConfig()).Outputs.size(), 2u);
  }
}

TEST_F(ConfigFile, ASecondSaveOfAnUnchangedFileChangesNothing) {
  Config c = fullConfig();
  c.Playlist.resize(4);  // stray bytes are written as \ufffd, then read as the character itself
  // A negative zero is written as 0. Written as -0 it would be read as the integer 0 and stored
  // differently by the second save, which is what the comparison below rules out.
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
  // The search works because no other number in this text begins with -0: the record consists of
  // zeros and range limits, such as -6 for the AGC target. The ratio is raised from 0 to 1.
  EXPECT_THAT(once, Not(HasSubstr("-0")));
  ASSERT_TRUE(SaveConfig(LoadConfig()).ok());
  EXPECT_EQ(readConfig(), once);
}

TEST_F(ConfigFile, FailedSaveLeavesTheOldFileAndNoLeftovers) {
  ASSERT_TRUE(SaveConfig(Config{}).ok());
  Config c = fullConfig();
  c.Server.Password = "s3creto";
  // The writer reports the list and not the index: within an array its path consists of the
  // containers alone, here Proc and EQ31.
  c.Proc->EQ31[4] = std::nan("");
  const auto r = SaveConfig(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "No se pudo guardar la configuración: el valor de Proc.EQ31 no es un número válido");
  // The encoder refuses the number before there is any text to store, so the file of the first
  // save is unchanged.
  EXPECT_EQ(readConfig(), kDefaultFile);
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("config.json"));

  c.Proc->EQ31[4] = 0;
  // Ranges are applied only when reading, so an infinite value set in memory reaches the writer,
  // which names it by record and key.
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
  // is_symlink looks at the link itself while readConfig follows it. Together they show that the
  // text went into the target and that the link was not replaced by a file.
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
  // No temporary file may remain after the failed replacement.
  EXPECT_THAT(folderEntries(), ::testing::ElementsAre("config.json"));

  // The configuration folder's place is taken by a file.
  test::ScopedEnv env;
  // The folder would have to be created below a plain file, which fails for any user.
  env.set("XDG_CONFIG_HOME", dir_.file("plain-file") + "/sub");
  writeFile(dir_.file("plain-file"), "x");
  r = SaveConfig(c);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().text,
              StartsWith("No se pudo guardar la configuración: no se pudo crear la carpeta "));
}

TEST_F(ConfigFile, GarbageNeverCrashes) {
  // A fixed seed gives the same 300 texts in each run, so a crash found here can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 300, '\0');
    for (char& ch : text) ch = static_cast<char>(rng());
    // A third of the texts stay pure noise. The others begin like a real file, so that the noise
    // arrives inside a band list or inside an output's port, where the readers for those records
    // are already at work.
    if (round % 3 == 1) text = R"({"Proc": {"EQ15": [)" + text;  // garbage after a valid start
    if (round % 3 == 2) text = R"({"Outputs": [{"Host": "h"}, {"Port": )" + text;
    writeConfig(text);
    (void)LoadConfig();
  }
  // A reader that called itself once for each bracket could exhaust the stack at this depth. The
  // objects below do the same through a key the settings know.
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
    // None of these texts has a Server key, so whatever else is read from them, the server must be
    // the default one.
    EXPECT_EQ(c.Server, Config{}.Server);
  }
}

TEST(ConfigPath, FollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string want;
  };
  // The optional tells a variable that is not set from one that is empty. Both lead to .config
  // under the home folder, and so does a relative path, which the XDG rules say to ignore. The
  // slash at the end of the second home folder must not appear twice in the result.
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
