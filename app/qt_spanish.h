#pragma once

// Qt's own texts in Spanish whatever the desktop's language: the buttons of
// message boxes ("Sí", "No", "Cancelar"), the file dialog, the context menus
// of text fields. The program's own texts are Spanish already; without this
// a desktop in English would show "&Yes / &No" under a text that says
// "Sí = … No = …". Debian's Qt translations package provides the catalogue.
//
// Threads: window thread, once, after the application object exists.

namespace zc {

// False when the catalogue is not installed (Qt's English then stays).
bool installQtSpanish();

}  // namespace zc
