// The cover beside what plays: the file's own picture or a catalogue's,
// looked up on a worker. Every request has a number; an answer that comes
// back after a newer track started is dropped, so a slow catalogue can never
// put an earlier song's cover under the current one.

#include <QImage>

#include <cstring>

#include "app/app.h"
#include "app/mpris.h"
#include "ui/main_window.h"
#include "ui/player_view.h"

namespace zc {

namespace {

// JPEG or PNG, told apart by their content; nullptr when neither decodes.
std::shared_ptr<const Image> decodePicture(const std::vector<uint8_t>& bytes) {
  QImage decoded;
  if (!decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size())) || decoded.isNull()) return nullptr;
  const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  auto img = std::make_shared<Image>();
  img->width = rgba.width();
  img->height = rgba.height();
  img->premultiplied = true;
  img->rgba.resize(static_cast<size_t>(img->width) * static_cast<size_t>(img->height) * 4);
  for (int y = 0; y < img->height; ++y)
    std::memcpy(img->rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(img->width) * 4, rgba.constScanLine(y),
                static_cast<size_t>(img->width) * 4);
  return img;
}

}  // namespace

void App::loadCover(const Item& item) {
  sync([this, item] {
    const int seq = ++coverSeq;
    coverImg.reset();
    if (mw) mw->player().setCover(nullptr);
    const CoverServices services = coverServices;
    background([this, item, seq, services] {
      FoundCover found = FindCover(item, services);
      if (found.picture.empty()) return;
      auto picture = decodePicture(found.picture);
      if (!picture) return;
      sync([this, seq, picture, source = found.source] { showCover(seq, picture, source); });
    });
  });
}

void App::showCover(int seq, std::shared_ptr<const Image> picture, const std::string& source) {
  if (seq != coverSeq) return;
  coverImg = std::move(picture);
  if (mw) mw->player().setCover(coverImg);
  if (mediaKeys) mediaKeys->coverShown(seq, coverImg);
  if (source != "archivo" && source != "caché") log("Portada encontrada en " + source + ".");
}

}  // namespace zc
