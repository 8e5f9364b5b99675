#pragma once

// The window's mixer controls (volumes and switches) by the settings key
// they show ("MusicVol", "Duck", …): the views register each control here
// once, and values go in and out by key only. A switch reads 0 or 1.
//
// Threads: window thread only.

#include <functional>
#include <map>
#include <string>
#include <string_view>

class QSlider;

namespace zc {

class Knob;
class Toggle;

class MixerControls {
 public:
  // The user moved the control `key` to `value`.
  std::function<void(const std::string& key, int value)> changed;

  // Shows `value` on the control without reporting it as a change.
  void set(std::string_view key, int value);
  // The control's value; 0 for a key no control has.
  int get(std::string_view key) const;
  bool has(std::string_view key) const;

  // Registration, by the view that owns the control.
  void add(const std::string& key, QSlider* slider);
  void add(const std::string& key, Knob* knob);
  void add(const std::string& key, Toggle* toggle);

 private:
  struct Entry {
    std::function<int()> get;
    std::function<void(int)> set;
  };
  void report(const std::string& key, int value);
  std::map<std::string, Entry, std::less<>> controls;
  bool quiet = false;  // inside set: a control's own change report is ours
};

}  // namespace zc
