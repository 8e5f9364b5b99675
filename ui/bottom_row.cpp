/*
 * Lays out the version text and a line of buttons whose handlers look up their callback in cb at
 * the moment of the click, so setCallbacks() may come after construction or be called again, and a
 * button whose callback is empty does nothing.
 */
#include "ui/bottom_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/controls.h"
#include "ui/look.h"

namespace zc {

BottomRow::BottomRow(Look& look) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(look.px(6));
  row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  version = new QLabel("Zorzalcast 1.3.9");
  version->setProperty("muted", true);
  row->addWidget(version);
  // The stretch takes the spare width, keeping the version at the left and the buttons at the
  // right.
  row->addStretch(1);
  auto* archive = new QPushButton("Archivo y registro");
  archive->setObjectName("archiveButton");
  archive->setToolTip(
      QString::fromUtf8("Archivos de «ahora suena», registro de lo emitido y formato de las grabaciones"));
  archive->setAutoDefault(false);
  connect(archive, &QPushButton::clicked, this, [this] {
    if (cb.archiveSettings) cb.archiveSettings();
  });
  row->addWidget(archive);
  auto* silence = new QPushButton("Alarma de silencio");
  silence->setObjectName("silenceButton");
  silence->setToolTip(QString::fromUtf8("Qué hacer cuando no sale sonido al aire"));
  silence->setAutoDefault(false);
  connect(silence, &QPushButton::clicked, this, [this] {
    if (cb.silenceSettings) cb.silenceSettings();
  });
  row->addWidget(silence);
  // The names "update" and "theme" also make IconButton paint on the window's background instead
  // of a panel's.
  updateButton = new IconButton(look, "update", "Buscar actualizaciones", 28, [this] {
    if (cb.checkUpdates) cb.checkUpdates();
  });
  themeButton = new IconButton(look, "theme", QString::fromUtf8("Modo día / noche"), 28, [this] {
    if (cb.toggleTheme) cb.toggleTheme();
  });
  row->addWidget(updateButton);
  row->addWidget(themeButton);
}

void BottomRow::setCallbacks(Callbacks callbacks) { cb = std::move(callbacks); }

// Replaces the whole label, program name included.
void BottomRow::setVersion(const QString& text) { version->setText(text); }

void BottomRow::setDark(bool dark) {
  // Names the mode a press leads to, so dark gives the day text.
  themeButton->setAccessibleDescription(QString::fromUtf8(dark ? "Cambiar a modo día" : "Cambiar a modo noche"));
}

void BottomRow::repaintUpdate() { updateButton->update(); }

}  // namespace zc
