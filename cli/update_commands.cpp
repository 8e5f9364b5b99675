// Subcommands over the network halves of the program: cover look-ups, the
// update check, and reading a patch archive.

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "media/cover.h"
#include "media/tags.h"
#include "media/titles.h"
#include "update/check.h"
#include "update/install.h"

namespace zc::cli {

namespace {

// Splits "--name value" pairs after the positional arguments; false on an
// unknown option or a missing value.
bool options(const Args& a, size_t first, std::initializer_list<const char*> known,
             std::vector<std::pair<std::string, std::string>>& out) {
  // Name and value are consumed together, so a value is never tested as a name: "--out --itunes"
  // stores "--itunes" as the value of --out.
  for (size_t i = first; i < a.size(); i += 2) {
    bool ok = false;
    for (const char* k : known) ok = ok || a[i] == k;
    // Pairs accepted before the bad one stay in `out`, so callers must drop it on false.
    if (!ok || i + 1 >= a.size()) return false;
    out.emplace_back(a[i], a[i + 1]);
  }
  return true;
}

int cover(const Command& self, const Args& a) {
  // A first argument starting with two dashes means the file was left out; rfind with position 0
  // is a plain prefix test.
  if (a.empty() || a[0].rfind("--", 0) == 0) return usageError(self);
  std::vector<std::pair<std::string, std::string>> opts;
  if (!options(a, 1, {"--out", "--itunes", "--deezer"}, opts)) return usageError(self);
  CoverServices services;
  std::string out;
  // Pairs are applied in order, so a repeated option keeps its last value, and one not given
  // leaves the CoverServices default.
  for (const auto& [k, v] : opts) {
    if (k == "--out") out = v;
    if (k == "--itunes") services.itunes = v;
    if (k == "--deezer") services.deezer = v;
  }
  const Tags tags = ReadTags(a[0], false);
  const FoundCover found = FindCover(newItem(a[0], tags.artist, tags.title), services);
  // Finding no picture is not an error: the output file isn't even opened, and the JSON below
  // reports 0 bytes.
  if (!out.empty() && !found.picture.empty()) {
    // The pointer closes the file when a short write returns early. On the good path release()
    // hands it over first, so it is closed just once, and the result of fclose counts because
    // buffered data may fail only when it is flushed there.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(out.c_str(), "wb"), &std::fclose);
    if (!f || std::fwrite(found.picture.data(), 1, found.picture.size(), f.get()) != found.picture.size() ||
        std::fclose(f.release()) != 0) {
      return fail("No se pudo escribir " + out);
    }
  }
  printJson({{"source", found.source}, {"bytes", found.picture.size()}});
  return 0;
}

int updateCheck(const Command& self, const Args& a) {
  std::vector<std::pair<std::string, std::string>> opts;
  if (!options(a, 0, {"--endpoint", "--version"}, opts)) return usageError(self);
  UpdateService service;
  // The program's own version is compared unless --version replaces it.
  std::string version(programVersion());
  for (const auto& [k, v] : opts) {
    if (k == "--endpoint") service.endpoint = v;
    if (k == "--version") version = v;
  }
  auto r = CheckUpdate(version, service);
  if (!r) return fail(r.error().text);
  // There are two levels to unpack: the outer result says whether the check worked, the inner
  // value whether there is an update. Having none is a success with exit code 0.
  if (!r.value()) {
    printJson({{"update", false}});
    return 0;
  }
  const UpdateInfo& u = *r.value();
  printJson({{"Version", u.Version},
             {"URL", u.URL},
             {"Notes", u.Notes},
             {"Size", u.Size},
             {"SHA256", u.SHA256},
             {"PatchURL", u.PatchURL},
             {"PatchSHA256", u.PatchSHA256}});
  return 0;
}

int extractPatch(const Command& self, const Args& a) {
  if (a.size() != 2) return usageError(self);
  // The archive comes first and the destination second, as in the usage text below.
  auto r = ExtractPatch(a[0], a[1]);
  if (!r) return fail(r.error().text);
  printJson({{"programa", r->Programa}, {"version", r->Version}, {"compat", r->Compat}});
  return 0;
}

}  // namespace

// The first string is the subcommand's name, the second its arguments, the third its help; the
// handler comes last.
std::vector<Command> updateCommands() {
  return {
      {"cover", "FILE [--out PICTURE] [--itunes URL] [--deezer URL]",
       "Busca la carátula de un archivo: etiqueta, iTunes o Deezer; la guarda en PICTURE.", cover},
      {"update-check", "[--endpoint URL] [--version V]",
       "Pregunta al servicio de actualizaciones si hay una versión más nueva.", updateCheck},
      {"extract-patch", "ARCHIVE DEST", "Lee el manifiesto de un parche y extrae el programa a DEST.",
       extractPatch},
  };
}

}  // namespace zc::cli
