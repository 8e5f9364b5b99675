#include "ui/archive_window.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/qt_app.h"
#include "ui/controls.h"
#include "ui/look.h"
#include "ui/player_view.h"

namespace zc {
namespace {

QPushButton* archiveButton(QWidget& w, const QString& text) {
  for (auto* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

template <typename T>
T* named(QWidget& w, const QString& name) {
  for (auto* c : w.findChildren<T*>()) {
    const auto* toggle = qobject_cast<const Toggle*>(static_cast<QObject*>(c));
    if (c->accessibleName() == name || (toggle && toggle->Text == name)) return c;
  }
  return nullptr;
}

constexpr const char* kData = "/datos/Zorzalcast";
constexpr const char* kLogDefault = "/datos/Zorzalcast/registro";

// A switch turned on fills an empty folder with the default; off, the form
// says "off" (an empty folder) but keeps what was typed, so turning it back
// on brings that folder back; a blank folder with the switch on is off.
TEST(ArchiveWindow, SwitchesLeadTheirFolders) {
  test::qtApp();
  Look look;
  ArchiveWindow w(look, {}, kData, kLogDefault, nullptr);
  auto* nowOn = named<Toggle>(w, QString::fromUtf8("Archivos de «ahora suena»"));
  auto* logOn = named<Toggle>(w, "Registro de lo emitido (CSV)");
  auto* nowFolder = named<QLineEdit>(w, QString::fromUtf8("Carpeta de «ahora suena»"));
  auto* logFolder = named<QLineEdit>(w, "Carpeta del registro");
  ASSERT_TRUE(nowOn && logOn && nowFolder && logFolder);
  EXPECT_FALSE(nowOn->On);
  EXPECT_FALSE(nowFolder->isEnabled());
  EXPECT_EQ(w.get(), ArchiveForm{});

  nowOn->click();
  logOn->click();
  EXPECT_TRUE(nowFolder->isEnabled());
  EXPECT_EQ(w.get().NowPlaying.Folder, kData);
  EXPECT_EQ(w.get().PlayLog, kLogDefault);

  nowFolder->setText("  /home/ana/obs  ");
  nowOn->click();
  EXPECT_EQ(w.get().NowPlaying.Folder, "");
  EXPECT_FALSE(nowFolder->isEnabled());
  nowOn->click();
  EXPECT_EQ(w.get().NowPlaying.Folder, "/home/ana/obs");

  logFolder->setText("   ");
  EXPECT_EQ(w.get().PlayLog, "") << "a blank folder is no play log";
}

// What is stored shows as it is; "Guardar" hands over the form, "Cancelar"
// nothing; a blank template is the default one, a typed one keeps its blanks;
// a format the program does not know records in MP3.
TEST(ArchiveWindow, ShowsAndSavesTheStoredValues) {
  test::qtApp();
  Look look;
  ArchiveForm stored;
  stored.NowPlaying.Folder = "/srv/ahora";
  stored.NowPlaying.Template = "♪ {titulo} — {artista} ";
  stored.PlayLog = "/srv/registro";
  stored.RecSplit = true;
  stored.RecFormat = "flac";
  std::optional<ArchiveForm> saved;
  {
    ArchiveWindow w(look, stored, kData, kLogDefault, nullptr);
    w.saved = [&](const ArchiveForm& f) { saved = f; };
    EXPECT_EQ(w.get(), stored);
    archiveButton(w, "Cancelar")->click();
    EXPECT_FALSE(saved);
  }
  {
    ArchiveWindow w(look, stored, kData, kLogDefault, nullptr);
    w.saved = [&](const ArchiveForm& f) { saved = f; };
    named<QLineEdit>(w, "Plantilla del texto")->setText("   ");
    named<Toggle>(w, "Dividir cada hora")->click();
    auto* format = named<QComboBox>(w, QString::fromUtf8("Formato de grabación"));
    ASSERT_NE(format, nullptr);
    ASSERT_EQ(format->count(), 2);
    EXPECT_EQ(format->currentText(), QString::fromUtf8("FLAC (sin pérdida)"));
    format->setCurrentIndex(0);
    archiveButton(w, "Guardar")->click();
  }
  ASSERT_TRUE(saved);
  ArchiveForm want = stored;
  want.NowPlaying.Template = NowPlayingSettings{}.Template;
  want.RecSplit = false;
  want.RecFormat = "mp3";
  EXPECT_EQ(*saved, want);

  stored.RecFormat = "ogg";
  ArchiveWindow odd(look, stored, kData, kLogDefault, nullptr);
  EXPECT_EQ(odd.get().RecFormat, "mp3");
}

// Every control has a name a screen reader reads, and Tab reaches each one
// in the order they stand, from the first switch to the buttons.
TEST(ArchiveWindow, EveryControlIsNamedAndReachedByTab) {
  test::qtApp();
  Look look;
  ArchiveForm on;
  on.NowPlaying.Folder = "/a";
  on.PlayLog = "/b";
  ArchiveWindow w(look, on, kData, kLogDefault, nullptr);
  w.show();
  QList<QWidget*> controls;
  for (QWidget* c : w.findChildren<QWidget*>()) {
    if (!qobject_cast<QLineEdit*>(c) && !qobject_cast<QComboBox*>(c) && !qobject_cast<QPushButton*>(c) &&
        !qobject_cast<Toggle*>(c))
      continue;
    if (qobject_cast<QComboBox*>(c->parent())) continue;
    controls << c;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << c->metaObject()->className();
  }
  ASSERT_EQ(controls.size(), 11);  // 2 switches + split, 3 fields, 2 choosers, format, Guardar, Cancelar
  QList<QWidget*> chain;
  QWidget* first = named<Toggle>(w, QString::fromUtf8("Archivos de «ahora suena»"));
  for (QWidget* c = first; c && !chain.contains(c); c = c->nextInFocusChain())
    if (controls.contains(c) && c->focusPolicy() & Qt::TabFocus) chain << c;
  for (QWidget* c : controls) EXPECT_TRUE(chain.contains(c)) << c->accessibleName().toStdString();
  ASSERT_GE(chain.size(), 9);
  EXPECT_EQ(chain.at(8), named<QComboBox>(w, QString::fromUtf8("Formato de grabación")));
}

// The record button says the format it records in and, under it, the
// recorder's warning when there is one.
TEST(PlayerViewRecordTip, NamesTheFormatAndCarriesTheWarning) {
  test::qtApp();
  const struct {
    const char* format;
    const char* warning;
    const char* tip;
  } cases[] = {
      {"mp3", "", "Grabar en MP3  (clic derecho: carpeta)"},
      {"flac", "", "Grabar en FLAC  (clic derecho: carpeta)"},
      {"flac", "Quedan 800 MB libres", "Grabar en FLAC  (clic derecho: carpeta)\nQuedan 800 MB libres"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlayerView::recordTip(c.format, QString::fromUtf8(c.warning)).toStdString(), c.tip) << c.format;
}

}  // namespace
}  // namespace zc
