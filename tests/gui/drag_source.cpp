// A file manager's part in a drop, for the window tests: a small window that
// starts a real drag of the files named on its command line (text/uri-list)
// when the left button goes down on it, so the program under test receives
// the drop through the X server's drag-and-drop protocol like any other.
//
//   zc_drag_source FILE...    prints "listo" once its window is shown

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget {
 public:
  explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle("Origen de arrastre");
    setFixedSize(120, 80);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    mime->setUrls(urls_);
    drag->setMimeData(mime);
    const Qt::DropAction done = drag->exec(Qt::CopyAction);
    std::printf("soltado: %d\n", static_cast<int>(done));
    std::fflush(stdout);
  }

 private:
  QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<QUrl> urls;
  for (int i = 1; i < argc; ++i) urls.push_back(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i])));
  Source w(urls);
  w.move(1100, 600);
  w.show();
  QTimer::singleShot(200, [] {
    std::printf("listo\n");
    std::fflush(stdout);
  });
  return QApplication::exec();
}
