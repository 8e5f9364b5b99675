#pragma once

// The "Micrófono" section: the talk and fixed-microphone cards, the
// microphone volume ("MicVol"), the input and output lists, ducking ("Duck",
// "DuckLevel") and listening to oneself ("MonitorMic", "MonitorVol").
//
// Threads: window thread only.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;

namespace zc {

class Card;
class Look;
class MixerControls;

class MicView : public QWidget {
 public:
  struct Callbacks {
    std::function<void(bool down)> talk;  // the talk card held (true) or let go
    std::function<void()> toggleFixedMic;
    std::function<void(int index)> inputChosen, outputChosen;
    // Painting: the cards' states.
    std::function<bool()> talking, fixedMicOn;
  };

  MicView(Look& look, MixerControls& mixer);
  void setCallbacks(Callbacks callbacks);

  // Fill a device list and select an entry without reporting a choice.
  void setInputs(const std::vector<std::string>& names, int selected);
  void setOutputs(const std::vector<std::string>& names, int selected);
  // Selects an input entry without reporting a choice (a choice undone).
  void selectInput(int index);
  void repaintTalk();
  void repaintFixedMic();
  // The open microphone brings no sound (unplugged or muted): the card that
  // holds it open says so until sound arrives.
  void setMicSilent(bool silent);

 private:
  Look& look;
  Callbacks cb;
  Card *talkCard = nullptr, *fixCard = nullptr;
  QComboBox *inputs = nullptr, *outputs = nullptr;
};

}  // namespace zc
