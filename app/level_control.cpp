#include "app/level_control.h"

#include "app/app.h"
#include "station/station.h"
#include "ui/main_window.h"
#include "ui/playlist_view.h"

namespace zc {

// The scan the window reads: what is known of each row's file, and how far
// the measuring has got. Both answer at once, from memory.
LevelControl::Scan LevelControl::scanOf(Station& st) {
  return {[&st](const std::string& path) -> std::optional<TrackLoudness> { return st.loudness->Lookup(path); },
          [&st]() -> std::pair<int, int> {
            const auto p = st.loudness->progress();
            return {p.Done, p.Total};
          }};
}

LevelControl::LevelControl(App& a, Scan s) : app(a), scan(std::move(s)) {
  app.model.setLoudnessLookup(scan.lookup);
}

LevelForm LevelControl::formOf(const Config& cfg) { return {cfg.Level, cfg.Crossfade, cfg.SkipSilence}; }

void LevelControl::store(Config& cfg, const LevelForm& f) {
  cfg.Level = f.Level;
  cfg.Crossfade = f.Crossfade;
  cfg.SkipSilence = f.SkipSilence;
}

void LevelControl::show() {
  if (window) {
    window->raise();
    window->activateWindow();
    return;
  }
  window = new LevelWindow(app.look, formOf(app.cfg), app.mw);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->saved = [this](const LevelForm& f) { saved(f); };
  window->open();
}

void LevelControl::saved(const LevelForm& f) {
  if (f == formOf(app.cfg)) return;
  store(app.cfg, f);
  app.save(app.collect());
  app.st->applyLevelling(app.cfg);
  applyToList();
}

void LevelControl::showLoudness(bool shown) {
  app.cfg.HideLoudness = !shown;
  app.model.setLoudnessHidden(!shown);
}

void LevelControl::applyToList() {
  app.model.setLevelling(app.cfg.Level.On, app.cfg.Level.Target);
  app.model.setLoudnessHidden(app.cfg.HideLoudness);
}

void LevelControl::refresh() {
  if (!scan.progress) return;
  const std::pair<int, int> now = scan.progress();
  if (now == lastProgress) return;
  lastProgress = now;
  const auto [done, total] = now;
  if (app.mw) app.mw->playlist().setLoudnessProgress(done, total);
  app.model.setMeasuring(done < total);
  // Something was measured since the last look: the visible rows read again.
  app.model.loudnessChanged();
}

}  // namespace zc
