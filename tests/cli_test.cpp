// zorzalcast-cli as a black box: argument handling, output shapes, error
// texts and exit statuses of the subcommands.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media/test_audio.h"
#include "tests/support/cli.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::TempDir;

using Outcome = test::CliOutcome;

// The env string holds NAME=value assignments separated by spaces, as in "LC_ALL=C" below; when it
// is empty the command gets no settings of its own.
Outcome cli(const std::vector<std::string>& args, const std::string& env = "") { return test::runCli(args, env); }

// For runs that must succeed. The checks here only record a failure and go on, so a run that
// printed nothing still reaches the JSON parser, which throws and ends the test. Use cli()
// directly when standard error or a failing status matters.
nlohmann::json parse(const Outcome& o) {
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(!o.out.empty() && o.out.back() == '\n');
  return nlohmann::json::parse(o.out);
}

// A 16-bit PCM WAV with the given interleaved samples.
std::vector<uint8_t> wav16(int channels, int rate, const std::vector<int16_t>& samples) {
  // Format tag 1 is PCM. The sample count must be a multiple of the channel count, since frames
  // are interleaved.
  return test::wavBytes(test::fmtBody(1, static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 16),
                        test::le16Bytes(samples));
}

TEST(Cli, HelpListsEverySubcommand) {
  const Outcome o = cli({"--help"});
  EXPECT_EQ(o.status, 0);
  // The two leading spaces tie each match to an indented entry of the help, so the bare word
  // elsewhere in the text does not count.
  for (const char* name : {"tags", "title", "clean", "duration", "decode", "config"}) {
    EXPECT_NE(o.out.find(std::string("  ") + name), std::string::npos) << name;
  }
}

TEST(Cli, MistakesGoToStandardErrorWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In order: no subcommand, an unknown one, a missing argument, and one argument where two are
  // needed. Each text is only searched for, so the message may go on after it.
  const Case cases[] = {
      {{}, "uso: zorzalcast-cli"},
      {{"tocar"}, "subcomando desconocido: tocar"},
      {{"clean"}, "uso: zorzalcast-cli clean TEXT"},
      {{"decode", "solo-uno"}, "uso: zorzalcast-cli decode FILE OUT"},
  };
  for (const auto& c : cases) {
    const Outcome o = cli(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(o.out.empty()) << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
}

TEST(Cli, TitleAndClean) {
  // The folder, the track number, the bracketed remarks and the extension must all go. Whole
  // objects are compared, so an extra key fails too.
  auto j = parse(cli({"title", "/m\u00fasica/01 - Artista - Canci\u00f3n (Official Video) [HD].mp3"}));
  EXPECT_EQ(j, nlohmann::json::parse(
                   R"({"artist": "Artista", "song": "Canción", "title": "Artista - Canción"})"));
  // Tag texts win over the file name's artist.
  j = parse(cli({"title", "Otro - Canci\u00f3n.mp3", "Artista", ""}));
  // "Artista" replaces the "Otro" of the file name, while the empty last argument leaves the song
  // to be taken from the name.
  EXPECT_EQ(j["artist"], "Artista");
  EXPECT_EQ(j["song"], "Canci\u00f3n");

  j = parse(cli({"clean", "07. Canci\u00f3n [Remix] 128 BPM www.musica.com"}));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"clean": "Canción"})"));
}

TEST(Cli, DecodeWritesWhatTheSourceDelivers) {
  TempDir dir;
  std::vector<int16_t> samples;
  // Values climb by 7 from -20000 to 21993, inside the 16-bit range and without repeats, so a
  // lost, doubled or swapped sample shows up.
  for (int i = 0; i < 3000 * 2; ++i) samples.push_back(static_cast<int16_t>(i * 7 - 20000));
  const auto file = wav16(2, 44100, samples);
  test::writeFile(dir.file("tono.WAV"), file);

  auto j = parse(cli({"decode", dir.file("tono.WAV"), dir.file("out.raw")}));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"total_frames": 3000, "frames": 3000})"));
  const auto raw = test::readFile(dir.file("out.raw"));
  // The header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the data chunk's
  // head. The raw output must equal the rest byte for byte.
  EXPECT_EQ(raw, std::vector<uint8_t>(file.begin() + 44, file.end()));

  // 44100 frames of 4 bytes make 176400 bytes a second. The file has 12044 bytes, giving 68276643
  // ns, slightly more than the 3000 frames alone would last.
  j = parse(cli({"duration", dir.file("tono.WAV")}));
  // The whole file's bytes over the byte rate, header included.
  EXPECT_EQ(j["ns"].get<int64_t>(), static_cast<int64_t>(static_cast<double>(file.size()) / 176400 * 1e9));
}

TEST(Cli, DecodeFailuresUseThePlayersTexts) {
  TempDir dir;
  test::writeFile(dir.file("texto.mp3"), std::string_view("esto no es audio, es una nota de texto\n"));
  struct Case {
    std::string in;
    std::string err;
  };
  const Case cases[] = {
      {dir.file("no-existe.mp3"), "no existe [No such file or directory]\n"},
      {dir.file("texto.mp3"), "no es un MP3 v\u00e1lido\n"},
  };
  for (const auto& c : cases) {
    // The C locale keeps the system's part of the message in English, which the exact comparison
    // below relies on.
    const Outcome o = cli({"decode", c.in, dir.file("out.raw")}, "LC_ALL=C");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(o.out.empty());
  }
  // Durations never fail: unknown is 0.
  EXPECT_EQ(parse(cli({"duration", dir.file("texto.mp3")}))["ns"], 0);
}

TEST(Cli, TagsReadsId3v1) {
  TempDir dir;
  // Filler without any 0xFF byte, so nothing in it can pass for an MPEG frame header.
  std::vector<uint8_t> file(400, 0x55);
  std::vector<uint8_t> v1(128, 0);
  const std::string title = "Canci\xf3n";  // ISO-8859-1
  const std::string artist = "  Artista  ";
  // An ID3v1 tag is 128 bytes: the mark at 0, the title at 3 and the artist at 33, each text field
  // 30 bytes long and padded here with zeros.
  std::copy_n("TAG", 3, v1.begin());
  std::copy(title.begin(), title.end(), v1.begin() + 3);
  std::copy(artist.begin(), artist.end(), v1.begin() + 33);
  // The tag has to be the last 128 bytes of the file, as that is where ID3v1 is looked for.
  file.insert(file.end(), v1.begin(), v1.end());
  test::writeFile(dir.file("v1.mp3"), file);

  const auto j = parse(cli({"tags", dir.file("v1.mp3")}));
  EXPECT_EQ(j, nlohmann::json::parse(R"({"artist": "Artista", "title": "Canción", "picture_bytes": 0})"));
}

TEST(Cli, ConfigRewritesTheSettingsFile) {
  TempDir home;
  // Both folders point into the temporary directory, so the test neither reads nor changes the
  // settings of whoever runs it.
  const std::string env = "XDG_CONFIG_HOME=" + home.file("config") + " XDG_DATA_HOME=" + home.file("data");
  const std::string path = home.file("config") + "/Zorzalcast/config.json";

  auto j = parse(cli({"config"}, env));
  EXPECT_EQ(j["path"], path);
  const auto first = test::readFile(path);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), '{');
  EXPECT_EQ(first.back(), '}');  // no newline after the closing brace
  // No file yet is a new installation, which levels as the window's first start does.
  EXPECT_NE(std::string(first.begin(), first.end()).find("\"Level\": {\n    \"On\": true,"), std::string::npos);

  // A second round trip changes nothing.
  parse(cli({"config"}, env));
  // Bytes are compared rather than parsed values, so a change in key order or number format is
  // caught as well.
  EXPECT_EQ(test::readFile(path), first);
}

TEST(Cli, ConfigSaysWhatItKeptAndWhatItLeftOut) {
  TempDir home;
  const std::string folder = home.file("config") + "/Zorzalcast";
  const std::string path = folder + "/config.json";
  std::filesystem::create_directories(folder);
  // No key can be made where the data folder should be: the password stays out.
  test::writeFile(home.file("archivo"), std::string_view("x"));
  // "archivo" is a regular file, so no folder can be created beneath it, whatever the user's
  // permissions.
  const std::string env =
      "XDG_CONFIG_HOME=" + home.file("config") + " XDG_DATA_HOME=" + home.file("archivo") + "/datos";

  // Cut short at the end, with a password typed in clear.
  const std::string cut = R"({"Server": {"Host": "radio.example", "Password": "s3creto"}, "Playlist": ["/a.mp3", "/b)";
  // The text stops inside the second playlist entry: "/a.mp3" is complete, "/b" has no closing
  // quote.
  test::writeFile(path, cut);
  const Outcome o = cli({"config"}, env);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(nlohmann::json::parse(o.out)["path"], path);
  std::string copy;
  // The rest of the copy's name is not known beforehand, so it is found by its prefix.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().starts_with("config.json.dañado-")) copy = e.path().string();
  ASSERT_FALSE(copy.empty()) << "the damaged original is kept";
  const auto kept = test::readFile(copy);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), cut);
  EXPECT_NE(o.err.find("El archivo de configuración " + path + " estaba dañado: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("El original se guardó en " + copy + "."), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("La configuración se guardó sin la contraseña del servidor; no se pudo proteger la "
                       "contraseña: "),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("s3creto"), std::string::npos);

  // What was read is in the new file.
  const auto saved = test::readFile(path);
  const auto j = nlohmann::json::parse(saved);
  EXPECT_EQ(j["Server"]["Host"], "radio.example");
  EXPECT_EQ(j["Server"]["Password"], "");
  // Only the complete entry survives; the one cut short is dropped.
  EXPECT_EQ(j["Playlist"], nlohmann::json::array({"/a.mp3"}));

  // A sound file and a key to seal with: nothing to say.
  const Outcome quiet = cli({"config"}, "XDG_CONFIG_HOME=" + home.file("config") + " XDG_DATA_HOME=" + home.file("data"));
  EXPECT_EQ(quiet.status, 0);
  // This run reads the file the previous one rewrote, so silence also shows that the repaired file
  // loads without complaint.
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace zc
