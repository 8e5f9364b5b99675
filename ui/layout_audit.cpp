#include "ui/layout_audit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QPaintEngine>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <set>

#include "ui/controls.h"
#include "ui/fx_kit.h"

namespace zc {

namespace {

// Advance widths end with the last glyph's right bearing, which is nearly
// always blank: a text may pass its rectangle by up to half a pixel.
constexpr qreal kSlack = 0.5;

// The font a text is laid out with at the ratio, in device pixels.
QFont atRatio(const QFont& f, qreal ratio) {
  QFont g = f;
  if (f.pixelSize() > 0) {
    g.setPixelSize(std::max(1, static_cast<int>(std::lround(f.pixelSize() * ratio))));
  } else {
    g.setPointSizeF(f.pointSizeF() * ratio);
  }
  return g;
}

// A line's width in logical pixels: the widest of its layout at 1.0 (what
// Qt lays a scaled painter's text out with) and at the ratio (what a screen
// of that density lays it out with; hinting makes the two differ).
qreal widthOf(const QFont& f, const QString& s, qreal ratio) {
  qreal w = QFontMetricsF(f).horizontalAdvance(s);
  if (ratio != 1) w = std::max(w, QFontMetricsF(atRatio(f, ratio)).horizontalAdvance(s) / ratio);
  return w;
}

qreal widestLine(const QFont& f, const QString& s, qreal ratio) {
  qreal w = 0;
  for (const QString& line : s.split('\n')) w = std::max(w, widthOf(f, line, ratio));
  return w;
}

// The wrapped text's size within `width`.
QSizeF wrappedSize(const QFont& f, const QString& s, int width, int align, qreal ratio) {
  const int flags = align | Qt::TextWordWrap;
  QSizeF size = QFontMetricsF(f).boundingRect(QRectF(0, 0, width, 1e6), flags, s).size();
  if (ratio != 1) {
    const QSizeF scaled =
        QFontMetricsF(atRatio(f, ratio)).boundingRect(QRectF(0, 0, width * ratio, 1e6), flags, s).size() /
        ratio;
    size = size.expandedTo(scaled);
  }
  return size;
}

// "&Guardar" shows as "Guardar"; "&&" as "&".
QString withoutMnemonic(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// What a person or a screen reader calls the widget: its accessible name
// (set, else what its accessible interface says; a canvas keeps its own),
// else its object name, else its text.
QString plainName(const QWidget* w) {
  if (const auto* c = qobject_cast<const FxCanvas*>(w)) return c->name;
  QString n = w->accessibleName();
  if (n.isEmpty()) {
    // The painted controls give their name through their accessible interface.
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(w)))
      n = a->text(QAccessible::Name);
  }
  if (n.isEmpty()) n = w->objectName();
  if (n.isEmpty()) {
    if (const auto* l = qobject_cast<const QLabel*>(w)) n = l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) n = withoutMnemonic(b->text());
  }
  return n;
}

// «name» (class), with the object name when it says something else.
QString nameOf(const QWidget* w) {
  const QString name = plainName(w);
  QString kind = w->metaObject()->className();
  if (!w->objectName().isEmpty() && w->objectName() != name) kind += " " + w->objectName();
  return QString::fromUtf8("«%1» (%2)").arg(name, kind);
}

QString px(qreal v) { return QString::number(v, 'f', 1) + " px"; }

// A paint device that draws nothing and keeps each run of text a widget
// paints, with where its baseline starts in the widget: the painted
// controls lay their texts out themselves, and what runs past the widget's
// edge is cut there.
class TextRecorder : public QPaintDevice {
 public:
  struct Run {
    QPointF at;  // start of the baseline
    QFont font;
    QString text;
  };

  explicit TextRecorder(QSize size) : size_(size), engine_(this) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  std::vector<Run> runs;

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmNumColors: return 1 << 24;
      case PdmDepth: return 32;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  class Engine : public QPaintEngine {
   public:
    explicit Engine(TextRecorder* owner) : QPaintEngine(AllFeatures), owner_(owner) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState& s) override {
      if (s.state() & DirtyTransform) transform_ = s.transform();
    }
    void drawTextItem(const QPointF& p, const QTextItem& ti) override {
      owner_->runs.push_back({transform_.map(p), ti.font(), ti.text()});
    }
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    Type type() const override { return User; }

   private:
    TextRecorder* owner_;
    QTransform transform_;
  };

  QSize size_;
  mutable Engine engine_;
};

class Audit {
 public:
  Audit(const AuditPlace& place, const std::vector<AllowedOverlap>& allowed)
      : ratio_(place.dpi / 96.0), allowed_(allowed) {
    prefix_ = QString("%1, %2 dpi, %3: ").arg(place.window).arg(place.dpi).arg(place.theme);
  }

  std::vector<QString> faults;

  void label(QLabel* l) {
    if (l->text().isEmpty() || !l->pixmap().isNull()) return;
    QRect cr = l->contentsRect();
    const int m = l->margin();
    cr.adjust(m, m, -m, -m);
    if (l->indent() > 0) {
      const Qt::Alignment a = l->alignment();
      if (a & Qt::AlignLeft) cr.setLeft(cr.left() + l->indent());
      if (a & Qt::AlignRight) cr.setRight(cr.right() - l->indent());
    }
    const bool rich = l->textFormat() == Qt::RichText ||
                      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    QSizeF need;
    if (rich) {
      QTextDocument doc;
      doc.setDocumentMargin(0);
      doc.setDefaultFont(l->font());
      doc.setHtml(l->text());
      if (l->wordWrap()) doc.setTextWidth(cr.width());
      need = QSizeF(doc.idealWidth(), doc.size().height());
    } else {
      const QString text = l->buddy() ? withoutMnemonic(l->text()) : l->text();
      need = l->wordWrap()
                 ? wrappedSize(l->font(), text, cr.width(), static_cast<int>(l->alignment()), ratio_)
                 : QSizeF(widestLine(l->font(), text, ratio_), 0);
    }
    fits(l, need.width(), cr.width(), "text");
    if (l->wordWrap()) fits(l, need.height(), cr.height(), "wrapped text (height)");
  }

  void button(QAbstractButton* b) {
    if (b->text().isEmpty()) return;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    QStyle::SubElement element;
    if (auto* pb = qobject_cast<QPushButton*>(b)) {
      if (pb->isFlat()) opt.features |= QStyleOptionButton::Flat;
      if (pb->menu()) opt.features |= QStyleOptionButton::HasMenu;
      if (pb->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
      if (pb->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
      element = QStyle::SE_PushButtonContents;
    } else if (qobject_cast<QCheckBox*>(b)) {
      element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<QRadioButton*>(b)) {
      element = QStyle::SE_RadioButtonContents;
    } else {
      return;  // tool buttons and painted buttons lay their text out themselves
    }
    const QRect cr = b->style()->subElementRect(element, &opt, b);
    qreal need = widthOf(b->font(), withoutMnemonic(b->text()), ratio_);
    if (element == QStyle::SE_PushButtonContents && !opt.icon.isNull()) need += opt.iconSize.width() + 4;
    fits(b, need, cr.width(), "text");
  }

  void header(QHeaderView* h) {
    if (h->orientation() != Qt::Horizontal || !h->model()) return;
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    for (int i = 0; i < h->count(); ++i) {
      if (h->isSectionHidden(i) || h->sectionSize(i) == 0) continue;
      const QString text = h->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
      if (text.isEmpty()) continue;
      QFont font = h->font();
      const QVariant f = h->model()->headerData(i, Qt::Horizontal, Qt::FontRole);
      if (f.canConvert<QFont>()) font = f.value<QFont>();
      int room = h->sectionSize(i) - 2 * margin;
      if (h->isSortIndicatorShown() && h->sortIndicatorSection() == i)
        room -= h->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h) + margin;
      const qreal need = widthOf(font, text, ratio_);
      if (need > room + kSlack)
        fault(nameOf(h) + QString(" section «%1»: text cut by %2 (%3 in %4)")
                              .arg(text, px(need - room), px(need), px(room)));
    }
  }

  // A painted control: every run of text it paints stays inside it, and
  // none is one of its own texts elided (the controls elide rather than
  // overflow: "Repetir…" painted where the control is named "Repetir lista").
  void painted(Control* c) {
    TextRecorder rec(c->size());
    c->render(&rec, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRectF inside = QRectF(c->rect()).adjusted(-kSlack, -kSlack, kSlack, kSlack);
    for (const TextRecorder::Run& r : rec.runs) {
      if (r.text.trimmed().isEmpty()) continue;
      const qreal width = widthOf(r.font, r.text, ratio_);
      // Across: the advance, which elision works with; up and down: the
      // glyphs' own extent (digits under a meter reach neither the font's
      // ascent nor its descent, and a cut there would show nothing).
      const QRectF glyphs = QFontMetricsF(r.font).tightBoundingRect(r.text);
      const QRectF ink(r.at.x(), r.at.y() + glyphs.top(), width, glyphs.height());
      const QRectF shown = ink & inside;
      if (shown != ink)
        fault(nameOf(c) +
              QString(": «%1» runs past its edge by %2 across, %3 down")
                  .arg(r.text, px(ink.width() - shown.width()), px(ink.height() - shown.height())));
      const QString whole = elidedFrom(c, r.text);
      if (!whole.isEmpty())
        fault(nameOf(c) + QString(": «%1» is «%2» cut, %3 short")
                              .arg(r.text, whole, px(widthOf(r.font, whole, ratio_) - width)));
    }
  }

  // The control's own text that `run` shows elided, if it is one: its
  // accessible name, description or value holds the run's stem but not the
  // run itself (a text may end in "…" of its own: "Al aire…").
  static QString elidedFrom(Control* c, const QString& run) {
    static const QString kEllipsis = QString::fromUtf8("…");
    if (!run.endsWith(kEllipsis)) return {};
    const QString stem = run.chopped(kEllipsis.size());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
    if (!a || stem.trimmed().isEmpty()) return {};
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
      const QString own = a->text(kind);
      if (own.contains(run, Qt::CaseInsensitive)) return {};
      const qsizetype at = own.indexOf(stem, 0, Qt::CaseInsensitive);
      if (at >= 0) return own.mid(at);
    }
    return {};
  }

  // The widgets that are controls, below `w` and not inside another control.
  void controls(QWidget* w, std::vector<QWidget*>& out) const {
    for (QObject* o : w->children()) {
      auto* c = qobject_cast<QWidget*>(o);
      if (!c || c->isWindow() || !c->isVisible()) continue;
      if (isContainer(c)) {
        controls(c, out);
      } else {
        out.push_back(c);
      }
    }
  }

  void overlaps(QWidget& top) {
    std::vector<QWidget*> all;
    controls(&top, all);
    std::vector<QRect> rects;
    for (QWidget* w : all) rects.push_back(shownRect(w, &top));
    for (size_t i = 0; i < all.size(); ++i) {
      for (size_t j = i + 1; j < all.size(); ++j) {
        const QRect both = rects[i] & rects[j];
        if (both.isEmpty() || allowed(all[i], all[j])) continue;
        fault(QString("%1 and %2 overlap by %3×%4 px")
                  .arg(nameOf(all[i]), nameOf(all[j]))
                  .arg(both.width())
                  .arg(both.height()));
      }
    }
  }

  void canvas(FxCanvas* c) {
    std::vector<KitText> texts;
    c->kit.drawnTexts = &texts;
    c->render(ratio_);
    c->kit.drawnTexts = nullptr;
    const QString where = nameOf(c);

    std::vector<std::pair<QRectF, const KitText*>> inks;
    for (const KitText& t : texts) {
      if (t.text.isEmpty()) continue;
      const qreal need = widthOf(t.font, t.text, ratio_);
      if (t.fit && need > t.box.width() + kSlack)
        fault(where + QString(": «%1» cut by %2 (%3 in %4)")
                          .arg(t.text, px(need - t.box.width()), px(need))
                          .arg(t.box.width()));
      const QRectF ink = inkRect(t, std::min(need, t.fit ? qreal(t.box.width()) : need));
      if (!QRectF(c->rect()).contains(ink.adjusted(kSlack, kSlack, -kSlack, -kSlack)))
        fault(where + QString(": «%1» runs past the canvas's edge").arg(t.text));
      inks.emplace_back(ink, &t);
    }
    for (size_t i = 0; i < inks.size(); ++i) {
      for (size_t j = i + 1; j < inks.size(); ++j) {
        const QRectF both = inks[i].first & inks[j].first;
        if (both.width() <= kSlack || both.height() <= kSlack) continue;
        if (allowed(inks[i].second->text, inks[j].second->text)) continue;
        fault(where + QString(": the texts «%1» and «%2» run into each other by %3")
                          .arg(inks[i].second->text, inks[j].second->text, px(both.width())));
      }
    }

    const std::vector<HitArea>& hits = c->kit.hits;
    for (size_t i = 0; i < hits.size(); ++i) {
      for (size_t j = i + 1; j < hits.size(); ++j) {
        const QRect both = hits[i].r & hits[j].r;
        if (both.isEmpty() || allowed(hits[i].id, hits[j].id)) continue;
        fault(where + QString(": the controls «%1» and «%2» overlap by %3×%4 px")
                          .arg(hits[i].name, hits[j].name)
                          .arg(both.width())
                          .arg(both.height()));
      }
    }
  }

 private:
  qreal ratio_;
  const std::vector<AllowedOverlap>& allowed_;
  QString prefix_;

  void fault(const QString& what) { faults.push_back(prefix_ + what); }

  void fits(const QWidget* w, qreal need, int room, const char* what) {
    if (need <= room + kSlack) return;
    fault(nameOf(w) + QString(": %1 cut by %2 (%3 in %4)").arg(what, px(need - room), px(need)).arg(room));
  }

  static bool isContainer(const QWidget* w) {
    static const std::set<QString> kinds = {"QWidget",   "QFrame",     "QScrollArea", "QStackedWidget",
                                            "QSplitter", "QGroupBox",  "QTabWidget",  "QDialogButtonBox",
                                            "QDialog",   "QMainWindow"};
    return kinds.count(w->metaObject()->className()) > 0;
  }

  // By either name of each: what a screen reader says or the object name.
  bool allowed(const QWidget* a, const QWidget* b) const {
    for (const QString& x : {plainName(a), a->objectName()}) {
      for (const QString& y : {plainName(b), b->objectName()}) {
        if (!x.isEmpty() && !y.isEmpty() && allowed(x, y)) return true;
      }
    }
    return false;
  }

  bool allowed(const QString& a, const QString& b) const {
    return std::any_of(allowed_.begin(), allowed_.end(), [&](const AllowedOverlap& o) {
      return (o.a == a && o.b == b) || (o.a == b && o.b == a);
    });
  }

  // The part of w on screen, in top's coordinates: each parent clips it.
  static QRect shownRect(QWidget* w, QWidget* top) {
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
      r &= QRect(p->mapTo(top, QPoint(0, 0)), p->size());
    return r & top->rect();
  }

  // Where the kit's text lands: aligned in its box, centred vertically on
  // its line (as QPainter::drawText lays one line out), as tall as its ink.
  QRectF inkRect(const KitText& t, qreal width) const {
    const QFontMetricsF fm(t.font);
    qreal x = t.box.x();
    if (t.align & Qt::AlignHCenter) {
      x += (t.box.width() - width) / 2;
    } else if (t.align & Qt::AlignRight) {
      x += t.box.width() - width;
    }
    const qreal baseline = t.box.y() + (t.box.height() - fm.height()) / 2 + fm.ascent();
    const QRectF tight = fm.tightBoundingRect(t.text);
    return QRectF(x, baseline + tight.top(), width, tight.height());
  }
};

}  // namespace

std::vector<QString> auditLayout(QWidget& top, const AuditPlace& place,
                                 const std::vector<AllowedOverlap>& allowed) {
  Audit audit(place, allowed);
  QList<QWidget*> all = top.findChildren<QWidget*>();
  all.prepend(&top);
  for (QWidget* w : all) {
    if (!w->isVisible() || (w != &top && w->window() != top.window())) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) audit.label(l);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) audit.button(b);
    if (auto* h = qobject_cast<QHeaderView*>(w)) audit.header(h);
    if (auto* c = qobject_cast<FxCanvas*>(w)) {
      audit.canvas(c);
    } else if (auto* painted = qobject_cast<Control*>(w)) {
      audit.painted(painted);
    }
  }
  audit.overlaps(top);
  return std::move(audit.faults);
}

}  // namespace zc
