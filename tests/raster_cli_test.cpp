// zorzalcast-cli's raster commands as a black box: output files and shapes,
// the PNG reader on every common kind of PNG, and hostile input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::TempDir;

using Outcome = test::CliOutcome;

// Every command in these tests goes through here; what they judge is the exit status and the text
// on stdout (`out`) and stderr (`err`).
Outcome rasterCli(const std::vector<std::string>& args) { return test::runCli(args); }

const std::filesystem::path kGolden =
    std::filesystem::path(ZC_SOURCE_DIR) / "ui" / "raster" / "testdata";

// Compares whole files, so a single changed byte in the renderer fails the case. A deliberate
// change in the drawing needs new files in kGolden.
TEST(RasterCli, RawOutputIsTheRenderersBytes) {
  TempDir tmp;
  const struct {
    std::vector<std::string> args;  // OUT is appended
    // Base name of the stored picture, without ".rgba"; it also labels failures.
    std::string golden;
    // The size the command must report. The 31 x 17 switch is the case that would show width and
    // height swapped.
    int w, h;
  } cases[] = {
      {{"icon", "update", "24", "--update"}, "icon_update_24", 24, 24},
      {{"icon", "play", "24", "--playing", "--plate", "1,2,3,4"}, "icon_play_playing_24", 24, 24},
      {{"rec", "25", "on"}, "rec_on_25", 25, 25},
      {{"knob", "40", "0.37", "--dark", "--track", "52,58,72,255", "--value", "96,150,255,255"},
       "knob_dark_40",
       40,
       40},
      {{"switch", "31", "17", "off"}, "switch_off_31x17", 31, 17},
  };
  for (const auto& c : cases) {
    // `c` is const, so the output path goes into a copy, right after the positional arguments:
    // index 3 for icon, rec and knob, 4 for switch, which has width, height and state. {"icon",
    // "update", "24", "--update"} becomes icon update 24 out.rgba --update.
    auto args = c.args;
    // Options may come before the output path too.
    args.insert(args.begin() + (args[0] == "switch" ? 4 : 3), tmp.file("out.rgba"));
    const Outcome o = rasterCli(args);
    ASSERT_EQ(o.status, 0) << c.golden << ": " << o.err;
    // The whole of stdout is compared: one JSON line and nothing around it.
    EXPECT_EQ(o.out, "{\"width\":" + std::to_string(c.w) + ",\"height\":" + std::to_string(c.h) + "}\n");
    EXPECT_EQ(test::readFile(tmp.file("out.rgba")), test::readFile((kGolden / (c.golden + ".rgba")).string()))
        << c.golden;
  }
}

// Draws the same knob as raw bytes and as PNG, then turns the PNG back into raw bytes with `scale`
// and compares the two.
TEST(RasterCli, PngOutputHasStraightAlpha) {
  TempDir tmp;
  ASSERT_EQ(rasterCli({"knob", "48", "0.6", tmp.file("k.rgba")}).status, 0);
  // The upper-case extension is deliberate: it must select PNG just as ".png" does, which the
  // signature check below confirms.
  ASSERT_EQ(rasterCli({"knob", "48", "0.6", tmp.file("k.PNG")}).status, 0);
  const auto raw = test::readFile(tmp.file("k.rgba"));
  const auto png = test::readFile(tmp.file("k.PNG"));
  // Guards the slice of bytes 1 to 3 below, which would run past the end of an empty file.
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  // Reading it back at its own size premultiplies again: within one step of
  // the original (the straight form is rounded, premultiplying truncates).
  // Written premultiplied, the anti-aliased rims would come back far darker.
  ASSERT_EQ(rasterCli({"scale", tmp.file("k.PNG"), "48", tmp.file("back.rgba")}).status, 0);
  const auto back = test::readFile(tmp.file("back.rgba"));
  // The loop indexes `back` by the length of `raw`, so a size mismatch has to stop the test here.
  ASSERT_EQ(back.size(), raw.size());
  int partly = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    // The bytes are promoted to int before subtracting, so 10 - 11 is -1 and not 255. How one step
    // gets lost: at alpha 100 a premultiplied 33 is stored as 84 (84.15 rounded), and 84 * 100 /
    // 255 = 32.94 truncates to 32.
    EXPECT_LE(std::abs(raw[i] - back[i]), 1) << "byte " << i;
    // Every fourth byte is alpha. Only values strictly between 0 and 255 count, since at 255 the
    // straight and premultiplied forms are equal and at 0 no colour remains.
    if (i % 4 == 3 && raw[i] > 0 && raw[i] < 255) ++partly;
  }
  EXPECT_GT(partly, 20);  // the comparison did cover translucent edges
}

// Every kind of PNG a picture may come in, made by ImageMagick from a 4 x 4
// pattern of 2 x 2 quadrants and read back at its own size. Each file is made
// straight from the pattern: ImageMagick garbles a 1-bit file it re-reads
// into 16 bits.
TEST(RasterCli, ReadsPaletteGreyDeepAndInterlacedPngs) {
  // Without ImageMagick the test passes having checked nothing.
  if (!test::haveTool("convert")) return;
  TempDir tmp;
  // +append joins side by side and -append stacks, giving red and lime over blue and white. The
  // parentheses are escaped because the text goes through a shell.
  const std::string colour =
      "-size 2x2 xc:red xc:lime +append \\( -size 2x2 xc:blue xc:white +append \\) -append";
  const std::string grey =
      "-size 2x2 xc:black xc:white +append \\( -size 2x2 xc:white xc:black +append \\) -append";
  // Expected pixels as R,G,B,A in the order top left, top right, bottom left, bottom right.
  const std::string quadrants = "255,0,0,255 0,255,0,255 0,0,255,255 255,255,255,255";
  const std::string checks = "0,0,0,255 255,255,255,255 255,255,255,255 0,0,0,255";
  // The last case makes the top-left quadrant transparent. Its red comes back as 0,0,0,0 because
  // the raw output is premultiplied.
  const struct {
    std::string pattern, options, format, want;
  } cases[] = {
      {colour, "", "PNG8", quadrants},                                             // palette
      {colour, "", "PNG24", quadrants},                                            // RGB, no alpha
      {colour, "", "PNG48", quadrants},                                            // 16-bit RGB
      {colour, "", "PNG64", quadrants},                                            // 16-bit RGBA
      {colour, "-interlace PNG", "PNG32", quadrants},                              // Adam7
      {grey, "-type Bilevel", "PNG", checks},                                      // 1-bit grey
      {grey, "-define png:bit-depth=16 -define png:color-type=0", "PNG", checks},  // 16-bit grey
      {grey, "-alpha set -define png:color-type=4", "PNG", checks},                // grey with alpha
      {colour, "-alpha set -channel A -fx 'i<2&&j<2?0:1'", "PNG8",
       "0,0,0,0 0,255,0,255 0,0,255,255 255,255,255,255"},  // palette transparency
  };
  int k = 0;
  for (const auto& c : cases) {
    const std::string in = tmp.file("in" + std::to_string(k++) + ".png");
    // Pattern and options go in unquoted so that the shell splits them into arguments; only the
    // output name is quoted. A prefix such as "PNG8:" selects the kind of PNG, whatever the
    // extension says.
    ASSERT_EQ(test::run("convert " + c.pattern + " " + c.options + " " + test::shellQuote(c.format + ":" + in)), 0)
        << c.format << " " << c.options;
    const Outcome o = rasterCli({"scale", in, "4", tmp.file("o.rgba")});
    ASSERT_EQ(o.status, 0) << c.options << ": " << o.err;
    const auto px = test::readFile(tmp.file("o.rgba"));
    // 4 x 4 pixels of 4 bytes; the indexing below relies on it.
    ASSERT_EQ(px.size(), 64u);
    std::string got;
    // Pixel numbers in a row-major picture 4 wide: 10 is row 2, column 2, the corner of the
    // bottom-right quadrant, and starts at byte 40.
    for (const int at : {0, 2, 8, 10}) {  // one pixel per quadrant
      const size_t i = 4 * at;
      got += (got.empty() ? "" : " ") + std::to_string(px[i]) + "," + std::to_string(px[i + 1]) + "," +
             std::to_string(px[i + 2]) + "," + std::to_string(px[i + 3]);
    }
    EXPECT_EQ(got, c.want) << c.format << " " << c.options;
  }
}

TEST(RasterCli, BadArgumentsAreRefusedInSpanish) {
  TempDir tmp;
  const std::string out = tmp.file("x.rgba");
  // Sizes sit just outside their limits: 0 and 1025 for icons, 0 and 4097 for scale. none.png is
  // never created, so those two cases also require the size to be checked before the input is
  // opened.
  const struct {
    std::vector<std::string> args;
    // A fragment to be found somewhere in stderr, not the whole message.
    std::string says;
  } cases[] = {
      {{"icon", "play", "0", out}, "Tamaño no válido: «0»"},
      {{"icon", "play", "-3", out}, "Tamaño no válido"},
      {{"icon", "play", "1025", out}, "de 1 a 1024"},
      {{"icon", "play", "24px", out}, "Tamaño no válido"},
      {{"icon", "play", "24", out, "--fg", "1,2,3"}, "Color no válido en --fg"},
      {{"icon", "play", "24", out, "--plate", "1,2,3,256"}, "Color no válido en --plate"},
      {{"icon", "play", "24", out, "--red", "a,b,c,d"}, "Color no válido en --red"},
      {{"icon", "play", "24", out, "--accent", "1,2,3,4,5"}, "Color no válido en --accent"},
      {{"icon", "play", "24", out, "--fg"}, "uso: zorzalcast-cli icon"},
      {{"icon", "play", "24", out, "--bogus"}, "uso: zorzalcast-cli icon"},
      {{"icon", "play", "24"}, "uso: zorzalcast-cli icon"},
      {{"rec", "24", "maybe", out}, "Estado no válido: «maybe»"},
      {{"knob", "72", "mitad", out}, "Fracción no válida"},
      {{"knob", "72", "nan", out}, "Fracción no válida"},
      {{"knob", "72", "0.5", out, "--value", ""}, "Color no válido en --value"},
      {{"switch", "0", "20", "on", out}, "Ancho no válido"},
      {{"switch", "40", "99999999999", "on", out}, "Alto no válido"},
      {{"scale", tmp.file("none.png"), "0", out}, "Tamaño no válido"},
      {{"scale", tmp.file("none.png"), "4097", out}, "de 1 a 4096"},
      {{"icon", "play", "24", tmp.file("no/such/dir/x.rgba")}, "No se pudo crear"},
      {{"icon", "play", "24", tmp.file("no/such/dir/x.png")}, "No se pudo escribir"},
  };
  for (const auto& c : cases) {
    const Outcome o = rasterCli(c.args);
    EXPECT_EQ(o.status, 1) << c.says;
    // Stdout is where a successful run prints its JSON, so a refusal must leave it empty.
    EXPECT_TRUE(o.out.empty()) << c.says << ": " << o.out;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
}

// Whatever the input file holds, the answer is one Spanish sentence and
// status 1: no crash, no sanitizer report, no endless read.
TEST(RasterCli, GarbageInputNeverCrashes) {
  TempDir tmp;
  ASSERT_EQ(rasterCli({"icon", "moon", "64", tmp.file("good.png")}).status, 0);
  const auto good = test::readFile(tmp.file("good.png"));
  // Keeps the slices at 8 and 20 bytes below inside the file.
  ASSERT_GT(good.size(), 100u);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  files.push_back({"empty", {}});
  files.push_back({"text", {'h', 'o', 'l', 'a', '\n'}});
  files.push_back({"signature only", {good.begin(), good.begin() + 8}});
  // Signature (8), chunk length (4), "IHDR" (4) and the width (4): the header breaks off before
  // the height.
  files.push_back({"truncated header", {good.begin(), good.begin() + 20}});
  files.push_back({"truncated data", {good.begin(), good.begin() + static_cast<long>(good.size() / 2)}});
  auto flipped = good;
  flipped[good.size() / 2] ^= 0x5A;  // inside the image data: a CRC or inflate error
  files.push_back({"flipped", flipped});
  // A header that claims 100 000 x 100 000 pixels with a valid CRC.
  const std::vector<uint8_t> huge = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,
                                     13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xA0, 0,    1,
                                     0x86, 0xA0, 8,   6,   0,    0,    0,    0xA8, 0x52, 0x0B, 0xC8};
  // 0x000186A0 is 100 000. At 4 bytes a pixel, memory reserved on the header's word would come to
  // 40 GB, though the file is only 33 bytes long.
  files.push_back({"huge", huge});
  // A real signature in front, so that the noise gets past the first check and reaches the chunk
  // parsing.
  std::vector<uint8_t> noise(good.begin(), good.begin() + 8);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition.
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after very few steps.
    noise.push_back(static_cast<uint8_t>(seed >> 16));
  }
  files.push_back({"noise", noise});

  for (const auto& [name, bytes] : files) {
    const std::string in = tmp.file("in.png");
    test::writeFile(in, bytes);
    const Outcome o = rasterCli({"scale", in, "16", tmp.file("o.png")});
    EXPECT_EQ(o.status, 1) << name;
    EXPECT_TRUE(o.out.empty()) << name;
    const bool spanish = o.err.find("no es una imagen PNG") != std::string::npos ||
                         o.err.find("está dañada") != std::string::npos ||
                         o.err.find("demasiado grande") != std::string::npos;
    EXPECT_TRUE(spanish) << name << ": " << o.err;
    // AddressSanitizer also exits with 1 by default, so the status check alone could take its
    // report for a refusal.
    EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << name << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << name << ": " << o.err;
  }
  EXPECT_NE(rasterCli({"scale", tmp.file("missing.png"), "16", tmp.file("o.png")}).err.find("No se pudo abrir"),
            std::string::npos);
  // A directory must be refused like a missing file; on Linux, opening one for reading can succeed
  // and only the read fails.
  EXPECT_NE(rasterCli({"scale", tmp.path().string(), "16", tmp.file("o.png")}).err.find("No se pudo abrir"),
            std::string::npos);
  // /dev/zero has no end, so the reader must give up on the first bytes instead of loading the
  // whole input first.
  EXPECT_NE(rasterCli({"scale", "/dev/zero", "16", tmp.file("o.png")}).err.find("no es una imagen PNG"),
            std::string::npos);
}

}  // namespace
}  // namespace zc
