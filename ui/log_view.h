#pragma once

// The log box under the sections: read-only, in the log's monospace font,
// kept small. Read-only but with a caret, so that the arrows walk its lines
// and a screen reader reads them; F8 anywhere in the window reads its last
// line aloud (MainWindow).
//
// Threads: window thread only.

#include <QPlainTextEdit>

namespace zc {

class Look;

class LogView : public QPlainTextEdit {
 public:
  explicit LogView(Look& look);

  // Appends one log line, keeping the box small: past 20 000 bytes of UTF-8
  // only the last 10 000 stay (cut at a character boundary).
  void append(const QString& line);
  // The last line that has text; empty when the box is.
  QString lastLine() const;

  // Asks for no more than its minimum: the box takes the column's spare
  // height by its stretch, and a window shorter than the sections need
  // scrolls them rather than squeezing the log below its minimum.
  QSize sizeHint() const override;
};

}  // namespace zc
