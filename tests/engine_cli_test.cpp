// zorzalcast-cli render: the engine offline, end to end.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media/test_audio.h"
#include "tests/support/render_cli.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::TempDir;

using test::Rendered;

Rendered render(const TempDir& dir, const std::string& args) { return test::renderCli(dir, args); }
std::vector<int16_t> samples(const std::string& path) { return test::rawSamples(path); }

// A WAV of constant left/right values, so the rendered output is checkable.
std::vector<uint8_t> flatWav(size_t frames, int16_t l, int16_t r) {
  std::vector<int16_t> s;
  for (size_t i = 0; i < frames; ++i) {
    s.push_back(l);
    s.push_back(r);
  }
  return test::wavBytes(test::fmtBody(1, 2, 44100, 16), test::le16Bytes(s));
}

TEST(RenderCli, PlaysTheListSkipsAFailureAndStopsAtTheEnd) {
  TempDir dir;
  test::writeFile(dir.file("Primera.wav"), flatWav(22050, 1000, -1000));  // ends in block 19, read 0 in 20
  test::writeFile(dir.file("Segunda.wav"), flatWav(13230, 2000, 2000));   // blocks 21..32, read 0 in 33
  const Rendered r = render(dir, "--program '" + dir.file("p.raw") + "' --speakers '" + dir.file("s.raw") +
                                "' --set MusicVol=100 --set Master=100 --set SpeakerVol=50 '" +
                                dir.file("Primera.wav") + "' '" + dir.file("Falta.mp3") + "' '" +
                                dir.file("Segunda.wav") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out["blocks"], 34);
  EXPECT_EQ(r.out["tracks"], nlohmann::json::array({"Primera", "Segunda"}));
  ASSERT_EQ(r.out["log"].size(), 2u) << r.out.dump();
  EXPECT_EQ(r.out["log"][0].get<std::string>().rfind("No se pudo abrir \"Falta\": ", 0), 0u);
  EXPECT_EQ(r.out["log"][1], "Fin de la lista de reproducción.");

  const auto p = samples(dir.file("p.raw"));
  const auto s = samples(dir.file("s.raw"));
  ASSERT_EQ(p.size(), 34u * 2304);
  ASSERT_EQ(s.size(), p.size());
  // Unit gains: the programme is the file itself, then silence until the
  // second file starts at block 21 (block 19 ran out, 20 read nothing).
  for (size_t i = 0; i < 44100; ++i) ASSERT_EQ(p[i], i % 2 == 0 ? 1000 : -1000) << i;
  for (size_t i = 44100; i < 21u * 2304; ++i) ASSERT_EQ(p[i], 0) << i;
  for (size_t i = 21u * 2304; i < 21u * 2304 + 26460; ++i) ASSERT_EQ(p[i], 2000) << i;
  for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(s[i], p[i] / 2) << "speakers at half volume, at " << i;
}

TEST(RenderCli, ComputerSoundAsMicGoesOnAirButNotToTheSpeakers) {
  TempDir dir;
  test::writeFile(dir.file("voz.wav"), flatWav(44100, 800, 800));
  const Rendered r = render(dir, "--seconds 0.5 --pc --program '" + dir.file("p.raw") + "' --speakers '" +
                                dir.file("s.raw") + "' --mic '" + dir.file("voz.wav") + "' --set Master=100");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out["blocks"], 20);  // 0.5 s = 19.1 blocks, rounded up
  EXPECT_EQ(r.out["tracks"], nlohmann::json::array());
  const auto p = samples(dir.file("p.raw"));
  const auto s = samples(dir.file("s.raw"));
  EXPECT_EQ(p.back(), 800) << "1.25 × MicVol 0.8 = unit gain once the ramp is done";
  for (int16_t v : s) ASSERT_EQ(v, 0);
}

// Music-like content in integers alone (triangles and a noise generator),
// so that every machine writes the same file.
std::vector<uint8_t> busyWav(size_t frames, int period, uint32_t seed) {
  std::vector<int16_t> s;
  uint32_t noise = seed;
  for (size_t i = 0; i < frames; ++i) {
    const auto phase = static_cast<int>(i % static_cast<size_t>(period));
    const int tri = (phase < period / 2 ? phase : period - phase) * 40000 / period - 10000;
    noise = noise * 1664525u + 1013904223u;
    const int n = static_cast<int>(noise >> 20) - 2048;
    s.push_back(static_cast<int16_t>(tri + n));
    s.push_back(static_cast<int16_t>(tri / 2 - n));
  }
  return test::wavBytes(test::fmtBody(1, 2, 44100, 16), test::le16Bytes(s));
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// With levelling and transitions off (as a settings file without them has
// it), the programme is the very one this program rendered before either
// existed: music, a talk over it with ducking, the processor, a change of
// track. The sum was taken from that program's render of these files.
TEST(RenderCli, WithoutLevellingOrTransitionsTheProgrammeIsAsBefore) {
  TempDir dir;
  test::writeFile(dir.file("Uno.wav"), busyWav(3 * 44100 + 500, 200, 1));
  test::writeFile(dir.file("Dos.wav"), busyWav(2 * 44100, 147, 2));
  test::writeFile(dir.file("voz.wav"), busyWav(4 * 44100, 331, 3));
  const Rendered r = render(dir, "--program '" + dir.file("p.raw") + "' --proc Suave --mic '" + dir.file("voz.wav") +
                                "' --talk 1-2 --set MusicVol=90 '" + dir.file("Uno.wav") + "' '" +
                                dir.file("Dos.wav") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out["tracks"], nlohmann::json::array({"Uno", "Dos"}));
  const auto p = test::readFile(dir.file("p.raw"));
  EXPECT_EQ(p.size(), r.out["blocks"].get<size_t>() * 2304 * 2);
  EXPECT_EQ(fnv1a(p), 0x854a30ab4744606full) << std::hex << fnv1a(p);
}

TEST(RenderCli, RejectsBadOptions) {
  TempDir dir;
  struct Case {
    std::string args;
    std::string err;
  } cases[] = {
      {"--set Volumen=3 x.wav", "--set: clave desconocida: Volumen\n"},
      {"--set Duck=si x.wav", "--set: Duck admite true o false, no si\n"},
      {"--set Crossfade=11 x.wav", "--set: valor no válido para Crossfade: 11\n"},
      {"--set Level.Target=-30 x.wav", "--set: valor no válido para Level.Target: -30\n"},
      {"--set Level=true x.wav", "--set: clave desconocida: Level\n"},
      {"--talk 5 x.wav", "--talk espera DESDE-HASTA en segundos, no 5\n"},
      {"--set Repeat=true x.wav", "Con Repeat=true hace falta --seconds.\n"},
  };
  for (const auto& c : cases) {
    const Rendered r = render(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace zc
