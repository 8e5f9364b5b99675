/*
 * Turns a preset name or the path of a JSON file into a settings struct for the processor or the
 * microphone. The preset functions return the settings of the entry found. The JSON functions
 * share one reader, which wraps the file's object under a section key, runs it through the
 * settings decoder and leaves the caller to pick that section out of the Config.
 */
#include "cli/stage_options.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "settings/config_json.h"
#include "dsp/presets.h"

namespace zc::cli {

namespace {

// A settings object read from a JSON file with the settings file's own
// reader (same keys, same leniency), so what works here works in config.json.
Result<Config> readSettingsObject(const std::string& path, const char* key) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("No se pudo leer " + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("No se pudo leer " + path);
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Without exceptions a syntax error gives a discarded value, which is no object either, so both
  // end here.
  if (!doc.is_object()) return Fail("El archivo " + path + " no contiene un objeto JSON de ajustes");
  // With key "Proc", a file holding {"A":1} reaches the decoder as {"Proc":{"A":1}}. The key is
  // pasted in unescaped, so it must be plain text.
  return decodeConfig(std::string("{\"") + key + "\":" + doc.dump() + "}");
}

}  // namespace

Result<ProcSettings> procPresetSettings(const std::string& name) {
  const ProcPreset* p = findProcPreset(name);
  if (!p) return Fail("No existe el preajuste del procesador «" + name + "».");
  return p->S;
}

Result<ProcSettings> procJsonSettings(const std::string& path) {
  auto c = readSettingsObject(path, "Proc");
  if (!c) return c.error();
  // A section the decoder left unset becomes default settings, not an error.
  return c->Proc.value_or(ProcSettings{});
}

Result<MicFXSettings> micPresetSettings(const std::string& name) {
  const MicPreset* p = findMicPreset(name);
  if (!p) return Fail("No existe el preajuste de micrófono «" + name + "».");
  return p->S;
}

Result<MicFXSettings> micJsonSettings(const std::string& path) {
  auto c = readSettingsObject(path, "MicFX");
  if (!c) return c.error();
  return c->MicFX.value_or(MicFXSettings{});
}

}  // namespace zc::cli
