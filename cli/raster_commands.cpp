// Subcommands over the icon rasteriser: icon, rec, knob, switch, scale.
// Each writes its image to OUT, as a PNG with straight alpha when OUT ends in
// ".png", otherwise as the renderer's own premultiplied RGBA bytes row by row
// (what the window turns into bitmaps), and prints {"width": W, "height": H}.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "cli/commands.h"
#include "cli/file.h"
#include "cli/png.h"
#include "ui/raster/icons.h"
#include "ui/raster/logo.h"
#include "ui/raster/raster.h"
#include "ui/raster/scale.h"

namespace zc::cli {

namespace {

// Renderers keep 64 bytes of samples per output pixel: 1024 x 1024 is 64 MiB,
// far above any control on any screen.
constexpr int kMaxRenderSide = 1024;
// Scaled pictures keep 4 bytes per pixel: 4096 x 4096 is 64 MiB.
constexpr int kMaxScaleSide = 4096;

// The day theme's colours, the defaults of the options.
constexpr Colour kText{28, 33, 43, 255};
constexpr Colour kEdit{241, 243, 247, 255};
// Default for a knob's track and for a switch that is off.
constexpr Colour kBorder{200, 206, 216, 255};
// Default for an icon's accent, a knob's value and a switch that is on.
constexpr Colour kAccent{37, 99, 235, 255};
constexpr Colour kLiveRed{220, 38, 38, 255};

// The arguments of one subcommand, sorted by kind. Option names keep their leading dashes as keys,
// so lookups must spell them "--name"; positionals keep their order, which is how the commands
// tell SIZE from OUT.
struct Parsed {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // --name VALUE
  std::set<std::string> flags;                // --name
};

// Options may come anywhere after the subcommand. Returns nothing on an
// unknown option or a value option without its value.
std::optional<Parsed> parseArgs(const Args& args, const std::set<std::string>& valueOptions,
                                const std::set<std::string>& flagOptions) {
  Parsed p;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only a double dash marks an option. "-5" stays positional, so it is reported as an invalid
    // size and not as a usage error.
    if (a.rfind("--", 0) != 0) {
      p.positional.push_back(a);
    } else if (valueOptions.count(a)) {
      if (i + 1 >= args.size()) return std::nullopt;
      // The next argument is taken as it stands, even if it begins with dashes. When an option is
      // repeated, the last value wins.
      p.values[a] = args[++i];
    } else if (flagOptions.count(a)) {
      p.flags.insert(a);
    } else {
      return std::nullopt;
    }
  }
  return p;
}

// Accepts a plain decimal integer from lo to hi, both included, and nothing around it. from_chars
// skips no spaces, takes no plus sign and ignores the locale; empty or overflowing text sets ec,
// and "12px" stops with ptr before the end, so each of them yields nothing.
std::optional<int> parseInt(const std::string& text, int lo, int hi) {
  int v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || v < lo || v > hi) return std::nullopt;
  return v;
}

// The text always names 1 as the lowest value, so it fits only numbers parsed with a lower bound
// of 1.
std::string sizeError(const std::string& what, const std::string& text, int max) {
  return what + " no válido: «" + text + "» (se espera un número entero de 1 a " + std::to_string(max) + ")";
}

// Exactly four numbers, R,G,B,A. In "28,33,43,255" the commas at 2, 5 and 8 end the first three
// channels, and the fourth takes the rest of the text. A missing channel leaves no comma to find,
// and a fifth makes the last piece something like "255,1", which parseInt refuses.
std::optional<Colour> parseColour(const std::string& text) {
  int channel[4];
  size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    const size_t comma = k < 3 ? text.find(',', pos) : text.size();
    if (comma == std::string::npos) return std::nullopt;
    const auto v = parseInt(text.substr(pos, comma - pos), 0, 255);
    if (!v) return std::nullopt;
    channel[k] = *v;
    pos = comma + 1;
  }
  // The casts lose nothing: parseInt has already held each channel to 0..255.
  return Colour{static_cast<uint8_t>(channel[0]), static_cast<uint8_t>(channel[1]),
                static_cast<uint8_t>(channel[2]), static_cast<uint8_t>(channel[3])};
}

// Reads the colour option `name` into `colour` (which holds the default).
// Returns the error text, or an empty one.
std::string colourOption(const Parsed& p, const std::string& name, Colour& colour) {
  // An absent option is not an error and leaves the default in place. `colour` is assigned only
  // once the whole text has parsed, so a failure doesn't change it either.
  const auto it = p.values.find(name);
  if (it == p.values.end()) return "";
  const auto c = parseColour(it->second);
  if (!c)
    return "Color no válido en " + name + ": «" + it->second + "» (se espera R,G,B,A con valores de 0 a 255)";
  colour = *c;
  return "";
}

std::optional<bool> parseState(const std::string& text) {
  if (text == "on") return true;
  if (text == "off") return false;
  return std::nullopt;
}

std::string stateError(const std::string& text) {
  return "Estado no válido: «" + text + "» (se espera on u off)";
}

// Ignores case, so "COVER.PNG" counts as well.
bool endsWithPng(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // tolower is undefined for negative values, which a plain char can hold in a UTF-8 path, hence
  // the unsigned char.
  for (char& ch : tail) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return tail == ".png";
}

// Writes the image and prints its size; the common end of every subcommand.
int emit(const Image& image, const std::string& out) {
  if (endsWithPng(out)) {
    const auto written = writePng(out, image);
    if (!written) return fail(written.error().text);
  } else {
    File f(std::fopen(out.c_str(), "wb"));
    if (!f) return fail("No se pudo crear " + out);
    // The order matters. After a short write the || skips the fclose, and File still owns the
    // handle and closes it on return; after a full write release() hands it to fclose, whose
    // failure also means that data was lost.
    if (std::fwrite(image.rgba.data(), 1, image.rgba.size(), f.get()) != image.rgba.size() ||
        std::fclose(f.release()) != 0) {
      return fail("No se pudo escribir " + out);
    }
  }
  // Printed only once the file is completely written, so a failed command reports no size.
  printJson({{"width", image.width}, {"height", image.height}});
  return 0;
}

int icon(const Command& self, const Args& args) {
  // Positionals are NAME, SIZE and OUT; options may stand between them.
  const auto p =
      parseArgs(args, {"--plate", "--fg", "--accent", "--red"}, {"--playing", "--recording", "--update"});
  if (!p || p->positional.size() != 3) return usageError(self);
  const std::string& name = p->positional[0];
  const auto size = parseInt(p->positional[1], 1, kMaxRenderSide);
  if (!size) return fail(sizeError("Tamaño", p->positional[1], kMaxRenderSide));
  IconStyle style;
  style.plate = kEdit;
  style.foreground = kText;
  style.accent = kAccent;
  style.red = kLiveRed;
  // Each pair points into `style`, which already holds the defaults, so an option given overwrites
  // its field directly and the others stay. The first invalid colour ends the command before
  // anything is drawn or OUT is created.
  for (const auto& [option, colour] :
       {std::pair{"--plate", &style.plate}, std::pair{"--fg", &style.foreground},
        std::pair{"--accent", &style.accent}, std::pair{"--red", &style.red}}) {
    if (auto e = colourOption(*p, option, *colour); !e.empty()) return fail(e);
  }
  style.playing = p->flags.count("--playing") > 0;
  style.recording = p->flags.count("--recording") > 0;
  style.updateAvailable = p->flags.count("--update") > 0;
  return emit(RenderIcon(name, *size, style), p->positional[2]);
}

int rec(const Command& self, const Args& args) {
  // With no options to parse, the arguments are used by position: SIZE, state, OUT.
  if (args.size() != 3) return usageError(self);
  const auto size = parseInt(args[0], 1, kMaxRenderSide);
  if (!size) return fail(sizeError("Tamaño", args[0], kMaxRenderSide));
  const auto on = parseState(args[1]);
  if (!on) return fail(stateError(args[1]));
  return emit(renderRec(*size, *on), args[2]);
}

int logo(const Command& self, const Args& args) {
  if (args.size() != 2) return usageError(self);
  const auto size = parseInt(args[0], 1, kMaxRenderSide);
  if (!size) return fail(sizeError("Tamaño", args[0], kMaxRenderSide));
  return emit(RenderLogo(*size), args[1]);
}

int knob(const Command& self, const Args& args) {
  const auto p = parseArgs(args, {"--track", "--value"}, {"--dark"});
  if (!p || p->positional.size() != 3) return usageError(self);
  const auto size = parseInt(p->positional[0], 1, kMaxRenderSide);
  if (!size) return fail(sizeError("Tamaño", p->positional[0], kMaxRenderSide));
  const std::string& text = p->positional[1];
  double fraction = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), fraction);
  // from_chars also accepts "inf" and "nan", so finiteness needs its own test. It reads a decimal
  // point in any locale: "0,5" stops at the comma and is refused.
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(fraction)) {
    return fail("Fracción no válida: «" + text + "» (se espera un número de 0 a 1, por ejemplo 0.5)");
  }
  Colour track = kBorder, value = kAccent;
  if (auto e = colourOption(*p, "--track", track); !e.empty()) return fail(e);
  if (auto e = colourOption(*p, "--value", value); !e.empty()) return fail(e);
  return emit(RenderKnob(*size, track, value, fraction, p->flags.count("--dark") > 0), p->positional[2]);
}

int toggleSwitch(const Command& self, const Args& args) {
  // "--off" and "--on" take the colours of the two states; the bare word on or off, third among
  // the positionals, chooses which state is drawn.
  const auto p = parseArgs(args, {"--off", "--on"}, {});
  if (!p || p->positional.size() != 4) return usageError(self);
  const auto width = parseInt(p->positional[0], 1, kMaxRenderSide);
  if (!width) return fail(sizeError("Ancho", p->positional[0], kMaxRenderSide));
  const auto height = parseInt(p->positional[1], 1, kMaxRenderSide);
  if (!height) return fail(sizeError("Alto", p->positional[1], kMaxRenderSide));
  const auto on = parseState(p->positional[2]);
  if (!on) return fail(stateError(p->positional[2]));
  Colour offColour = kBorder, onColour = kAccent;
  if (auto e = colourOption(*p, "--off", offColour); !e.empty()) return fail(e);
  if (auto e = colourOption(*p, "--on", onColour); !e.empty()) return fail(e);
  return emit(RenderSwitch(*width, *height, *on, offColour, onColour), p->positional[3]);
}

int scale(const Command& self, const Args& args) {
  if (args.size() != 3) return usageError(self);
  // N is checked before the picture is read, so a bad size costs no decoding. Its limit is higher
  // than that of the drawn images, kMaxScaleSide instead of kMaxRenderSide.
  const auto n = parseInt(args[1], 1, kMaxScaleSide);
  if (!n) return fail(sizeError("Tamaño", args[1], kMaxScaleSide));
  const auto picture = readPng(args[0]);
  if (!picture) return fail(picture.error().text);
  return emit(ScaleSquare(picture.value(), *n), args[2]);
}

}  // namespace

// Each entry holds the name, the argument synopsis, the description and the handler. The handlers
// are local to this file, so this table is the only way to reach them; a new subcommand needs its
// entry here.
std::vector<Command> rasterCommands() {
  return {
      {"icon",
       "NAME SIZE OUT [--plate R,G,B,A] [--fg R,G,B,A] [--accent R,G,B,A] [--red R,G,B,A] "
       "[--playing] [--recording] [--update]",
       "Dibuja un icono redondo (play, prev, stop, next, rec, sun, moon, update) en OUT (.png o RGBA "
       "premultiplicado).",
       icon},
      {"logo", "SIZE OUT", "Dibuja el icono del programa (la antena con sus ondas).", logo},
      {"rec", "SIZE on|off OUT", "Dibuja el botón de grabar, encendido o apagado.", rec},
      {"knob", "SIZE FRACTION OUT [--track R,G,B,A] [--value R,G,B,A] [--dark]",
       "Dibuja la esfera de una perilla con el valor FRACTION (0 a 1).", knob},
      {"switch", "WIDTH HEIGHT on|off OUT [--off R,G,B,A] [--on R,G,B,A]",
       "Dibuja un interruptor de cápsula.", toggleSwitch},
      {"scale", "IN.png N OUT", "Reduce o amplía el cuadrado central de una imagen PNG a N × N.", scale},
  };
}

}  // namespace zc::cli
