// The controls' artwork: the behaviour the window relies on (value arc
// threshold, the update dot, the play plate, the fallback), and golden images
// that guard every glyph against regressions.

#include "ui/raster/icons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace zc {
namespace {

// The day theme: the colours the window passes in daylight.
constexpr Colour kText{28, 33, 43, 255};
constexpr Colour kEdit{241, 243, 247, 255};
constexpr Colour kBorder{200, 206, 216, 255};
constexpr Colour kAccent{37, 99, 235, 255};
constexpr Colour kLiveRed{220, 38, 38, 255};
constexpr Colour kWhite{255, 255, 255, 255};

IconStyle dayStyle() {
  IconStyle s;
  s.plate = kEdit;
  s.foreground = kText;
  s.accent = kAccent;
  s.red = kLiveRed;
  return s;
}

Colour at(const Image& im, double x, double y) {
  const uint8_t* p = im.rgba.data() + 4 * (static_cast<size_t>(y) * im.width + static_cast<size_t>(x));
  return {p[0], p[1], p[2], p[3]};
}

std::string str(Colour c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

// Pixels of the knob's track band: outside the shadow and the body, where
// only the track and the value arc draw.
template <class Visit>
void forTrackPixels(const Image& im, Visit&& visit) {
  const double c = im.width / 2.0;
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      if (std::hypot(x + 0.5 - c, y + 0.5 - c) >= 0.37 * im.width + 1) visit(at(im, x, y));
    }
  }
}

TEST(Knob, ValueArcStartsAboveTwoThousandths) {
  constexpr Colour red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  struct Case {
    double fraction;
    bool arc;    // any value-coloured pixel
    bool track;  // any track-coloured pixel left
  };
  for (const Case c : {Case{0.001, false, true}, Case{0.003, true, true}, Case{1.0, true, false}}) {
    int arc = 0, track = 0;
    forTrackPixels(RenderKnob(72, red, blue, c.fraction, false), [&](Colour p) {
      arc += p.b > 0;
      track += p.r > 0;
    });
    EXPECT_EQ(arc > 0, c.arc) << c.fraction;
    EXPECT_EQ(track > 0, c.track) << c.fraction;
    // At 0.003 the arc is a sliver under a degree wide, not a band.
    if (c.fraction == 0.003) {
      EXPECT_LT(arc, 12);
    }
  }
  // At 1.0 the arc is the whole track: nothing of the track colour remains.
  EXPECT_EQ(RenderKnob(72, red, blue, 1.0, false).rgba, RenderKnob(72, blue, blue, 1.0, false).rgba);
  // Fractions outside 0..1 are clamped.
  EXPECT_EQ(RenderKnob(40, red, blue, 7, true).rgba, RenderKnob(40, red, blue, 1, true).rgba);
  EXPECT_EQ(RenderKnob(40, red, blue, -2, true).rgba, RenderKnob(40, red, blue, 0, true).rgba);
}

TEST(Icon, UpdateDotOnlyWhenAnUpdateIsKnown) {
  IconStyle style = dayStyle();
  const Image plain = RenderIcon("update", 40, style);
  style.updateAvailable = true;
  const Image flagged = RenderIcon("update", 40, style);
  EXPECT_EQ(str(at(flagged, 0.80 * 40, 0.20 * 40)), str(kLiveRed));
  EXPECT_NE(str(at(plain, 0.80 * 40, 0.20 * 40)), str(kLiveRed));
  // The dot is the only difference, and it stays inside its box.
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inDotBox = x >= 26 && x <= 38 && y >= 2 && y <= 14;
      if (!inDotBox) {
        ASSERT_EQ(str(at(plain, x, y)), str(at(flagged, x, y))) << x << "," << y;
      }
    }
  }
}

TEST(Icon, PlayIsAlwaysWhiteOnTheAccentPlate) {
  IconStyle style = dayStyle();
  for (const bool playing : {false, true}) {
    style.playing = playing;
    style.plate = kEdit;
    const Image onEdit = RenderIcon("play", 40, style);
    style.plate = {1, 2, 3, 255};
    style.foreground = {200, 0, 0, 255};
    EXPECT_EQ(onEdit.rgba, RenderIcon("play", 40, style).rgba) << playing;
    EXPECT_EQ(str(at(onEdit, 20, 3)), str(kAccent));  // plate above the glyph
    style.foreground = kText;
  }
  style.playing = false;
  EXPECT_EQ(str(at(RenderIcon("play", 40, style), 20, 20)), str(kWhite));  // inside the triangle
  style.playing = true;
  const Image paused = RenderIcon("play", 40, style);
  EXPECT_EQ(str(at(paused, 16, 20)), str(kWhite));   // a pause bar
  EXPECT_EQ(str(at(paused, 20, 20)), str(kAccent));  // between the bars
}

TEST(Icon, UnknownNamesGiveThePlateAloneAndRecIsTheRecordButton) {
  IconStyle style = dayStyle();
  const Image plate = RenderIcon("", 32, style);
  EXPECT_EQ(RenderIcon("pausa", 32, style).rgba, plate.rgba);
  EXPECT_EQ(RenderIcon("Play", 32, style).rgba, plate.rgba);  // names are exact
  EXPECT_EQ(str(at(plate, 16, 16)), str(kEdit));
  EXPECT_EQ(str(at(plate, 0, 0)), str({0, 0, 0, 0}));
  // The plate stops a quarter pixel inside the edge: the rim pixels are
  // partly covered.
  EXPECT_GT(at(plate, 16, 0).a, 0);
  EXPECT_LT(at(plate, 16, 0).a, 255);

  for (const bool recording : {false, true}) {
    style.recording = recording;
    EXPECT_EQ(RenderIcon("rec", 32, style).rgba, renderRec(32, recording).rgba) << recording;
  }
}

TEST(Icon, RenderersYieldTheirSizeAndNothingBelowOne) {
  const IconStyle style = dayStyle();
  for (const int size : {1, 2, 3, 5}) {
    for (const char* name : {"play", "prev", "stop", "next", "rec", "sun", "moon", "update"}) {
      const Image im = RenderIcon(name, size, style);
      EXPECT_EQ(im.width, size);
      EXPECT_EQ(im.height, size);
      EXPECT_EQ(im.rgba.size(), 4u * size * size) << name << " " << size;
    }
    EXPECT_EQ(RenderKnob(size, kBorder, kAccent, 0.5, false).rgba.size(), 4u * size * size);
    EXPECT_EQ(RenderSwitch(size, 1, true, kBorder, kAccent).rgba.size(), 4u * size);
  }
  for (const int size : {0, -4}) {
    EXPECT_TRUE(RenderIcon("play", size, style).rgba.empty());
    EXPECT_TRUE(renderRec(size, true).rgba.empty());
    EXPECT_TRUE(RenderKnob(size, kBorder, kAccent, 0.5, false).rgba.empty());
    EXPECT_TRUE(RenderSwitch(size, size, true, kBorder, kAccent).rgba.empty());
  }
}

TEST(Switch, ThumbSitsAtTheEndOfItsState) {
  const Image on = RenderSwitch(31, 17, true, kBorder, kAccent);
  const Image off = RenderSwitch(31, 17, false, kBorder, kAccent);
  // The thumb centre: W - 0.5 - m when on, 0.5 + m when off, m = 8.
  EXPECT_EQ(str(at(on, 22, 8)), str(kWhite));
  EXPECT_EQ(str(at(on, 8, 8)), str(kAccent));
  EXPECT_EQ(str(at(off, 8, 8)), str(kWhite));
  EXPECT_EQ(str(at(off, 22, 8)), str(kBorder));
  EXPECT_EQ(at(on, 0, 0).a, 0);  // the pill's rounded corner
}

// Golden images, the renderers' raw premultiplied bytes. After an intended
// change, regenerate them with zorzalcast-cli (the file name says what to
// run, e.g. icon_update_24 is `icon update 24 OUT --update`, knob_dark_40 is
// `knob 40 0.37 OUT --dark --track 52,58,72,255 --value 96,150,255,255`),
// write a PNG of each beside it and look at it before checking it in.
TEST(Golden, IconsDialsAndSwitchesAreUnchanged) {
  const std::filesystem::path dir = std::filesystem::path(ZC_SOURCE_DIR) / "ui" / "raster" / "testdata";
  IconStyle style = dayStyle();
  auto icon = [&](const char* name, bool playing, bool update) {
    IconStyle s = style;
    s.playing = playing;
    s.updateAvailable = update;
    return RenderIcon(name, 24, s);
  };
  const std::pair<const char*, std::function<Image()>> cases[] = {
      {"icon_play_24", [&] { return icon("play", false, false); }},
      {"icon_play_playing_24", [&] { return icon("play", true, false); }},
      {"icon_prev_24", [&] { return icon("prev", false, false); }},
      {"icon_next_24", [&] { return icon("next", false, false); }},
      {"icon_stop_24", [&] { return icon("stop", false, false); }},
      {"icon_sun_24", [&] { return icon("sun", false, false); }},
      {"icon_moon_24", [&] { return icon("moon", false, false); }},
      {"icon_update_24", [&] { return icon("update", false, true); }},
      {"rec_on_25", [] { return renderRec(25, true); }},
      {"rec_off_25", [] { return renderRec(25, false); }},
      {"knob_40", [] { return RenderKnob(40, kBorder, kAccent, 0.37, false); }},
      {"knob_dark_40",
       [] {
         return RenderKnob(40, {52, 58, 72, 255}, {96, 150, 255, 255}, 0.37, true);
       }},
      {"switch_on_31x17", [] { return RenderSwitch(31, 17, true, kBorder, kAccent); }},
      {"switch_off_31x17", [] { return RenderSwitch(31, 17, false, kBorder, kAccent); }},
  };
  for (const auto& [name, render] : cases) {
    std::ifstream f(dir / (std::string(name) + ".rgba"), std::ios::binary);
    ASSERT_TRUE(f) << "missing golden " << name;
    const std::vector<uint8_t> want((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const Image got = render();
    ASSERT_EQ(got.rgba.size(), want.size()) << name;
    int differing = 0, first = -1;
    for (size_t i = 0; i < want.size(); i += 4) {
      if (!std::equal(want.begin() + i, want.begin() + i + 4, got.rgba.begin() + i)) {
        if (first < 0) first = static_cast<int>(i / 4);
        ++differing;
      }
    }
    EXPECT_EQ(differing, 0) << name << ": first at (" << first % got.width << ", " << first / got.width
                            << ")";
  }
}

}  // namespace
}  // namespace zc
