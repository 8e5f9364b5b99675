/*
 * Turns the loudness cache into JSON text and back, touching no files itself. Reading checks the
 * document first and then each entry on its own, so one bad entry costs only itself while the rest
 * are kept. Both directions spell out the same key names and version number, so a change to either
 * must be made in both functions.
 */
#include "media/loudness_cache.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/text.h"

namespace zc {

LoudnessCache parseLoudnessCache(std::string_view text, bool& damaged) {
  using J = nlohmann::json;
  LoudnessCache out;
  damaged = false;
  // With exceptions off, malformed text yields a discarded value, which is not an object and so
  // fails the check below.
  const J doc = J::parse(text, nullptr, false);
  const auto files = doc.is_object() ? doc.find("Files") : doc.end();
  // The object test must come first, since value() throws on anything else. A missing Version
  // reads as null, which differs from 1.
  if (!doc.is_object() || files == doc.end() || !files->is_array() || doc.value("Version", J()) != J(1)) {
    damaged = true;
    return out;
  }
  for (const J& e : *files) {
    if (!e.is_object()) {
      damaged = true;
      continue;
    }
    const auto field = [&](const char* name) -> const J* {
      const auto it = e.find(name);
      return it == e.end() ? nullptr : &*it;
    };
    const J* path = field("Path");
    const J* size = field("Size");
    const J* mtime = field("MTime");
    const J* lufs = field("Lufs");
    const J* peak = field("PeakDb");
    const J* lead = field("LeadFrames");
    const J* end = field("EndFrame");
    const J* rg = field("FromReplayGain");
    // A number written as 3.0 is a float to the parser and is refused here, rather than cut to an
    // integer by get.
    const auto isInt = [](const J* j) { return j != nullptr && (j->is_number_integer()); };
    const auto isNum = [](const J* j) { return j != nullptr && j->is_number(); };
    if (path == nullptr || !path->is_string() || !isInt(size) || !isInt(mtime) || !isNum(lufs) || !isNum(peak) ||
        !isInt(lead) || !isInt(end) || rg == nullptr || !rg->is_boolean()) {
      damaged = true;
      continue;
    }
    LoudnessCacheEntry entry;
    entry.stamp = {size->get<int64_t>(), mtime->get<int64_t>()};
    // Filled by position: the order must follow TrackLoudness's fields, and swapping two of the
    // same type would still compile.
    entry.loudness = {lufs->get<double>(), peak->get<double>(), lead->get<int64_t>(), end->get<int64_t>(),
                      rg->get<bool>()};
    const TrackLoudness& l = entry.loudness;
    // What no measure gives: a hand-edited or damaged value would level a
    // song to silence or to a blast.
    const bool sane = entry.stamp.size >= 0 && l.Lufs >= -70 && l.Lufs <= 50 && l.PeakDb >= -70 && l.PeakDb <= 30 &&
                      l.LeadFrames >= 0 && l.EndFrame >= l.LeadFrames;
    // A silent file passes, with both levels at -70 and both edges at 0.
    if (!sane || path->get_ref<const std::string&>().empty()) {
      damaged = true;
      continue;
    }
    // When a path appears twice, the later valid entry wins and `damaged` is not set.
    out.insert_or_assign(path->get<std::string>(), entry);
  }
  return out;
}

std::string encodeLoudnessCache(const LoudnessCache& cache) {
  using J = nlohmann::json;
  // Sorted, so that the file changes only where a file did.
  std::vector<const LoudnessCache::value_type*> sorted;
  sorted.reserve(cache.size());
  for (const auto& e : cache) {
    // Such a file is measured again in each run instead.
    if (toValidUtf8(e.first) == e.first) sorted.push_back(&e);
  }
  // The pointers lead into `cache`, so no entry is copied to sort it.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  J files = J::array();
  for (const auto* e : sorted) {
    const TrackLoudness& l = e->second.loudness;
    files.push_back(J{{"Path", e->first},
                      {"Size", e->second.stamp.size},
                      {"MTime", e->second.stamp.mtimeNs},
                      {"Lufs", l.Lufs},
                      {"PeakDb", l.PeakDb},
                      {"LeadFrames", l.LeadFrames},
                      {"EndFrame", l.EndFrame},
                      {"FromReplayGain", l.FromReplayGain}});
  }
  J doc{{"Version", 1}, {"Files", std::move(files)}};
  // dump throws on strings that are not UTF-8, which the filter above rules out.
  return doc.dump(1, '\t') + "\n";
}

}  // namespace zc
