// Subcommands over the processing stages: process, eq-response, presets.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/config_json.h"
#include "cli/commands.h"
#include "cli/stage_options.h"
#include "common/sample.h"
#include "dsp/eq.h"
#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "dsp/processor.h"
#include "engine/engine.h"
#include "media/source.h"

namespace zc::cli {

namespace {

using Json = nlohmann::ordered_json;

// A settings record as the settings file writes it (same keys, same order).
template <class Settings>
Json settingsJson(std::optional<Settings> Config::*record, const Settings& s, const char* key) {
  Config c;
  c.*record = s;
  const auto text = encodeConfig(c);
  return text.ok() ? Json::parse(text.value())[key] : Json();
}

// Writes a 16-bit stereo 44 100 Hz WAV; the sizes are filled in at the end.
class WavWriter {
 public:
  bool open(const std::string& path) {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return false;
    const unsigned char header[44] = {};
    return std::fwrite(header, 1, sizeof header, f_) == sizeof header;
  }
  bool write(const int16_t* s, size_t n) {
    bytes_.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
      const auto v = static_cast<uint16_t>(s[i]);
      bytes_[2 * i] = static_cast<unsigned char>(v & 0xFF);
      bytes_[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
    data_ += 2 * n;
    return std::fwrite(bytes_.data(), 1, bytes_.size(), f_) == bytes_.size();
  }
  bool finish() {
    std::vector<unsigned char> h;
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
      h.push_back(static_cast<unsigned char>(v));
      h.push_back(static_cast<unsigned char>(v >> 8));
    };
    const auto data = static_cast<uint32_t>(data_);
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(kSampleRate);
    u32(kSampleRate * 4);
    u16(4);
    u16(16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    u32(data);
    bool ok = std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), f_) == h.size();
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    return ok;
  }
  ~WavWriter() {
    if (f_) std::fclose(f_);
  }

 private:
  std::FILE* f_ = nullptr;
  uint64_t data_ = 0;
  std::vector<unsigned char> bytes_;
};

int process(const Command& self, const Args& a) {
  if (a.size() < 2) return usageError(self);
  std::optional<ProcSettings> proc;
  std::optional<MicFXSettings> mic;
  for (size_t i = 2; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return usageError(self);
    const std::string& opt = a[i];
    const std::string& val = a[i + 1];
    if ((opt == "--proc" || opt == "--proc-json") && proc) return usageError(self);
    if ((opt == "--mic" || opt == "--mic-json") && mic) return usageError(self);
    if (opt == "--proc" || opt == "--proc-json") {
      auto r = opt == "--proc" ? procPresetSettings(val) : procJsonSettings(val);
      if (!r) return fail(r.error().text);
      proc = r.value();
    } else if (opt == "--mic" || opt == "--mic-json") {
      auto r = opt == "--mic" ? micPresetSettings(val) : micJsonSettings(val);
      if (!r) return fail(r.error().text);
      mic = r.value();
    } else {
      return usageError(self);
    }
  }

  auto opened = OpenSource(a[0]);
  if (!opened) return fail(opened.error().text);
  Source& src = *opened.value();
  WavWriter out;
  if (!out.open(a[1])) return fail("No se pudo crear " + a[1]);

  std::unique_ptr<Processor> processor = proc ? NewProcessor(*proc) : nullptr;
  std::unique_ptr<MicFX> micfx = mic ? NewMicFX(*mic) : nullptr;
  std::vector<int16_t> block(kBlockSamples);
  std::vector<float> progF(kBlockSamples);
  int64_t frames = 0;
  for (;;) {
    const size_t n = src.Read(block);
    if (n == 0) break;
    // Like the mixer: a short read is completed with silence and the whole
    // block goes through the stages; only what was read is written.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(n), block.end(), int16_t{0});
    if (micfx) micfx->Process(block);
    for (size_t i = 0; i < block.size(); ++i) progF[i] = static_cast<float>(block[i]);
    if (processor) processor->Process(progF);
    for (size_t i = 0; i < block.size(); ++i) block[i] = clamp16(softClip(progF[i]));
    if (!out.write(block.data(), n)) return fail("No se pudo escribir " + a[1]);
    frames += static_cast<int64_t>(n / 2);
  }
  if (!out.finish()) return fail("No se pudo escribir " + a[1]);

  Json meters = Json::object();
  if (processor) {
    const ProcMeters m = processor->Meters();
    meters["proc"] = {{"gr", m.GR}, {"agc", m.AGC}};
  }
  if (micfx) {
    const MicMeters m = micfx->Meters();
    meters["mic"] = {{"in", m.In}, {"gr", m.GR}, {"out", m.Out}};
  }
  printJson({{"frames", frames}, {"meters", meters}});
  return 0;
}

// A comma-separated list of finite numbers; nullopt on anything else.
std::optional<std::vector<double>> numberList(const std::string& text) {
  std::vector<double> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t end = std::min(text.find(',', pos), text.size());
    double v = 0;
    const char* first = text.data() + pos;
    const char* last = text.data() + end;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (first == last || ec != std::errc() || ptr != last || !std::isfinite(v)) return std::nullopt;
    out.push_back(v);
    pos = end + 1;
  }
  return out;
}

int eqResponse(const Command& self, const Args& a) {
  int bands = 0;
  std::optional<std::vector<double>> gains, freqs;
  double eqGain = 0;
  if (a.size() % 2 != 0) return usageError(self);
  for (size_t i = 0; i < a.size(); i += 2) {
    const std::string& opt = a[i];
    const std::string& val = a[i + 1];
    if (opt == "--bands") {
      if (val != "15" && val != "31") return fail("--bands debe ser 15 o 31");
      bands = std::stoi(val);
    } else if (opt == "--gains") {
      gains = numberList(val);
      if (!gains) return fail("--gains: se esperaban números separados por comas");
    } else if (opt == "--freqs") {
      freqs = numberList(val);
      if (!freqs) return fail("--freqs: se esperaban números separados por comas");
    } else if (opt == "--eqgain") {
      const auto v = numberList(val);
      if (!v || v->size() != 1) return fail("--eqgain: se esperaba un número");
      eqGain = (*v)[0];
    } else {
      return usageError(self);
    }
  }
  if (bands == 0 || !gains) return usageError(self);
  if (gains->size() > static_cast<size_t>(bands)) {
    return fail("--gains: hay " + std::to_string(gains->size()) + " valores para " + std::to_string(bands) +
                " bandas");
  }

  ProcSettings s;
  s.Enabled = true;
  s.EQOn = true;
  s.Bands = bands;
  s.EQGain = eqGain;
  // Missing bands read as 0, as in the settings file.
  const BandView view = EQBands(s);
  std::copy(gains->begin(), gains->end(), view.gains.begin());
  auto p = NewProcessor(s);
  const std::vector<double> at = freqs ? *freqs : std::vector<double>(view.freqs.begin(), view.freqs.end());
  printJson({{"response", p->Response(at)}, {"section_gains", p->SectionGains()}});
  return 0;
}

int presets(const Command& self, const Args& a) {
  if (!a.empty()) return usageError(self);
  Json curves = Json::array(), styles = Json::array(), procs = Json::array(), mics = Json::array();
  for (const eqCurve& c : eqCurves()) {
    Json pts = Json::array();
    for (const auto& [f, g] : c.Pts) pts.push_back({f, g});
    curves.push_back({{"name", c.Name}, {"points", pts}});
  }
  for (const compStyle& st : compStyles()) {
    styles.push_back({{"name", st.Name},
                      {"Thr", st.Thr},
                      {"Ratio", st.Ratio},
                      {"Atk", st.Atk},
                      {"Rel", st.Rel},
                      {"Makeup", st.Makeup},
                      {"Cei", st.Cei}});
  }
  for (const ProcPreset& p : procPresets()) procs.push_back({{"name", p.Name}, {"settings", settingsJson(&Config::Proc, p.S, "Proc")}});
  for (const MicPreset& p : micPresets()) mics.push_back({{"name", p.Name}, {"settings", settingsJson(&Config::MicFX, p.S, "MicFX")}});
  printJson({{"eq_curves", curves}, {"comp_styles", styles}, {"proc_presets", procs}, {"mic_presets", mics}});
  return 0;
}

}  // namespace

std::vector<Command> dspCommands() {
  return {
      {"process", "IN OUT [--proc NOMBRE | --proc-json ARCHIVO] [--mic NOMBRE | --mic-json ARCHIVO]",
       "Pasa un archivo por los efectos de micrófono y el procesador, como el programa; escribe un WAV de 16 bits.",
       process},
      {"eq-response", "--bands 15|31 --gains G1,G2,... [--eqgain G] [--freqs F1,F2,...]",
       "Respuesta diseñada del ecualizador (dB) y ganancia de cada sección tras la corrección.", eqResponse},
      {"presets", "", "Curvas, estilos de compresión y preajustes del procesador y del micrófono.", presets},
  };
}

}  // namespace zc::cli
