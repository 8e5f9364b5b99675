#include "app/updates.h"

#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/app.h"
#include "ui/controls.h"
#include "ui/bottom_row.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/theme_apply.h"
#include "ui/update_window.h"

namespace zc {

namespace {

constexpr const char* kRunning = ZC_VERSION;
constexpr std::chrono::milliseconds kCloseDelay{400};
constexpr std::chrono::milliseconds kResumeDelay{1500};


std::string fromEnv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

Updates::Updates(App& a) : app(a) {
  // The answer carries the fingerprints that decide what may run: a moved
  // service is only taken when it is reached over https.
  if (const std::string url = fromEnv("ZORZALCAST_UPDATE_URL"); url.rfind("https://", 0) == 0)
    service.endpoint = url;
  if (const std::string ca = fromEnv("ZORZALCAST_UPDATE_CA"); !ca.empty()) {
    service.http.caFile = ca;
    place.http.caFile = ca;
  }
}

void Updates::checkUpdates(bool manual) {
  if (manual) app.log("Buscando actualizaciones…");
  const UpdateService asked = service;
  app.background([this, asked, manual] {
    auto result = CheckUpdate(kRunning, asked);
    app.sync([this, result = std::move(result), manual] { announce(result, manual); });
  });
}

void Updates::announce(const Result<std::optional<UpdateInfo>>& result, bool manual) {
  if (!result) {
    if (manual) {
      app.log("No se pudo buscar actualizaciones: " + result.error().text);
      QMessageBox::warning(app.mw, "Zorzalcast", q("No se pudo buscar actualizaciones:\n" + result.error().text));
    }
  } else if (const auto& offer = result.value(); offer) {
    updateAvail = true;
    app.log("Nueva versión disponible: " + offer->Version);
    if (manual || updateShown != offer->Version) {
      updateShown = offer->Version;
      showUpdateWindow(*offer);
    }
  } else {
    updateAvail = false;
    if (manual) {
      const std::string text = std::string("Ya tienes la última versión (") + kRunning + ").";
      app.log(text);
      QMessageBox::information(app.mw, "Zorzalcast", q(text));
    }
  }
  // The box above ran its own loop: the window may be closing by now.
  if (app.ready && app.mw) app.mw->bottom().repaintUpdate();
}

void Updates::showUpdateWindow(const UpdateInfo& offer) {
  if (window) {
    window->raise();
    window->activateWindow();
    return;
  }
  auto* w = new UpdateWindow(app.look, q(offer.Version), kRunning, q(offer.Notes), app.mw);
  themeDialog(w, app.look.th);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowModality(Qt::ApplicationModal);
  window = w;
  QPointer<UpdateWindow> dialog(w);
  w->onInstall = [this, dialog, offer] {
    const InstallPlace where = place;
    app.background([this, dialog, offer, where] {
      // Every piece of the download posts its count; the window thread
      // shows them in order, then the outcome, which is posted last.
      const auto progress = [this, dialog](int64_t done, int64_t total) {
        app.sync([dialog, done, total] {
          if (dialog) dialog->progress(done, total);
        });
      };
      auto installed = installUpdate(offer, progress, [this](const std::string& line) { app.log(line); }, where);
      app.sync([this, dialog, installed = std::move(installed)] {
        if (!installed) {
          const std::string text = "No se pudo actualizar: " + installed.error().text;
          if (dialog) dialog->failed(q(installed.error().text));
          app.log(text);
          return;
        }
        if (dialog) dialog->finished();
        saveResume();
        // The new copy waits for this one to exit; the normal shutdown
        // ends the stream and closes the devices first.
        QTimer::singleShot(kCloseDelay, app.mw, [this, dialog] {
          if (!app.ready) return;
          if (dialog) dialog->accept();
          app.mw->close();
        });
      });
    });
  };
  w->show();
}

void Updates::saveResume() {
  const EngineStatus s = app.st->engine->Status();
  ResumeState r;
  r.OnAir = app.st->session->Streaming();
  r.Playing = s.Playing && !s.Paused;
  r.Track = s.Cur;
  // Kept in the live settings too: the shutdown that follows saves them again.
  app.cfg.Resume = r;
  app.save(app.collect());
}

void Updates::resumeAfterUpdate() {
  if (!app.cfg.Resume) return;
  const ResumeState r = *app.cfg.Resume;
  // Out of the file before anything is resumed: a copy that fails on the way
  // back on air does not try again at every start.
  app.cfg.Resume.reset();
  app.save(app.collect());
  app.background([this, r] {
    std::this_thread::sleep_for(kResumeDelay);
    app.sync([this, r] {
      if (r.Playing && r.Track >= 0) app.st->engine->Play(r.Track);
      if (r.OnAir && !app.st->session->Streaming()) {
        app.log("Volviendo al aire después de la actualización…");
        app.toggleConnect();
      }
    });
  });
}

}  // namespace zc
