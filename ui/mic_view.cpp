/*
 * Builds one column of microphone controls and routes what the user does with them along two
 * paths. The cards and device lists call the functions in cb, while the sliders and toggles are
 * handed to the mixer under fixed names and are not kept here. The cards also read their lit state
 * through cb, so the owner has to ask for a repaint when that state changes. Device lists can be
 * refilled at any time without a choice being reported back.
 */
#include "ui/mic_view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/look.h"
#include "ui/mixer_controls.h"

namespace zc {

namespace {

// Replaces the whole list, with signals blocked so that neither the clearing nor the new selection
// reaches a listener. A selected of -1 leaves the combo with no current entry.
void fill(QComboBox* combo, const std::vector<std::string>& names, int selected) {
  const QSignalBlocker block(combo);
  combo->clear();
  for (const std::string& n : names) combo->addItem(QString::fromStdString(n));
  combo->setCurrentIndex(selected);
}

}  // namespace

// Keeps a reference to the look, which must therefore outlive this widget.
MicView::MicView(Look& lookRef, MixerControls& mixer) : look(lookRef) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(look.px(kRowGap));

  auto* cards = new QHBoxLayout;
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(look.px(8));
  talkCard = Card::talk(look);
  talkCard->setObjectName("talkCard");
  talkCard->setToolTip(QString::fromUtf8(
      "Mantén pulsada la barra espaciadora para hablar, o F9 desde cualquier lugar (también al escribir)"));
  // The lambdas read cb when they run, not now, so they may be wired before setCallbacks. Each one
  // tests its function first because calling an empty std::function throws; until then the cards
  // read as inactive.
  talkCard->active = [this] { return cb.talking && cb.talking(); };
  talkCard->onPress = [this] {
    if (cb.talk) cb.talk(true);
  };
  talkCard->onRelease = [this] {
    if (cb.talk) cb.talk(false);
  };
  fixCard = Card::fixedMic(look);
  fixCard->setObjectName("fixCard");
  fixCard->active = [this] { return cb.fixedMicOn && cb.fixedMicOn(); };
  fixCard->onPress = [this] {
    if (cb.toggleFixedMic) cb.toggleFixedMic();
  };
  for (Card* c : {talkCard, fixCard}) {
    c->setFixedHeight(look.px(50));
    cards->addWidget(c, 1);
  }
  v->addLayout(cards);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(look.px(6));
  grid->setVerticalSpacing(look.px(kRowGap));
  QSlider* micVol = slider(100, "Volumen mic");
  inputs = shrinkingCombo("Entrada");
  outputs = shrinkingCombo("Salida");
  inputs->setFixedHeight(look.px(kControlHeight));
  outputs->setFixedHeight(look.px(kControlHeight));
  // activated fires only for a choice made by the user, even if the same entry is picked again.
  // Setting the index from code does not emit it.
  connect(inputs, &QComboBox::activated, this, [this](int index) {
    if (cb.inputChosen) cb.inputChosen(index);
  });
  connect(outputs, &QComboBox::activated, this, [this](int index) {
    if (cb.outputChosen) cb.outputChosen(index);
  });
  auto* duck = new Toggle(look, QString::fromUtf8("Bajar música al hablar"), false);
  duck->setFixedHeight(look.px(22));
  QSlider* duckLevel = slider(80, QString::fromUtf8("Nivel de la música al hablar"));
  duckLevel->setToolTip(QString::fromUtf8("A cuánto baja la música mientras hablas (izquierda = casi silencio)"));
  auto* monitor = new Toggle(look, QString::fromUtf8("Escucharme (audífonos)"), false);
  monitor->setFixedHeight(look.px(22));
  QSlider* monitorVol = slider(150, QString::fromUtf8("Volumen de escucha"));
  monitorVol->setToolTip(QString::fromUtf8("Volumen de tu voz en los audífonos (no cambia lo que sale al aire)"));
  // The mixer gets each control under its setting's name; no callback of this view reports their
  // changes.
  mixer.add("MicVol", micVol);
  mixer.add("Duck", duck);
  mixer.add("DuckLevel", duckLevel);
  mixer.add("MonitorMic", monitor);
  mixer.add("MonitorVol", monitorVol);

  grid->addWidget(buddyLabel("Volumen mic", micVol), 0, 0);
  grid->addWidget(micVol, 0, 1);
  grid->addWidget(buddyLabel("Entrada", inputs), 1, 0);
  grid->addWidget(inputs, 1, 1);
  grid->addWidget(buddyLabel("Salida", outputs), 2, 0);
  grid->addWidget(outputs, 2, 1);
  grid->addWidget(duck, 3, 0);
  grid->addWidget(duckLevel, 3, 1);
  grid->addWidget(monitor, 4, 0);
  grid->addWidget(monitorVol, 4, 1);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);
}

void MicView::setCallbacks(Callbacks callbacks) { cb = std::move(callbacks); }

void MicView::setInputs(const std::vector<std::string>& names, int selected) { fill(inputs, names, selected); }

void MicView::setOutputs(const std::vector<std::string>& names, int selected) { fill(outputs, names, selected); }

// The blocker keeps this correction from looking like a new selection.
void MicView::selectInput(int index) {
  const QSignalBlocker block(inputs);
  inputs->setCurrentIndex(index);
}

// Both cards get the same text, since either one can be holding the microphone open.
void MicView::setMicSilent(bool silent) {
  const QString warning = silent ? QString::fromUtf8("El micrófono no recibe sonido") : QString();
  talkCard->setWarning(warning);
  fixCard->setWarning(warning);
}

void MicView::repaintTalk() { talkCard->update(); }

void MicView::repaintFixedMic() { fixCard->update(); }

}  // namespace zc
