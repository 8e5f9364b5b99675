#pragma once

// The update window: the offered version, its notes, a progress bar and the
// two buttons. It only shows and asks; whoever opens it runs the
// installation (on a worker) when `onInstall` is called and reports back
// through progress, failed and finished, on the window thread.
//
// States: idle (buttons enabled, bar hidden) -> installing ("Actualizar
// ahora"; the window refuses to close) -> idle again on failure, or
// restarting on success (the opener closes it).
//
// Threads: window thread only.

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace zc {

class Look;

class UpdateWindow : public QDialog {
  Q_OBJECT
 public:
  enum class Stage { Idle, Installing, Restarting };

  // notes: display lines joined by "\n"; empty shows the generic line.
  UpdateWindow(Look& look, const QString& version, const QString& running, const QString& notes,
               QWidget* parent = nullptr);

  // Called once per "Actualizar ahora" that starts an installation.
  std::function<void()> onInstall;

  // Bytes so far and the announced total (-1: none announced).
  void progress(int64_t done, int64_t total);
  // The installation failed with this text: idle again, ready to retry.
  void failed(const QString& error);
  // The installation succeeded: the program is about to close.
  void finished();

  Stage stage() const { return stage_; }

  QLabel* titleLbl = nullptr;
  QLabel* introLbl = nullptr;
  QPlainTextEdit* notesTE = nullptr;
  QProgressBar* bar = nullptr;
  QLabel* statusLbl = nullptr;
  QPushButton* laterBtn = nullptr;
  QPushButton* installBtn = nullptr;

 public slots:
  void reject() override;  // Escape and "Más tarde"; refused while installing

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void install();
  void setButtons(bool enabled);
  Stage stage_ = Stage::Idle;
};

}  // namespace zc
