#pragma once

// Screenshots of windows for a person to look at, and the layout check run
// on each (ui/layout_audit.h). Qt 6 reaches 144 DPI through a device pixel
// ratio of 1.5 (QT_SCALE_FACTOR and QT_FONT_DPI both end there), so a
// picture at 144 DPI is rendered into an image of that ratio: text, shapes
// and rasterised bitmaps land on device pixels as on such a screen.
// Header-only: the support library links no Qt.

#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ui/layout_audit.h"

namespace zc::test {

// $ZC_SCREENSHOT_DIR/<sub> (else the temporary folder's
// zorzalcast-capturas/<sub>), made when missing.
inline QString screenshotDir(const char* sub) {
  const char* env = std::getenv("ZC_SCREENSHOT_DIR");
  const std::filesystem::path dir = env && *env
                                        ? std::filesystem::path(env)
                                        : std::filesystem::temp_directory_path() / "zorzalcast-capturas";
  const QString path = QString::fromStdString((dir / sub).string());
  QDir().mkpath(path);
  return path;
}

// The widget as painted at the ratio.
inline QImage shot(QWidget& w, qreal ratio) {
  QImage img((QSizeF(w.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(ratio);
  img.fill(Qt::transparent);
  w.render(&img);
  return img;
}

// One test failure per cut text or overlapping pair the layout check finds.
inline void expectLaidOut(QWidget& w, const AuditPlace& place,
                          const std::vector<AllowedOverlap>& allowed = {}) {
  for (const QString& fault : auditLayout(w, place, allowed)) ADD_FAILURE() << fault.toStdString();
}

}  // namespace zc::test
