/*
 * Maps each key to a pair of closures that read and write one widget, so callers treat sliders,
 * knobs and toggles alike. A user's move travels from the widget's signal or callback through
 * report to changed, while set raises a flag around its write so that the same path stays silent.
 */
#include "ui/mixer_controls.h"

#include <QSlider>

#include "ui/controls.h"

namespace zc {

void MixerControls::set(std::string_view key, int value) {
  const auto it = controls.find(key);
  if (it == controls.end()) return;
  // The widget's change handler can run inside the write itself, so the flag has to be up before
  // it and come down only after it.
  quiet = true;
  it->second.set(value);
  quiet = false;
}

int MixerControls::get(std::string_view key) const {
  const auto it = controls.find(key);
  return it == controls.end() ? 0 : it->second.get();
}

bool MixerControls::has(std::string_view key) const { return controls.find(key) != controls.end(); }

void MixerControls::report(const std::string& key, int value) {
  if (!quiet && changed) changed(key, value);
}

void MixerControls::add(const std::string& key, QSlider* slider) {
  // The closures keep the bare pointer, so the widget must live as long as its key is used.
  controls[key] = {[slider] { return slider->value(); }, [slider](int v) { slider->setValue(v); }};
  QObject::connect(slider, &QSlider::valueChanged, slider, [this, key, slider](int) {
    // Read the position from the control itself, as the engine gets it.
    report(key, slider->value());
  });
}

void MixerControls::add(const std::string& key, Knob* knob) {
  controls[key] = {[knob] { return knob->Value; }, [knob](int v) { knob->set(v); }};
  knob->OnChange = [this, key](int v) { report(key, v); };
}

void MixerControls::add(const std::string& key, Toggle* toggle) {
  controls[key] = {[toggle] { return toggle->On ? 1 : 0; }, [toggle](int v) { toggle->Set(v != 0); }};
  toggle->OnChange = [this, key](bool on) { report(key, on ? 1 : 0); };
}

}  // namespace zc
