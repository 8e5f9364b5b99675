// Screen-reader side of the processing windows' canvas: the canvas is a
// group whose children are the controls its latest paint laid out, one per
// hit area, in drawing order:
//   vertical fader, horizontal slider   slider; value = the setting as the
//                                       fader edits it, settable; increase /
//                                       decrease one step; description = the
//                                       value as shown
//   switch                              check box, checked when on; press
//                                       and toggle flip it
//   tab and style pills                 radio button, checked when selected;
//                                       press selects
//   "Dejar plano"                       button; press
//   curve pill                          button with a pop-up; press opens
//                                       the curve menu (after the call
//                                       returns: the menu is modal)
// The child objects have no QObject of their own; each is keyed by the kind
// and id of its area, so that it stays the same object across repaints.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>

#include <map>

#include "ui/fx_kit.h"

namespace zc {

namespace {

// The kind is part of the key so that two areas of different kinds may share an id. Kind 3 with id
// "mid" gives "3|mid".
QString keyOf(const HitArea& a) { return QString::number(a.kind) + '|' + a.id; }

class FxCanvasAccessible;

// Stands for one control without holding its HitArea, because each paint empties and refills
// kit.hits. Every question looks the area up again by key. While the latest paint has no such area
// the object is invalid and answers empty, and it comes back to life if a later paint lays the
// area out again.
class FxControlAccessible : public QAccessibleInterface,
                            public QAccessibleValueInterface,
                            public QAccessibleActionInterface {
 public:
  FxControlAccessible(FxCanvas* canvas, QString key) : canvas_(canvas), key_(std::move(key)) {}

  // The returned pointer lasts only until the next paint, which clears the list. If two areas had
  // the same kind and id, the first one drawn would answer. A destroyed canvas gives null, like a
  // missing area.
  const HitArea* area() const {
    if (!canvas_) return nullptr;
    for (const HitArea& a : canvas_->kit.hits) {
      if (keyOf(a) == key_) return &a;
    }
    return nullptr;
  }
  bool isFader() const {
    const HitArea* a = area();
    return a && (a->kind == kVFader || a->kind == kHSlider);
  }

  bool isValid() const override { return area() != nullptr; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return canvas_ && canvas_->window() ? canvas_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(canvas_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  // A fader's number goes out through the value interface, so Value is filled only for the curve
  // pill. The description prefers the spoken wording and falls back to the drawn text: hslider
  // leaves spoken empty, so its drawn text is read.
  QString text(QAccessible::Text t) const override {
    const HitArea* a = area();
    if (!a) return {};
    switch (t) {
      case QAccessible::Name: return a->name;
      case QAccessible::Value: return a->kind == kCurvePill ? a->shown : QString();
      case QAccessible::Description:
        if (!isFader()) return QString();
        return a->spoken.isEmpty() ? a->shown : a->spoken;
      default: return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  // Hit areas are in canvas coordinates, while accessibility clients work in screen coordinates.
  // childAt converts the other way.
  QRect rect() const override {
    const HitArea* a = area();
    if (!a) return {};
    return QRect(canvas_->mapToGlobal(a->r.topLeft()), a->r.size());
  }
  QAccessible::Role role() const override {
    const HitArea* a = area();
    if (!a) return QAccessible::NoRole;
    switch (a->kind) {
      case kVFader:
      case kHSlider: return QAccessible::Slider;
      case kSwitch: return QAccessible::CheckBox;
      case kTabPill:
      case kStylePill: return QAccessible::RadioButton;
      case kCurvePill: return QAccessible::ButtonMenu;
      default: return QAccessible::Button;
    }
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const HitArea* a = area();
    if (!a) {
      s.invalid = true;
      return s;
    }
    s.focusable = true;
    // Comparing addresses works because area() returns a pointer into this same list. The range
    // check comes first, since focusIdx may be -1 or the list may still be empty before the first
    // paint.
    s.focused = canvas_->hasFocus() && canvas_->focusIdx >= 0 &&
                canvas_->focusIdx < static_cast<int>(canvas_->kit.hits.size()) &&
                &canvas_->kit.hits[static_cast<size_t>(canvas_->focusIdx)] == a;
    if (!canvas_->isVisible()) s.invisible = true;
    // The kind has to be checked here: a vertical fader also fills `on`, but with whether it is
    // active, which must not be read as a tick.
    if (a->kind == kSwitch || a->kind == kTabPill || a->kind == kStylePill) {
      s.checkable = true;
      s.checked = a->on;
    }
    if (a->kind == kCurvePill) s.hasPopup = true;
    return s;
  }
  // The casts matter: with several base classes each interface lies at its own address inside the
  // object, and a void* no longer carries the type needed to adjust it. Kinds other than faders
  // get no value interface.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface && isFader()) return static_cast<QAccessibleValueInterface*>(this);
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  // Value: the number as the fader edits it.
  QVariant currentValue() const override {
    // A key with no fader behind it gives an invalid QVariant, not 0, which could be mistaken for
    // a setting.
    const HitArea* a = area();
    Fader* f = a ? canvas_->kit.fader(a->id) : nullptr;
    return f ? QVariant(f->get()) : QVariant();
  }
  void setCurrentValue(const QVariant& v) override {
    const HitArea* a = area();
    if (a) canvas_->setFader(a->id, v.toDouble());
  }
  QVariant maximumValue() const override { return bound(&Fader::max); }
  QVariant minimumValue() const override { return bound(&Fader::min); }
  QVariant minimumStepSize() const override { return bound(&Fader::step); }

  // Actions.
  QStringList actionNames() const override {
    // The names offered here must stay in step with doAction, which ignores a name it does not
    // handle for the area's kind.
    if (isFader()) return {increaseAction(), decreaseAction(), setFocusAction()};
    const HitArea* a = area();
    if (a && a->kind == kSwitch) return {pressAction(), toggleAction(), setFocusAction()};
    if (a && a->kind == kCurvePill) return {pressAction(), showMenuAction(), setFocusAction()};
    return {pressAction(), setFocusAction()};
  }
  void doAction(const QString& name) override {
    const HitArea* a = area();
    if (!a) return;
    if (name == setFocusAction()) {
      // The index is set before the focus is requested. focusInEvent keeps an index that is
      // already set for this focus reason, whereas Tab or Backtab would move it to the first or
      // last control.
      canvas_->focusIdx = static_cast<int>(a - canvas_->kit.hits.data());
      canvas_->setFocus(Qt::OtherFocusReason);
      canvas_->update();
      return;
    }
    if (isFader()) {
      Fader* f = canvas_->kit.fader(a->id);
      if (!f) return;
      if (name == increaseAction()) canvas_->setFader(a->id, f->get() + f->step);
      if (name == decreaseAction()) canvas_->setFader(a->id, f->get() - f->step);
      return;
    }
    // Press, toggle and show-menu all end in the same activation, so a switch flips whichever of
    // the two names the client sends.
    if (name != pressAction() && name != toggleAction() && name != showMenuAction()) return;
    // Activation repaints, which rebuilds the list that `a` points into, so the work goes on with
    // a copy.
    const HitArea copy = *a;
    if (copy.kind == kCurvePill) {
      // The menu runs its own event loop: open it after this call has
      // answered, or the screen reader would wait for the menu to close.
      QPointer<FxCanvas> c = canvas_;
      // The canvas is also the timer's context, so the pending call is dropped if the canvas is
      // destroyed first. The area is captured by value because a paint may come in between.
      QTimer::singleShot(0, c, [c, copy] {
        if (c) c->activate(copy);
      });
      return;
    }
    canvas_->activate(copy);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  // Takes the limit or step to read as a pointer to member, so the three queries share one lookup
  // and one answer for a missing fader.
  QVariant bound(double Fader::*field) const {
    const HitArea* a = area();
    Fader* f = a ? canvas_->kit.fader(a->id) : nullptr;
    return f ? QVariant(f->*field) : QVariant();
  }

  // Clients may keep this object after the canvas is gone. The pointer then turns null and area()
  // reports nothing.
  QPointer<FxCanvas> canvas_;
  QString key_;
};

// Makes a child object the first time its index is asked for and finds it again by key afterwards.
// Objects whose area has left the layout stay in the map, so that they can be reused, until this
// interface is destroyed.
class FxCanvasAccessible : public QAccessibleWidget {
 public:
  explicit FxCanvasAccessible(FxCanvas* c) : QAccessibleWidget(c, QAccessible::Grouping) {}
  // The children have no QObject whose destruction would remove them from Qt's registry, so they
  // are deleted here by id.
  ~FxCanvasAccessible() override {
    for (auto& [key, id] : children_) QAccessible::deleteAccessibleInterface(id);
  }
  FxCanvas* canvas() const { return static_cast<FxCanvas*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return canvas()->name;
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return static_cast<int>(canvas()->kit.hits.size()); }
  // An index is a position in the latest paint, not an identity. If the areas go from A, B, C to
  // A, C, index 1 now returns the object that index 2 returned before. An index out of range, -1
  // included, gives null.
  QAccessibleInterface* child(int index) const override {
    const auto& hits = canvas()->kit.hits;
    if (index < 0 || index >= static_cast<int>(hits.size())) return nullptr;
    const QString key = keyOf(hits[static_cast<size_t>(index)]);
    auto it = children_.find(key);
    if (it == children_.end()) {
      auto* iface = new FxControlAccessible(canvas(), key);
      // Registering hands the object over to Qt's registry, so the map keeps the id and not an
      // owning pointer.
      it = children_.emplace(key, QAccessible::registerAccessibleInterface(iface)).first;
    }
    return QAccessible::accessibleInterface(it->second);
  }
  // Matches by object, which works because child() returns the same object for the same key. It
  // creates any child not asked for before, and gives -1 for one that is not in the current
  // layout.
  int indexOfChild(const QAccessibleInterface* child) const override {
    const int n = childCount();
    for (int i = 0; i < n; ++i) {
      if (this->child(i) == child) return i;
    }
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = canvas()->mapFromGlobal(QPoint(x, y));
    const HitArea* a = canvas()->kit.hitAt(local);
    if (!a) return nullptr;
    // hitAt returns a pointer into the list, so subtracting the list's start gives the child
    // index.
    return child(static_cast<int>(a - canvas()->kit.hits.data()));
  }
  QAccessibleInterface* focusChild() const override {
    if (!canvas()->hasFocus()) return nullptr;
    // With no control chosen focusIdx is -1, which child() turns into null.
    return child(canvas()->focusIdx);
  }

 private:
  // Mutable because child() is const in Qt's interface but has to add entries on first use.
  mutable std::map<QString, QAccessible::Id> children_;
};

// Qt offers a class name and an object, and null means this factory does not serve them. The name
// must be spelled as the meta-object has it, namespace included.
QAccessibleInterface* fxFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("zc::FxCanvas")) return nullptr;
  if (auto* c = qobject_cast<FxCanvas*>(object)) return new FxCanvasAccessible(c);
  return nullptr;
}

}  // namespace

void installFxAccessible() {
  // A function-local static runs its initialiser once, so later calls install nothing more.
  static const bool installed = [] {
    QAccessible::installFactory(fxFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace zc
