// The layout check on small windows made to fail: a cut label, a wrapped
// label too short for its lines, two buttons on top of each other, a
// painted switch too narrow for its caption, and a canvas with a pill too
// narrow for its label and two faders on one spot.

#include "ui/layout_audit.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/qt_app.h"
#include "ui/controls.h"
#include "ui/fx_kit.h"

namespace zc {
namespace {

// Puts each fault on its own line, so that a failed expectation prints the whole list and not only
// its size.
std::string joined(const std::vector<QString>& faults) {
  std::string s;
  for (const QString& f : faults) s += f.toStdString() + "\n";
  return s;
}

// Looks for a part of a message, case included, so a test can leave out the pixel amounts that
// depend on the font.
bool has(const std::vector<QString>& faults, const QString& part) {
  return std::any_of(faults.begin(), faults.end(), [&](const QString& f) { return f.contains(part); });
}

TEST(LayoutAudit, NamesCutTextsOfWidgetsAndAnOverlappingPair) {
  test::qtApp();
  Look::installFontSubstitutions();
  QDialog d;
  d.setFont(QFont("Segoe UI", 9));
  d.resize(320, 200);
  auto* cut = new QLabel("Un texto que no cabe", &d);
  cut->setObjectName("cortado");
  cut->setGeometry(10, 10, 40, 20);
  auto* wrapped = new QLabel(QString::fromUtf8("Un texto largo partido en varias líneas que no caben"), &d);
  wrapped->setObjectName("partido");
  wrapped->setWordWrap(true);
  // 90 px of width forces this text onto several lines, and 16 px of height cannot hold them, so
  // the fault is one of height.
  wrapped->setGeometry(10, 40, 90, 16);
  auto* one = new QPushButton("Uno", &d);
  one->setAccessibleName("uno");
  one->setGeometry(10, 100, 80, 30);
  auto* two = new QPushButton("Dos", &d);
  // "Uno" covers x 10 to 90 and y 100 to 130, and this one starts at (60, 110), so they share 90 −
  // 60 = 30 by 130 − 110 = 20 px. It gets no accessible or object name, so the message falls back
  // on its text.
  two->setGeometry(60, 110, 80, 30);
  auto* fine = new QLabel("Cabe", &d);
  fine->setGeometry(200, 10, 90, 20);
  Look look;
  auto* toggle = new Toggle(look, "Repetir la lista entera", false);
  toggle->setParent(&d);
  toggle->setGeometry(160, 150, 70, 22);
  d.show();
  // The audit needs a window that is shown and laid out, so the events of show() are handled
  // first.
  QCoreApplication::processEvents();

  for (const int dpi : {96, 144}) {
    const std::vector<QString> faults = auditLayout(d, {"prueba", dpi, "noche"});
    const QString at = QString("prueba, %1 dpi, noche: ").arg(dpi);
    // Two cut labels, one overlapping pair and one elided switch; the exact count also catches a
    // fault reported without cause.
    EXPECT_EQ(faults.size(), 4u) << joined(faults);
    EXPECT_TRUE(has(faults, at + QString::fromUtf8("«Un texto que no cabe» (QLabel cortado): text cut by ")))
        << joined(faults);
    EXPECT_TRUE(
        has(faults,
            at + QString::fromUtf8("«Un texto largo partido en varias líneas que no caben» (QLabel partido): "
                                   "wrapped text (height) cut by ")))
        << joined(faults);
    EXPECT_TRUE(has(
        faults, at + QString::fromUtf8("«uno» (QPushButton) and «Dos» (QPushButton) overlap by 30×20 px")))
        << joined(faults);
    // The head of the painted text and the full text after the ellipsis are checked apart, because
    // where the cut falls depends on the measured font.
    EXPECT_TRUE(has(faults, at + QString::fromUtf8("«Repetir la lista entera» (zc::Toggle): «Repeti")))
        << joined(faults);
    EXPECT_TRUE(has(faults, QString::fromUtf8("…» is «Repetir la lista entera» cut, "))) << joined(faults);
    // The match is case-sensitive, so the "cabe" inside the cut label's text does not count here.
    EXPECT_FALSE(has(faults, "Cabe")) << joined(faults);
  }
  // The overlap by design, declared: only the cut texts remain.
  const std::vector<QString> rest = auditLayout(d, {"prueba", 96, "dia"}, {{"Dos", "uno", "by design"}});
  // The pair is declared as "Dos", "uno", the reverse of the reported order, and still takes one
  // fault off the four.
  EXPECT_EQ(rest.size(), 3u) << joined(rest);
}

TEST(LayoutAudit, NamesACutPillAndFadersOnOneSpotOfACanvas) {
  test::qtApp();
  Look::installFontSubstitutions();
  Look look;
  FxKit kit(look);
  double a = 0, b = 0;
  // The keys are the ids given to vfader below. The lambdas hold references to the locals above,
  // which therefore have to outlive the canvas.
  kit.faders["a"] = Fader{0, 1, 0.1, 0, [&] { return a; }, [&](double v) { a = v; }};
  kit.faders["b"] = Fader{0, 1, 0.1, 0, [&] { return b; }, [&](double v) { b = v; }};
  FxCanvas canvas(look, kit, "Lienzo");
  canvas.resize(300, 200);
  // Runs at each repaint, including the audit's own at its ratio, so it must draw the same
  // controls every time.
  canvas.paint = [&](QPainter& p, const QRect& r) {
    p.fillRect(r, Qt::white);
    kit.pill(p, QRect(10, 10, 30, 24), QString::fromUtf8("Un botón largo"), false, kFlatPill, "largo", 0);
    kit.pill(p, QRect(200, 10, 90, 24), "Plano", false, kFlatPill, "plano", 0);
    kit.vfader(p, QRect(100, 50, 18, 120), "a", true, "Graves", "+3.0", "Graves");
    // Ten px right of the first fader, which is 18 wide: x 100 to 118 against 110 to 128 leaves 8
    // px in common.
    kit.vfader(p, QRect(110, 50, 18, 120), "b", true, "Agudos", "-2.0", "Agudos");
  };
  canvas.show();
  QCoreApplication::processEvents();

  const std::vector<QString> faults = auditLayout(canvas, {"lienzo", 144, "dia"});
  const QString at = QString::fromUtf8("lienzo, 144 dpi, dia: «Lienzo» (zc::FxCanvas): ");
  // One cut pill, two collisions of texts (captions and values) and one overlap of areas.
  EXPECT_EQ(faults.size(), 4u) << joined(faults);
  EXPECT_TRUE(has(faults, at + QString::fromUtf8("«Un botón largo» cut by "))) << joined(faults);
  EXPECT_TRUE(has(faults, at + QString::fromUtf8("the texts «+3.0» and «-2.0» run into each other by ")))
      << joined(faults);
  EXPECT_TRUE(has(faults, at + QString::fromUtf8("the texts «Graves» and «Agudos» run into each other by ")))
      << joined(faults);
  EXPECT_TRUE(has(faults, at + QString::fromUtf8("the controls «Graves» and «Agudos» overlap by 8×")))
      << joined(faults);
  EXPECT_FALSE(has(faults, "Plano")) << joined(faults);
}

}  // namespace
}  // namespace zc
