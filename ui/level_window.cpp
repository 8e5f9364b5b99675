/*
 * Builds the dialog from a LevelForm and reads the same form back from its controls. The controls
 * hold the only copy of the values: the constructor fills them, get() collects them, and the save
 * button passes the result to the saved callback. Nothing is stored or applied here.
 */
#include "ui/level_window.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/look.h"
#include "ui/theme_apply.h"

namespace zc {

LevelWindow::LevelWindow(Look& look, const LevelForm& form, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Volumen y transiciones");
  setAccessibleName("Volumen y transiciones");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(look.px(14), look.px(12), look.px(14), look.px(12));
  v->setSpacing(look.px(8));

  level = new Toggle(look, "Igualar volumen", form.Level.On);
  level->setFixedHeight(look.px(22));
  level->setToolTip(QString::fromUtf8(
      "Cada canción suena con la ganancia que la lleva al volumen de referencia, sin que sus picos pasen de −1 dBFS"));
  v->addWidget(level);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(look.px(8));
  grid->setVerticalSpacing(look.px(6));
  target = rangeBox(LevelSettings::kTargetMin, LevelSettings::kTargetMax, form.Level.Target, " LUFS",
                    "Volumen de referencia");
  target->setToolTip(QString::fromUtf8(
      "−18 LUFS es lo habitual en radio; −23 deja más margen y −14 suena como las plataformas de música"));
  // The minimum has to stay 0, because Qt shows the special text at a spin box's minimum, whatever
  // that is.
  crossfade = rangeBox(0, kCrossfadeMaxSeconds, form.Crossfade, " s", "Fundido entre canciones");
  // 0 is "off", and says so rather than "0 s".
  crossfade->setSpecialValueText("Sin fundido");
  crossfade->setToolTip(QString::fromUtf8("Cuántos segundos se superponen el final de una canción y el comienzo de la siguiente"));
  grid->addWidget(buddyLabel("Volumen de referencia", target), 0, 0);
  grid->addWidget(target, 0, 1);
  grid->addWidget(buddyLabel("Fundido entre canciones", crossfade), 1, 0);
  grid->addWidget(crossfade, 1, 1);
  // An empty third column takes the spare width, which keeps the boxes next to their labels.
  grid->setColumnStretch(2, 1);
  v->addLayout(grid);

  skip = new Toggle(look, "Saltar silencios", form.SkipSilence);
  skip->setFixedHeight(look.px(22));
  skip->setToolTip(
      QString::fromUtf8("Salta el silencio (bajo −50 dBFS) al principio y al final de cada canción"));
  v->addWidget(skip);

  // The target means nothing while levelling is off: greyed, kept.
  level->OnChange = [this](bool on) { target->setEnabled(on); };
  // OnChange is set after the switch got its state, so the first enabling is done by hand.
  target->setEnabled(form.Level.On);
  // Chained in pairs, from the top down. By now the layouts have put all four into this window,
  // which setTabOrder needs.
  QWidget* const order[] = {level, target, crossfade, skip};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // The callback is looked up at the click, so it can be set after construction, and an empty one
  // is skipped.
  v->addWidget(saveCancelButtons(this, [this] {
    if (saved) saved(get());
  }));

  setMinimumWidth(look.px(400));
  themeFormDialog(this, look.th);
}

// Reads the target even while it is greyed, so switching levelling off does not lose it. The
// clamps repeat the limits given to the boxes.
LevelForm LevelWindow::get() const {
  LevelForm f;
  f.Level.On = level->On;
  f.Level.Target = std::clamp(target->value(), LevelSettings::kTargetMin, LevelSettings::kTargetMax);
  f.Crossfade = std::clamp(crossfade->value(), 0, kCrossfadeMaxSeconds);
  f.SkipSilence = skip->On;
  return f;
}

}  // namespace zc
