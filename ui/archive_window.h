#pragma once

// "Archivo y registro": what the station keeps and tells beside going on
// air — the now-playing files an overlay or a web page reads (a folder and
// the text's template), the play log's folder, the recording cut at each
// full hour and its format (MP3 or FLAC). A switch turns each folder on; an
// empty folder is off. It takes and returns the values; the caller stores
// and applies them.
//
// Threads: window thread only.

#include <QDialog>

#include <functional>
#include <string>

#include "settings/archive_settings.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zc {

class Look;
class Toggle;

struct ArchiveForm {
  NowPlayingSettings NowPlaying;
  std::string PlayLog;  // empty: no play log
  bool RecSplit = false;
  std::string RecFormat = kRecFormatMp3;

  bool operator==(const ArchiveForm&) const = default;
};

class ArchiveWindow : public QDialog {
 public:
  // nowPlayingFolder and playLogFolder: what a switch turned on fills an
  // empty folder with.
  ArchiveWindow(Look& look, const ArchiveForm& form, std::string nowPlayingFolder, std::string playLogFolder,
                QWidget* parent);

  // The form's values: a folder whose switch is off, or that is blank, is
  // empty (off); folders trimmed; a blank template is the default one; an
  // unknown format is MP3.
  ArchiveForm get() const;

  // "Guardar": the form's values. Set before the window is shown.
  std::function<void(const ArchiveForm&)> saved;

 private:
  // A switch moved: the folder's field and button follow it, and an empty
  // field takes the default folder.
  void follow(Toggle* on, QLineEdit* folder, QPushButton* choose, const std::string& fallback);
  void chooseFolder(QLineEdit* folder, const QString& title);

  Look& look;
  Toggle *nowOn = nullptr, *logOn = nullptr, *split = nullptr;
  QLineEdit *nowFolder = nullptr, *nowTemplate = nullptr, *logFolder = nullptr;
  QPushButton *nowChoose = nullptr, *logChoose = nullptr;
  QComboBox* format = nullptr;
};

}  // namespace zc
