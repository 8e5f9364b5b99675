/*
 * Draws each shape into a small transparent image and compares the touched pixels with a picture
 * written as rows of characters. The painter starts with anti-aliasing on, so a fill that failed
 * to switch it off would show up as extra pixels at the edges.
 */
#include "ui/fill.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/qt_app.h"

namespace zc {
namespace {

// The painted pixels of a small image as rows of '#' and '.'.
std::vector<std::string> picture(const QImage& img) {
  std::vector<std::string> rows;
  for (int y = 0; y < img.height(); ++y) {
    std::string row;
    // Any alpha above zero counts as painted, so even a faint smoothed edge becomes '#'.
    for (int x = 0; x < img.width(); ++x) row += qAlpha(img.pixel(x, y)) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

template <class Draw>
std::vector<std::string> draw(int w, int h, Draw&& d) {
  test::qtApp();
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels until it is filled.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);  // the fills must not inherit it
  d(p);
  // The painter has to finish before the image is read.
  p.end();
  return picture(img);
}

// For r = 2 the limit is 2² + 2 = 6. Two rows from the centre leaves 6 − 4 = 2, so dx is 1 and the
// row has 3 pixels; one row away leaves 5, so dx is 2 and it has 5. Radius 3 just fills the 7 × 7
// image.
TEST(FillCircle, CoversTheInscribedDiscOfTheOddBox) {
  struct Case {
    int r;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {-1, {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
      {0, {".......", ".......", ".......", "...#...", ".......", ".......", "......."}},
      {1, {".......", ".......", "..###..", "..###..", "..###..", ".......", "......."}},
      {2, {".......", "..###..", ".#####.", ".#####.", ".#####.", "..###..", "......."}},
      {3, {"..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###.."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draw(7, 7, [&](QPainter& p) { fillCircle(p, Qt::red, 3, 3, c.r); }), c.rows) << c.r;
  }
}

TEST(FillPoly, FillsPixelCentresInsideEvenOdd) {
  const std::vector<std::string> rect = {"####....", "####....", "####....", "........"};
  EXPECT_EQ(draw(8, 4, [](QPainter& p) { fillPoly(p, Qt::red, QPolygon({{0, 0}, {4, 0}, {4, 3}, {0, 3}})); }),
            rect);
  // The connect button's play triangle: corners (x, y − f), (x + 3f/2, y), (x, y + f), f = 4.
  const std::vector<std::string> play = {"#.......", "##......", "####....", "#####...",
                                         "#####...", "####....", "##......", "#......."};
  // In the third row the pixel centres lie at y = 2.5, where the slanted edge is at x = 6 × 2.5 /
  // 4 = 3.75, so the four centres from 0.5 to 3.5 are inside.
  EXPECT_EQ(draw(8, 8, [](QPainter& p) { fillPoly(p, Qt::red, QPolygon({{0, 0}, {6, 4}, {0, 8}})); }), play);
  // Two rectangles in one outline: where they overlap, even-odd leaves a hole.
  const std::vector<std::string> overlap = {"####..", "##..##", "####.."};
  EXPECT_EQ(draw(6, 3,
                 [](QPainter& p) {
                   // The second rectangle covers x 2 to 6 in the middle row, so pixels 2 and 3 lie
                   // in both and stay empty.
                   fillPoly(p, Qt::red,
                            QPolygon({{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}, {2, 1}, {6, 1}, {6, 2}, {2, 2}, {2, 1}}));
                 }),
            overlap);
}

// The picture is ignored here; the checks run inside the callback, while the painter is still
// active.
TEST(Fills, LeaveThePainterAsFound) {
  draw(4, 4, [](QPainter& p) {
    p.setPen(QPen(Qt::blue, 3));
    p.setBrush(Qt::green);
    fillPoly(p, Qt::red, QPolygon({{0, 0}, {2, 0}, {2, 2}}));
    fillCircle(p, Qt::red, 1, 1, 1);
    EXPECT_EQ(p.pen().color(), QColor(Qt::blue));
    EXPECT_EQ(p.pen().width(), 3);
    EXPECT_EQ(p.brush().color(), QColor(Qt::green));
    EXPECT_TRUE(p.renderHints() & QPainter::Antialiasing);
  });
}

}  // namespace
}  // namespace zc
