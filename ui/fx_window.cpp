/*
 * Carries a change from a control to the settings record and on to the chain. A painted switch or
 * a fader changes its value first, then custom() moves the list to its last entry and apply()
 * sends the record. A preset picked in the list overwrites the record and leaves through apply()
 * too. The subclass fills s before calling build(), which creates the canvas and connects the
 * signals.
 */
#include "ui/fx_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "dsp/presets.h"
#include "ui/fx_frame.h"
#include "ui/theme_apply.h"

namespace zc {

template <class Preset>
FxWindow<Preset>::FxWindow(Look& l, std::span<const Preset> presets, QWidget* parent)
    : QDialog(parent), look(l), kit(l), presets_(presets) {
  installFxAccessible();
}

template <class Preset>
void FxWindow<Preset>::build(const FxFrameTexts& t, const std::function<void(QHBoxLayout*)>& extendTop) {
  auto* v = fxFrame(*this, t.title, t.minimum, t.start);
  std::vector<std::string> names;
  for (const Preset& pr : presets_) names.push_back(pr.Name);
  const FxTopRow top = fxTopRow(t.onText, s.Enabled, t.presetLabel, names, s.Preset);
  onCB = top.on;
  preset = top.preset;
  if (extendTop) extendTop(top.row);
  v->addLayout(top.row);

  canvas = new FxCanvas(look, kit, t.canvasName);
  canvas->paint = [this](QPainter& painter, const QRect& r) { paint(painter, r); };
  canvas->press = [this](const HitArea& a) {
    if (a.kind != kSwitch) {
      press(a);
      return;
    }
    // An id without a flag changes nothing and sends nothing.
    if (bool* flag = switchFlag(a.id)) {
      *flag = !*flag;
      custom();
      apply(true);
    }
  };
  canvas->changed = [this] {
    custom();
    apply(true);
  };
  canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  v->addWidget(canvas, 1);

  closeBtn = fxBottomRow(v, t.hint);

  // Nothing on the canvas shows the on switch: no repaint for it.
  connect(onCB, &QCheckBox::toggled, this, [this](bool on) {
    s.Enabled = on;
    apply(false);
  });
  connect(preset, &QComboBox::currentIndexChanged, this, [this] { loadPreset(); });
  connect(closeBtn, &QPushButton::clicked, this, &QDialog::accept);
  loading = false;
}

template <class Preset>
void FxWindow<Preset>::custom() {
  const int last = preset->count() - 1;
  if (preset->currentIndex() != last) {
    // The list emits its signal before setCurrentIndex returns, so loadPreset() runs inside that
    // call and must find the flag set.
    loading = true;
    preset->setCurrentIndex(last);
    loading = false;
  }
  s.Preset = std::string(kCustomPreset);
}

template <class Preset>
void FxWindow<Preset>::loadPreset() {
  if (loading) return;
  const int i = preset->currentIndex();
  // Index -1 means no selection, and an index past the table has no preset behind it; both leave
  // the record alone.
  if (i < 0 || i >= static_cast<int>(presets_.size())) return;
  // Copied before the overwrite, because the on switch and keep() still need the old values.
  const Settings before = s;
  s = presets_[static_cast<size_t>(i)].S;
  s.Enabled = before.Enabled;
  keep(before);
  apply(true);
}

template <class Preset>
void FxWindow<Preset>::apply(bool repaint) {
  const Settings c = s;
  send(c);
  if (repaint && canvas) canvas->update();
}

template <class Preset>
void FxWindow<Preset>::applyTheme() {
  themeDialog(this, look.th);
  if (canvas) canvas->update();
}

// The member bodies live in this source file, so each preset type needs its instantiation here or
// its window fails to link.
template class FxWindow<ProcPreset>;
template class FxWindow<MicPreset>;

}  // namespace zc
