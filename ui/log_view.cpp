/*
 * Keeps the log's text in the widget itself: append() adds to its end and trims its start, and
 * lastLine() searches it backwards.
 */
#include "ui/log_view.h"

#include <QScrollBar>
#include <QTextCursor>

#include "ui/look.h"

namespace zc {

namespace {

constexpr int kLogLimit = 20000;  // bytes of UTF-8 before the box is cut
// Half the limit, so after a cut about 10 000 more bytes fit before the next one.
constexpr int kLogKeep = 10000;

}  // namespace

LogView::LogView(Look& look) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setToolTip(QString::fromUtf8("F8 lee en voz alta la última línea"));
  setObjectName("logTE");
  setAccessibleName("Registro");
  setFont(QFont("Consolas", 8));
  setMinimumHeight(look.px(54));
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFocusPolicy(Qt::StrongFocus);
}

QString LogView::lastLine() const {
  const QStringList lines = toPlainText().split(QLatin1Char('\n'));
  for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty()) return line;
  }
  return {};
}

QSize LogView::sizeHint() const { return {QPlainTextEdit::sizeHint().width(), minimumHeight()}; }

// Adds no line break, so the caller's text has to bring its own. The size is checked before
// adding, so the box can pass the limit by one line.
void LogView::append(const QString& line) {
  QString text = toPlainText();
  bool cut = false;
  if (text.toUtf8().size() > kLogLimit) {
    QByteArray bytes = text.toUtf8();
    qsizetype from = bytes.size() - kLogKeep;
    // Never start in the middle of a multi-byte character.
    while (from < bytes.size() && (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80) ++from;
    text = QString::fromUtf8(bytes.mid(from));
    cut = true;
  }
  QScrollBar* bar = verticalScrollBar();
  // Read before the text goes in, because new lines raise the maximum. A reader who scrolled up
  // stays there, except after a cut, which replaces the whole text.
  const bool atEnd = bar->value() >= bar->maximum() - 2;
  if (cut) {
    setPlainText(text + line);
  } else {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(line);
  }
  if (atEnd || cut) bar->setValue(bar->maximum());
}

}  // namespace zc
