/*
 * Checks the DPI rounding, the cache keys, the reuse of bitmaps, brushes and pens, and the font
 * substitution of Look. Caching is observed from outside in two ways: iconCache is public, so keys
 * and entry counts can be asserted, and QPixmap::cacheKey or an object's address tells a reused
 * item from an equal new one. Tests that make fonts, pixmaps or widgets call test::qtApp() first,
 * and each builds its own Look, so no cache carries over.
 */
#include "ui/look.h"

#include <QFontInfo>
#include <QImage>

#include <gtest/gtest.h>

#include "tests/support/qt_app.h"
#include "ui/raster/raster.h"

namespace zc {
namespace {

// Many cases are exact ties, where rounding modes differ: 75 at 144 DPI is 112.5 and must give
// 113, while rounding half to even would give 112. The case of -1 gives -1.5 and must go to -2,
// away from zero.
TEST(Look, PxRoundsHalfAwayFromZeroAtTheWindowsDpi) {
  test::qtApp();
  Look look;
  EXPECT_EQ(look.px(75), 75);  // before a window: unchanged
  EXPECT_EQ(look.px(0.5), 1);
  struct Case {
    int dpi;
    double v;
    int px;
  };
  for (const Case c : {Case{96, 150, 150}, Case{144, 75, 113}, Case{144, 1, 2}, Case{144, 150, 225},
                       Case{120, 2, 3}, Case{120, 6, 8}, Case{144, -1, -2}, Case{192, 0.25, 1}}) {
    look.setDpi(c.dpi);
    EXPECT_EQ(look.px(c.v), c.px) << c.dpi << " " << c.v;
  }
  // The pin has to be lifted first, since a fixed DPI would hide the window's own.
  look.setDpi(0);
  QWidget window;
  look.setWindow(&window);
  EXPECT_EQ(look.dpi(), window.logicalDpiX());
}

// The key builders are static and need no Look or application. The literal numbers also pin the
// theme colours, so changing the day Accent or the night Edit colour fails here.
TEST(Look, CacheKeysPrintFlagsAsWordsAndColoursRedLow) {
  EXPECT_EQ(Look::colourWord(QColor(220, 38, 38)), 220u + 38u * 256 + 38u * 65536);
  EXPECT_EQ(Look::knobKey(56, 80, false, DayTheme().Accent), "knob|56|80|false|15426341");
  EXPECT_EQ(Look::iconKey("play", 40, true, true, false, false, NightTheme().Edit),
            "play|40|true|true|false|false|3615526");
}

// All three providers return true, so a flag that leaked into another icon's key would show up as
// a second "true", or as a first one for "stop".
TEST(Look, IconKeyCarriesOnlyTheFlagItsIconShows) {
  test::qtApp();
  Look look;
  look.playActive = [] { return true; };
  look.recordActive = [] { return true; };
  look.updateAvailable = [] { return true; };
  const QColor plate = look.th.Edit;
  const quint32 p = Look::colourWord(plate);
  struct Case {
    const char* name;
    QString key;
  };
  for (const Case& c : {Case{"play", QString("play|34|false|true|false|false|%1").arg(p)},
                        Case{"rec", QString("rec|34|false|false|true|false|%1").arg(p)},
                        Case{"update", QString("update|34|false|false|false|true|%1").arg(p)},
                        Case{"stop", QString("stop|34|false|false|false|false|%1").arg(p)}}) {
    const QPixmap pm = look.iconBitmap(c.name, 34, look.th.Panel, plate);
    ASSERT_FALSE(pm.isNull());
    EXPECT_EQ(pm.size(), QSize(34, 34));
    ASSERT_TRUE(look.iconCache.contains(c.key)) << c.key.toStdString();
    // A hit gives the very bitmap rendered the first time.
    EXPECT_EQ(look.iconBitmap(c.name, 34, look.th.Panel, plate).cacheKey(), pm.cacheKey());
  }
  // Four names give four entries; the repeated request in each round added none.
  EXPECT_EQ(look.iconCache.size(), 4);
}

TEST(Look, StateChangesSelectAnotherBitmap) {
  test::qtApp();
  Look look;
  bool playing = false;
  // Captured by reference, so flipping the variable is seen at the next request without setting
  // the provider again.
  look.playActive = [&] { return playing; };
  const QImage paused = look.iconBitmap("play", 40, look.th.Panel, look.th.Edit).toImage();
  playing = true;
  const QImage pause = look.iconBitmap("play", 40, look.th.Panel, look.th.Edit).toImage();
  EXPECT_NE(paused, pause);
  look.th = NightTheme();
  look.knobBitmap(50, 80);
  EXPECT_TRUE(look.iconCache.contains(Look::knobKey(50, 80, true, NightTheme().Accent)));
  // Two play icons, one for each state, and one night dial; switching the theme removed nothing.
  EXPECT_EQ(look.iconCache.size(), 3);
}

TEST(Look, NothingIsCachedWhenNoBitmapCanBeMade) {
  test::qtApp();
  Look look;
  EXPECT_TRUE(look.iconBitmap("stop", 0, look.th.Panel, look.th.Edit).isNull());
  EXPECT_TRUE(look.knobBitmap(0, 10).isNull());
  EXPECT_TRUE(look.iconCache.isEmpty());
}

// Comparing addresses proves that the stored object itself comes back, which comparing values
// could not.
TEST(Look, BrushesAndPensAreMadeOnce) {
  test::qtApp();
  Look look;
  const QBrush& b = look.brush(QColor(1, 2, 3));
  EXPECT_EQ(&look.brush(QColor(1, 2, 3)), &b);
  EXPECT_EQ(b.color(), QColor(1, 2, 3));
  EXPECT_EQ(&look.pen(Qt::red, 0), &look.pen(Qt::red, 1));  // up to 1: the one-pixel pen
  EXPECT_EQ(look.pen(Qt::red, 1).width(), 1);
  EXPECT_EQ(look.pen(Qt::red, 3).width(), 3);
  EXPECT_NE(&look.pen(Qt::red, 3), &look.pen(Qt::blue, 3));
}

TEST(Look, WindowsFontsResolveToInstalledOnes) {
  test::qtApp();
  Look::installFontSubstitutions();
  Look look;
  EXPECT_EQ(look.fontUI.pointSizeF(), 9);
  EXPECT_TRUE(look.fontBig.bold());
  // QFontInfo reports the family really matched, while QFont would repeat the name asked for. The
  // test therefore needs a machine with one of the substitutes and without the Windows fonts.
  const QString ui = QFontInfo(look.fontUI).family();
  EXPECT_TRUE(ui == "Open Sans" || ui == "DejaVu Sans") << ui.toStdString();
  const QString mono = QFontInfo(QFont("Consolas")).family();
  EXPECT_TRUE(mono == "Inconsolata" || mono == "DejaVu Sans Mono") << mono.toStdString();
}

}  // namespace
}  // namespace zc

namespace zc {
namespace {

TEST(Look, ScaledBitmapsAreCachedPerImageAndSize) {
  test::qtApp();
  Look look;
  auto image = std::make_shared<Image>();
  image->width = 4;
  image->height = 2;
  // Four bytes for each of the 4 x 2 pixels, 32 in all.
  image->rgba.assign(4 * 2 * 4, 200);
  const QPixmap a = look.scaledBitmap("cover", image, 32);
  ASSERT_FALSE(a.isNull());
  EXPECT_EQ(a.size(), QSize(32, 32));
  EXPECT_EQ(look.scaledBitmap("cover", image, 32).cacheKey(), a.cacheKey()) << "the same bitmap, not a new one";
  EXPECT_EQ(look.iconCache.size(), 1);
  // Another size or another picture object: entries of their own.
  look.scaledBitmap("cover", image, 16);
  // Equal pixels at another address: the key uses the object's address, not its content.
  auto other = std::make_shared<Image>(*image);
  look.scaledBitmap("cover", other, 32);
  look.scaledBitmap("logo", other, 32);
  // The entries are cover at 32 and at 16 from the first image, then cover and logo at 32 from the
  // second.
  EXPECT_EQ(look.iconCache.size(), 4);
  EXPECT_TRUE(look.scaledBitmap("cover", image, 3).isNull());
  EXPECT_TRUE(look.scaledBitmap("cover", nullptr, 32).isNull());
  // A new track lets go of every cover bitmap, not the logo's.
  look.forgetBitmaps("cover|");
  EXPECT_EQ(look.iconCache.size(), 1);
}

}  // namespace
}  // namespace zc
