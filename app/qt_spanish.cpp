#include "app/qt_spanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zc {

bool installQtSpanish() {
  // Lives as long as the process: an installed translator must outlive its use.
  static QTranslator* translator = nullptr;
  if (translator) return true;
  auto* t = new QTranslator;
  if (!t->load(QLocale(QLocale::Spanish), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  // The translator only: the default locale stays, so that numbers keep
  // their described look ("44.1 kHz", not "44,1").
  QCoreApplication::installTranslator(t);
  translator = t;
  return true;
}

}  // namespace zc
