#include "ui/accessible.h"

#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>

#include <cmath>

#include "ui/announcer.h"
#include "ui/controls.h"

namespace zc {

namespace {

// Press first: clients that only know "the first action" press the control.
QStringList withActions(QStringList own, const QStringList& base) {
  for (const QString& a : base) {
    if (!own.contains(a)) own.append(a);
  }
  return own;
}

// A text a screen reader reads but nobody edits: no caret, no selection.
// Orca takes a closed combo box's value and a label's reviewed words from
// the text interface.
class ReadOnlyText : public QAccessibleTextInterface {
 public:
  virtual QString shownText() const = 0;

  QString text(int start, int end) const override { return shownText().mid(start, end - start); }
  int characterCount() const override { return static_cast<int>(shownText().size()); }
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }
};

class KnobAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit KnobAccessible(Knob* k) : QAccessibleWidget(k, QAccessible::Slider) {}
  Knob* knob() const { return static_cast<Knob*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return knob()->Title;
    if (t == QAccessible::Value) return QString::asprintf("%d%%", knob()->Value);
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QVariant currentValue() const override { return knob()->Value; }
  void setCurrentValue(const QVariant& v) override {
    knob()->set(static_cast<int>(std::lround(v.toDouble())));
  }
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

  QStringList actionNames() const override {
    return withActions({increaseAction(), decreaseAction()}, QAccessibleWidget::actionNames());
  }
  void doAction(const QString& a) override {
    if (a == increaseAction()) {
      knob()->set(knob()->Value + 1);
    } else if (a == decreaseAction()) {
      knob()->set(knob()->Value - 1);
    } else {
      QAccessibleWidget::doAction(a);
    }
  }
};

class ToggleAccessible : public QAccessibleWidget {
 public:
  explicit ToggleAccessible(Toggle* t) : QAccessibleWidget(t, QAccessible::CheckBox) {}
  Toggle* toggle() const { return static_cast<Toggle*>(widget()); }

  QString text(QAccessible::Text t) const override {
    // A name given apart from the text (a switch repeated on several rows)
    // tells them apart; otherwise the text is the name.
    if (t == QAccessible::Name) return toggle()->accessibleName().isEmpty() ? toggle()->Text : toggle()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = toggle()->On;
    return s;
  }
  QStringList actionNames() const override {
    return withActions({pressAction(), toggleAction()}, QAccessibleWidget::actionNames());
  }
  void doAction(const QString& a) override {
    if (a == pressAction() || a == toggleAction()) {
      // A disabled switch is as deaf to a screen reader as to the mouse.
      if (toggle()->isEnabled()) toggle()->click();
    } else {
      QAccessibleWidget::doAction(a);
    }
  }
};

// A control whose first action is "press": the press runs press(), every
// other action is the widget's own.
class PressableAccessible : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;

  QStringList actionNames() const override {
    return withActions({pressAction()}, QAccessibleWidget::actionNames());
  }
  void doAction(const QString& a) override {
    if (a == pressAction()) {
      press();
    } else {
      QAccessibleWidget::doAction(a);
    }
  }

 protected:
  virtual void press() = 0;
};

class CardAccessible : public PressableAccessible {
 public:
  explicit CardAccessible(Card* c) : PressableAccessible(c, QAccessible::Button) {}
  Card* card() const { return static_cast<Card*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return card()->title;
    // Idle, the tool tip says more than the painted hint (how to talk from
    // the keyboard).
    if (t == QAccessible::Description) {
      if (!card()->isActive() && !card()->toolTip().isEmpty()) return card()->toolTip();
      return card()->shownSubtitle();
    }
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (card()->holdable) {
      s.pressed = card()->isActive();
    } else {
      s.checkable = true;
      s.checked = card()->isActive();
    }
    return s;
  }
  void press() override { card()->accessiblePress(); }
};

class IconButtonAccessible : public PressableAccessible {
 public:
  explicit IconButtonAccessible(IconButton* b) : PressableAccessible(b, QAccessible::Button) {}
  IconButton* button() const { return static_cast<IconButton*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString n = button()->accessibleName();
      return n.isEmpty() ? button()->toolTip() : n;
    }
    if (t == QAccessible::Description) return description();
    return QAccessibleWidget::text(t);
  }
  // The play button tells whether the programme plays.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (isPlay()) {
      s.checkable = true;
      s.checked = playing();
    }
    return s;
  }
  void press() override {
    if (button()->action) button()->action();
  }

 private:
  bool isPlay() const { return button()->name == QLatin1String("play"); }
  bool playing() const { return button()->look.playActive && button()->look.playActive(); }

 public:
  QString description() const {
    if (!isPlay()) return QAccessibleWidget::text(QAccessible::Description);
    return playing() ? QStringLiteral("Reproduciendo") : QStringLiteral("No suena");
  }
};

class RecButtonAccessible : public QAccessibleWidget {
 public:
  explicit RecButtonAccessible(RecButton* b) : QAccessibleWidget(b, QAccessible::Button) {}
  RecButton* button() const { return static_cast<RecButton*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QStringLiteral("Grabar");
    if (t == QAccessible::Value) return button()->recording() ? button()->caption() : QString();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = button()->recording();
    s.hasPopup = true;
    return s;
  }
  QStringList actionNames() const override {
    return withActions({pressAction(), showMenuAction()}, QAccessibleWidget::actionNames());
  }
  void doAction(const QString& a) override {
    if (a == pressAction()) {
      if (button()->onLeft) button()->onLeft();
    } else if (a == showMenuAction()) {
      if (button()->onRight) button()->onRight();
    } else {
      QAccessibleWidget::doAction(a);
    }
  }
};

class ConnButtonAccessible : public PressableAccessible {
 public:
  explicit ConnButtonAccessible(ConnButton* b) : PressableAccessible(b, QAccessible::Button) {}
  ConnButton* button() const { return static_cast<ConnButton*>(widget()); }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return button()->caption();
    return QAccessibleWidget::text(t);
  }
  void press() override {
    if (button()->action) button()->action();
  }
};

class CanvasAccessible : public QAccessibleWidget, public ReadOnlyText, public QAccessibleValueInterface {
 public:
  explicit CanvasAccessible(Canvas* c) : QAccessibleWidget(c, c->role) {}
  Canvas* canvas() const { return static_cast<Canvas*>(widget()); }
  using ReadOnlyText::text;

  // A painted text (the on-air indicator) is read as its words; a painted
  // level with a number has a value.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface && canvas()->role == QAccessible::StaticText)
      return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::ValueInterface && canvas()->value) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString shownText() const override { return canvas()->currentText(); }
  QVariant currentValue() const override { return canvas()->value ? canvas()->value() : 0.0; }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return canvas()->maximum; }
  QVariant minimumValue() const override { return canvas()->minimum; }
  QVariant minimumStepSize() const override { return 0.1; }

  QAccessible::Role role() const override { return canvas()->role; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return canvas()->name.isEmpty() ? canvas()->currentText() : canvas()->name;
    if (t == QAccessible::Value || t == QAccessible::Description) return canvas()->currentText();
    return QAccessibleWidget::text(t);
  }
};

// Qt's own combo box interface names the box by its label and keeps the
// chosen entry in a child list that Orca cannot read while it is closed, so
// the value is never spoken. This one has no children and shows the chosen
// entry as its read-only text, which is where Orca looks for a closed combo
// box's value (on focus and on "where am I"). Qt reports a change only as a
// new name, which Orca ignores for combo boxes: a change made while the box
// has focus and its list is closed is announced instead.
class ComboAccessible : public QAccessibleWidget, public ReadOnlyText {
 public:
  explicit ComboAccessible(QComboBox* c) : QAccessibleWidget(c, QAccessible::ComboBox) {
    QObject::connect(c, &QComboBox::currentIndexChanged, c, [c] {
      if (c->hasFocus() && !(c->view() && c->view()->isVisible())) Announcer::sayNear(c, c->currentText());
    });
  }
  QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
  using ReadOnlyText::text;

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return combo()->currentText();
    return QAccessibleWidget::text(t);
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  QString shownText() const override { return combo()->currentText(); }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = combo()->view() && combo()->view()->isVisible();
    s.hasPopup = true;
    return s;
  }
  QStringList actionNames() const override {
    return withActions({showMenuAction(), pressAction()}, QAccessibleWidget::actionNames());
  }
  void doAction(const QString& a) override {
    if (a == showMenuAction() || a == pressAction()) {
      combo()->showPopup();
    } else {
      QAccessibleWidget::doAction(a);
    }
  }

};

class AnnouncerAccessible : public QAccessibleWidget {
 public:
  explicit AnnouncerAccessible(AnnouncerVoice* v) : QAccessibleWidget(v, QAccessible::Notification) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<AnnouncerVoice*>(widget())->text;
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  // Asked once per class name from the most derived up; answer only for our
  // own classes so that Qt's widgets keep their interfaces.
  if (!object || !object->isWidgetType()) return nullptr;
  if (className == QLatin1String("QComboBox")) {
    auto* c = qobject_cast<QComboBox*>(object);
    return c && !c->isEditable() ? new ComboAccessible(c) : nullptr;
  }
  if (!className.startsWith(QLatin1String("zc::"))) return nullptr;
  if (auto* k = qobject_cast<Knob*>(object)) return new KnobAccessible(k);
  if (auto* t = qobject_cast<Toggle*>(object)) return new ToggleAccessible(t);
  if (auto* c = qobject_cast<Card*>(object)) return new CardAccessible(c);
  if (auto* b = qobject_cast<IconButton*>(object)) return new IconButtonAccessible(b);
  if (auto* r = qobject_cast<RecButton*>(object)) return new RecButtonAccessible(r);
  if (auto* b = qobject_cast<ConnButton*>(object)) return new ConnButtonAccessible(b);
  if (auto* c = qobject_cast<Canvas*>(object)) return new CanvasAccessible(c);
  if (auto* v = qobject_cast<AnnouncerVoice*>(object)) return new AnnouncerAccessible(v);
  return nullptr;
}

}  // namespace

void installAccessibleFactory() {
  // Qt asks the factory installed last first, and the application installs
  // its own widgets' factory when it is made: moved to the end on every
  // call, ours answers for the combo boxes whichever came first.
  QAccessible::removeFactory(factory);
  QAccessible::installFactory(factory);
}

}  // namespace zc
