// zorzalcast-cli's processing commands as a black box: presets, the
// equaliser's designed response, and a file through the processing chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media/test_audio.h"
#include "tests/support/cli.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::runCli;
using test::TempDir;

nlohmann::json ok(const test::CliOutcome& o) {
  EXPECT_EQ(o.status, 0) << o.err;
  return nlohmann::json::parse(o.out);
}

TEST(DspCli, PresetsListEveryTable) {
  const auto j = ok(runCli({"presets"}));
  for (const char* table : {"eq_curves", "comp_styles", "proc_presets", "mic_presets"}) {
    ASSERT_TRUE(j.contains(table)) << table;
    EXPECT_FALSE(j[table].empty()) << table;
  }
  auto named = [](const nlohmann::json& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e["name"] == name; });
  };
  // The start-up defaults come from these two.
  EXPECT_TRUE(named(j["proc_presets"], "Suave"));
  EXPECT_TRUE(named(j["mic_presets"], "Natural"));
  EXPECT_EQ(j["proc_presets"][0]["settings"]["EQ15"].size(), 15u);
  EXPECT_EQ(j["mic_presets"][0]["settings"]["EQ"].size(), 4u);
}

TEST(DspCli, EqResponseMeetsTheTargetsAtTheCentres) {
  std::string gains;
  for (int i = 0; i < 15; ++i) gains += (i ? "," : "") + std::string(i == 8 ? "6" : "0");  // 1 kHz at +6 dB
  const auto j = ok(runCli({"eq-response", "--bands", "15", "--gains", gains}));
  ASSERT_EQ(j["response"].size(), 15u);
  ASSERT_EQ(j["section_gains"].size(), 15u);
  for (size_t i = 0; i < 15; ++i) {
    // The overlap correction is designed to land within 0.01 dB at the centres.
    EXPECT_NEAR(j["response"][i].get<double>(), i == 8 ? 6.0 : 0.0, 0.01) << i;
  }
  // The band is designed above its target to make up for its neighbours' pull.
  EXPECT_GT(j["section_gains"][8].get<double>(), 6.0);
  EXPECT_LT(j["section_gains"][7].get<double>(), 0.0);

  const auto at = ok(runCli({"eq-response", "--bands", "31", "--gains", "0", "--freqs", "1000"}));
  EXPECT_EQ(at["response"].size(), 1u);
}

TEST(DspCli, MistakesAreRefusedWithStatusOne) {
  TempDir dir;
  test::writeFile(dir.file("in.wav"), test::wavBytes(test::fmtBody(1, 2, 44100, 16), test::le16Bytes({0, 0})));
  test::writeFile(dir.file("lista.json"), std::string_view("[1, 2]"));
  const std::vector<std::vector<std::string>> cases = {
      {"process", dir.file("in.wav"), dir.file("out.wav"), "--proc", "No existe"},
      {"process", dir.file("in.wav"), dir.file("out.wav"), "--mic", "Tampoco"},
      {"process", dir.file("in.wav"), dir.file("out.wav"), "--proc-json", dir.file("lista.json")},
      {"process", dir.file("falta.wav"), dir.file("out.wav")},
      {"eq-response", "--bands", "20", "--gains", "1"},
      {"eq-response", "--bands", "15", "--gains", "1,x"},
  };
  for (const auto& args : cases) {
    const auto o = runCli(args);
    EXPECT_EQ(o.status, 1) << args[0] << " " << args.back();
    EXPECT_TRUE(o.out.empty());
    EXPECT_FALSE(o.err.empty());
  }
}

TEST(DspCli, ProcessKeepsEveryFrameAndTheLimiterHoldsItsCeiling) {
  TempDir dir;
  // Two seconds of a 440 Hz sine far louder than full scale allows once the
  // processor's make-up gain is on top: only the limiter keeps it down.
  std::vector<int16_t> samples;
  const int frames = 2 * 44100 + 100;  // not a whole number of blocks
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(32000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    samples.push_back(v);
    samples.push_back(v);
  }
  test::writeFile(dir.file("in.wav"), test::wavBytes(test::fmtBody(1, 2, 44100, 16), test::le16Bytes(samples)));
  test::writeFile(dir.file("proc.json"),
                  std::string_view(R"({"Enabled": true, "CompOn": true, "Threshold": -20, "Ratio": 4,
                                      "AttackMs": 5, "ReleaseMs": 100, "Makeup": 12,
                                      "LimitOn": true, "Ceiling": -1})"));

  const auto j = ok(runCli({"process", dir.file("in.wav"), dir.file("out.wav"), "--proc-json", dir.file("proc.json")}));
  EXPECT_EQ(j["frames"], frames);
  EXPECT_TRUE(j["meters"].contains("proc"));
  EXPECT_FALSE(j["meters"].contains("mic"));

  const auto out = test::readFile(dir.file("out.wav"));
  ASSERT_EQ(out.size(), 44u + 4u * frames);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
  int peak = 0;
  for (size_t i = 44; i + 1 < out.size(); i += 2) {
    const auto v = static_cast<int16_t>(out[i] | (out[i + 1] << 8));
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  // -1 dB of full scale is 29 205; the output soft clip only bends it lower.
  EXPECT_LE(peak, 29205);
  EXPECT_GT(peak, 20000);
}

}  // namespace
}  // namespace zc
