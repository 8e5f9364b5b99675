#pragma once

// What the processor window and the microphone effects window have in
// common: a modal dialog over one settings record with the on switch, the
// preset list and one painted canvas, and the flow between them. A hand on
// a control turns the list to "Personalizado" (custom); a preset picked in
// the list replaces the record but for what the window keeps (loadPreset);
// every change goes at once to the chain and out (apply).
//
// `Preset` is the chain's preset entry ({Name, S}); the settings record is
// its S. The window supplies the table, where a change goes (send), the
// painting, the flag behind each painted switch and what a press on a pill
// does.
//
// Threads: window thread only.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSize>
#include <QString>

#include <functional>
#include <span>

#include "ui/fx_kit.h"

class QHBoxLayout;

namespace zc {

// The texts and sizes of one effects window's frame.
struct FxFrameTexts {
  QString title;
  QSize minimum;
  QSize start;
  QString onText;       // the on switch
  QString presetLabel;  // before the preset list
  QString canvasName;   // the canvas, for a screen reader
  QString hint;         // the bottom row, left of "Cerrar"
};

template <class Preset>
class FxWindow : public QDialog {
 public:
  using Settings = decltype(Preset::S);

  Look& look;
  Settings s;
  FxKit kit;  // the drawing helper: this window's hit list and faders
  FxCanvas* canvas = nullptr;
  QCheckBox* onCB = nullptr;
  QComboBox* preset = nullptr;
  QPushButton* closeBtn = nullptr;
  // Set while the window itself moves the preset list, so that the move
  // loads nothing.
  bool loading = true;

  // A value changed by hand: the list shows "Personalizado" and so does the
  // record's preset name.
  void custom();
  // The preset chosen in the list replaces the record; the on switch (and
  // what `keep` keeps) stays as it was.
  void loadPreset();
  // The record to the chain and out; the canvas repainted if asked.
  void apply(bool repaint = true);
  // Re-theme after the main window's day/night switch.
  void applyTheme();

  virtual void paint(QPainter& p, const QRect& r) = 0;

 protected:
  FxWindow(Look& look, std::span<const Preset> presets, QWidget* parent);

  // Builds the frame around the canvas from `s` (read it first). `extendTop`
  // adds the window's own widgets at the right of the top row, before the
  // canvas, so the tab order runs top row, canvas, bottom row.
  void build(const FxFrameTexts& texts, const std::function<void(QHBoxLayout*)>& extendTop);

  // Where a changed record goes: the chain's Set, then the window's owner.
  virtual void send(const Settings& c) = 0;
  // The on/off field a painted switch flips (by the id it was drawn with);
  // nullptr for none.
  virtual bool* switchFlag(const QString& id) = 0;
  // A press on anything else than a switch (the pills).
  virtual void press(const HitArea& a) { (void)a; }
  // What survives a preset being loaded besides the on switch; `before` is
  // the record as it was, `s` already the preset's.
  virtual void keep(const Settings& before) { (void)before; }

 private:
  std::span<const Preset> presets_;
};

}  // namespace zc
