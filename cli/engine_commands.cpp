// Subcommands over the engine offline: render.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "settings/config.h"
#include "cli/commands.h"
#include "cli/file.h"
#include "cli/stage_options.h"
#include "common/denormals.h"
#include "common/sample.h"
#include "engine/engine.h"
#include "station/station.h"
#include "media/source.h"

namespace zc::cli {

namespace {

// Raw s16le, whatever the host's byte order.
bool writeS16(std::FILE* f, std::span<const int16_t> samples, std::vector<unsigned char>& bytes) {
  bytes.resize(2 * samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<unsigned char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

// The volumes and switches of the settings file, by key, set as they would
// be stored; the engine then gets them exactly as at start-up. A key inside
// a record is written with a dot (Level.On), as the file nests it.
bool setConfigKey(Config& cfg, const std::string& key, const std::string& value, std::string& error) {
  struct IntKey {
    const char* name;
    int& (*field)(Config&);
    long lo, hi;
  };
  static const IntKey ints[] = {
      {"MusicVol", [](Config& c) -> int& { return c.MusicVol; }, 0, 1000},
      {"MicVol", [](Config& c) -> int& { return c.MicVol; }, 0, 1000},
      {"Master", [](Config& c) -> int& { return c.Master; }, 0, 1000},
      {"SpeakerVol", [](Config& c) -> int& { return c.SpeakerVol; }, 0, 1000},
      {"DuckLevel", [](Config& c) -> int& { return c.DuckLevel; }, 0, 1000},
      {"MonitorVol", [](Config& c) -> int& { return c.MonitorVol; }, 0, 1000},
      {"Crossfade", [](Config& c) -> int& { return c.Crossfade; }, 0, kCrossfadeMaxSeconds},
      {"Level.Target", [](Config& c) -> int& { return c.Level.Target; }, LevelSettings::kTargetMin,
       LevelSettings::kTargetMax},
  };
  static const std::pair<const char*, bool& (*)(Config&)> bools[] = {
      {"Duck", [](Config& c) -> bool& { return c.Duck; }},
      {"MonitorMic", [](Config& c) -> bool& { return c.MonitorMic; }},
      {"MuteOut", [](Config& c) -> bool& { return c.MuteOut; }},
      {"Repeat", [](Config& c) -> bool& { return c.Repeat; }},
      {"SkipSilence", [](Config& c) -> bool& { return c.SkipSilence; }},
      {"Level.On", [](Config& c) -> bool& { return c.Level.On; }},
  };
  for (const IntKey& k : ints) {
    if (key != k.name) continue;
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v < k.lo || v > k.hi) {
      error = "--set: valor no válido para " + key + ": " + value;
      return false;
    }
    k.field(cfg) = static_cast<int>(v);
    return true;
  }
  for (const auto& [name, field] : bools) {
    if (key != name) continue;
    if (value != "true" && value != "false") {
      error = "--set: " + key + " admite true o false, no " + value;
      return false;
    }
    field(cfg) = value == "true";
    return true;
  }
  error = "--set: clave desconocida: " + key;
  return false;
}

struct TalkSpan {
  double from;
  double to;
};

struct RenderOptions {
  std::string program;
  std::string speakers;
  double seconds = -1;  // below 0: until the end of the list
  Config cfg;           // only its volumes and switches are used
  std::string mic;
  std::vector<TalkSpan> talk;
  bool fixed = false;
  bool pc = false;
  std::optional<ProcSettings> proc;  // --proc NAME | --proc-json FILE
  std::optional<MicFXSettings> micFX;  // --mic-fx NAME | --mic-fx-json FILE
  std::vector<std::string> files;
};

// Parses the arguments; returns -1 when they are fine, else the exit status.
int parseRender(const Command& self, const Args& a, RenderOptions& o) {
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& arg = a[i];
    const bool hasValue = i + 1 < a.size();
    if (arg == "--program" || arg == "--speakers" || arg == "--seconds" || arg == "--set" || arg == "--mic" ||
        arg == "--talk" || arg == "--proc" || arg == "--proc-json" || arg == "--mic-fx" || arg == "--mic-fx-json") {
      if (!hasValue) return usageError(self);
      const std::string& v = a[++i];
      if (arg == "--proc" || arg == "--proc-json") {
        auto r = arg == "--proc" ? procPresetSettings(v) : procJsonSettings(v);
        if (!r) return fail(r.error().text);
        o.proc = r.value();
      } else if (arg == "--mic-fx" || arg == "--mic-fx-json") {
        auto r = arg == "--mic-fx" ? micPresetSettings(v) : micJsonSettings(v);
        if (!r) return fail(r.error().text);
        o.micFX = r.value();
      } else if (arg == "--program") {
        o.program = v;
      } else if (arg == "--speakers") {
        o.speakers = v;
      } else if (arg == "--seconds") {
        if (!parseSeconds(v, o.seconds)) return fail("--seconds: número de segundos no válido: " + v);
      } else if (arg == "--set") {
        const size_t eq = v.find('=');
        std::string error;
        if (eq == std::string::npos) return fail("--set espera CLAVE=VALOR, no " + v);
        if (!setConfigKey(o.cfg, v.substr(0, eq), v.substr(eq + 1), error)) return fail(error);
      } else if (arg == "--mic") {
        o.mic = v;
      } else {
        const size_t dash = v.find('-', 1);
        TalkSpan s{};
        if (dash == std::string::npos || !parseSeconds(v.substr(0, dash), s.from) ||
            !parseSeconds(v.substr(dash + 1), s.to) || s.to < s.from) {
          return fail("--talk espera DESDE-HASTA en segundos, no " + v);
        }
        o.talk.push_back(s);
      }
    } else if (arg == "--fixed") {
      o.fixed = true;
    } else if (arg == "--pc") {
      o.pc = true;
    } else if (arg.rfind("--", 0) == 0) {
      return usageError(self);
    } else {
      o.files.push_back(arg);
    }
  }
  if (o.seconds < 0 && o.files.empty()) return usageError(self);
  if (o.seconds < 0 && o.cfg.Repeat) return fail("Con Repeat=true hace falta --seconds.");
  return -1;
}

int render(const Command& self, const Args& a) {
  RenderOptions o;
  if (const int status = parseRender(self, a, o); status >= 0) return status;

  File program;
  File speakers;
  if (!o.program.empty() && !(program = File(std::fopen(o.program.c_str(), "wb")))) {
    return fail("No se pudo crear " + o.program);
  }
  if (!o.speakers.empty() && !(speakers = File(std::fopen(o.speakers.c_str(), "wb")))) {
    return fail("No se pudo crear " + o.speakers);
  }
  std::unique_ptr<Source> mic;
  if (!o.mic.empty()) {
    auto opened = OpenSource(o.mic);
    if (!opened) return fail("No se pudo abrir \"" + o.mic + "\": " + opened.error().text);
    mic = std::move(opened).value();
  }

  // This thread renders: the processing chains must not meet denormals.
  disableDenormals();

  std::mutex mu;  // the callbacks come from the engine's threads
  std::vector<std::string> log;
  std::vector<std::string> tracks;
  bool ended = false;
  std::vector<int16_t> programBlock(kBlockSamples);
  // The station as the window builds it; without --proc or --mic-fx the
  // stages get their defaults, which are switched off and pass the sound
  // through untouched. Its streamer and recorder stay idle.
  Config cfg = o.cfg;
  cfg.Proc = o.proc;
  cfg.MicFX = o.micFX;
  auto st = NewStation(cfg, [&](const std::string& line) {
    std::lock_guard lk(mu);
    log.push_back(line);
  });
  st->session->OnEnded = [&] {
    std::lock_guard lk(mu);
    ended = true;
  };
  st->onTrackUI = [&](const Item& it) {
    std::lock_guard lk(mu);
    tracks.push_back(it.Title);
  };
  st->programTap = [&](std::span<const int16_t> b) { std::copy(b.begin(), b.end(), programBlock.begin()); };
  Engine* engine = st->engine.get();
  engine->Set([&](Engine& e) {
    e.MicFixed = o.fixed;
    e.PCAsMic = o.pc;
    e.Speakers = !o.speakers.empty();  // the speaker mix only when it is written
    e.OnAir = true;                     // the programme goes to a file: its dead air counts
  });

  // Faster than real time: a read waits for the disk rather than sound as
  // silence. The fallback was opened before: again, so paced.
  engine->FilePacing = Pacing::Offline;
  if (!cfg.Silence.Fallback.empty()) engine->SetFallback(cfg.Silence.Fallback);
  engine->AddAt(o.files, -1);
  engine->WaitIdle();  // the probe's titles, before any track starts
  // Every file measured before the first plays: levelled and trimmed the
  // same on every run, however fast this machine measures.
  if (cfg.Level.On || cfg.SkipSilence) st->loudness->WaitIdle(std::chrono::hours(24));
  engine->Play(0);

  const int64_t maxBlocks = blocksFor(o.seconds);
  std::vector<int16_t> block(kBlockSamples);
  std::vector<int16_t> piece(kBlockSamples);
  std::vector<unsigned char> bytes;
  int64_t blocks = 0;
  for (;; ++blocks) {
    // Opens and advances run on the engine's threads; waiting for them makes
    // the output independent of this machine's speed.
    engine->WaitIdle();
    {
      std::lock_guard lk(mu);
      if (ended) break;
    }
    if (maxBlocks >= 0 ? blocks >= maxBlocks : !engine->Status().Playing) break;

    if (mic) {
      const size_t n = mic->Read(piece);
      if (n > 0) engine->PushMic(std::span<const int16_t>(piece.data(), n));
    }
    const double t = static_cast<double>(blocks) * kBlockFrames / kSampleRate;
    bool talking = false;
    for (const auto& s : o.talk) talking = talking || (t >= s.from && t < s.to);
    engine->Set([talking](Engine& e) { e.MicTalk = talking; });

    engine->Render(block);
    if (program && !writeS16(program.get(), programBlock, bytes)) return fail("No se pudo escribir " + o.program);
    if (speakers && !writeS16(speakers.get(), block, bytes)) return fail("No se pudo escribir " + o.speakers);
  }
  st.reset();
  if (program && std::fclose(program.release()) != 0) return fail("No se pudo escribir " + o.program);
  if (speakers && std::fclose(speakers.release()) != 0) return fail("No se pudo escribir " + o.speakers);

  printJson({{"blocks", blocks}, {"log", log}, {"tracks", tracks}});
  return 0;
}

}  // namespace

std::vector<Command> engineCommands() {
  return {
      {"render",
       "[--seconds S] [--program OUT] [--speakers OUT] [--set CLAVE=VALOR]... [--mic FILE] "
       "[--talk DESDE-HASTA]... [--fixed] [--pc] [--proc NOMBRE | --proc-json FILE] "
       "[--mic-fx NOMBRE | --mic-fx-json FILE] FILE...",
       "Reproduce la lista sin dispositivo y escribe el programa y los parlantes (s16le estéreo 44 100 Hz).",
       render},
  };
}

}  // namespace zc::cli
