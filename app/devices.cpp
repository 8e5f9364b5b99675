#include "app/devices.h"

#include <QMessageBox>

#include "app/app.h"
#include "ui/main_window.h"

namespace zc {

Devices::Devices(App& a) : app(a) {}

void Devices::listAtStart(std::function<DeviceLists()> lister) {
  // A sound server that hangs must not keep the window from appearing.
  app.background([this, lister = std::move(lister)] {
    DeviceLists lists = lister();
    std::lock_guard lock(mu);
    if (wanted)
      app.sync([this, lists = std::move(lists)] { devicesListed(lists); });
    else
      early = std::move(lists);
  });
}

void Devices::windowReady(MicView& v) {
  view = &v;
  std::optional<DeviceLists> lists;
  {
    std::lock_guard lock(mu);
    wanted = true;
    lists.swap(early);
  }
  if (lists) devicesListed(*lists);
}

void Devices::devicesListed(const DeviceLists& lists) {
  Config& cfg = app.cfg;
  outDevs = lists.outputs;
  inDevs = lists.inputs;
  inDevs.push_back(DeviceInfo{kPCAudioEntry, ""});
  if (lists.error) app.log("Sin servidor de sonido (" + lists.error->text + "). La transmisión funciona igual.");
  // The program always starts on a capture device, never on the computer's
  // own sound; indices the lists no longer have fall back to the default.
  const int pcEntry = static_cast<int>(inDevs.size()) - 1;
  if (cfg.InDevice >= pcEntry || cfg.InDevice < 0) cfg.InDevice = 0;
  if (cfg.OutDevice >= static_cast<int>(outDevs.size()) || cfg.OutDevice < 0) cfg.OutDevice = 0;
  auto names = [](const std::vector<DeviceInfo>& list) {
    std::vector<std::string> n;
    for (const DeviceInfo& d : list) n.push_back(d.name);
    return n;
  };
  view->setInputs(names(inDevs), cfg.InDevice);
  view->setOutputs(names(outDevs), cfg.OutDevice);
  restartOutput();
  restartInput();
}

void Devices::inputChosen(int index) {
  if (!app.ready || index < 0) return;
  if (index == static_cast<int>(inDevs.size()) - 1) {
    const auto answer = QMessageBox::warning(
        app.mw, "Audio del PC",
        QString::fromUtf8(
            "Esta entrada toma TODO lo que suena en la computadora.\n\nSi escuchas tu radio en el navegador (por "
            "ejemplo el panel de SonicPanel), ese audio vuelve a salir al aire y se escucha DOBLE.\nSilencia o "
            "cierra ese reproductor antes de usarla.\n\n¿Usar el audio del PC como entrada?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
      view->selectInput(app.cfg.InDevice);
      return;
    }
  }
  app.cfg.InDevice = index;
  restartInput();
}

void Devices::outputChosen(int index) {
  if (!app.ready || index < 0) return;
  app.cfg.OutDevice = index;
  restartOutput();
}

void Devices::restartOutput() {
  // Opened by the sound server's name for the entry shown, so a device
  // plugged in since the list was made cannot shift the choice.
  const int index = app.cfg.OutDevice;
  const std::string id = index >= 0 && index < static_cast<int>(outDevs.size()) ? outDevs[static_cast<size_t>(index)].id
                                                                                : std::string();
  app.background([this, index, id] { app.st->restartOutput(index, id); });
}

void Devices::restartInput() {
  const int index = app.cfg.InDevice;
  const int pcEntry = static_cast<int>(inDevs.size()) - 1;
  DeviceInfo chosen;
  if (index >= 0 && index < static_cast<int>(inDevs.size())) chosen = inDevs[static_cast<size_t>(index)];
  app.background([this, index, pcEntry, chosen] { app.st->restartInput(index, pcEntry, chosen.name, chosen.id); });
}

}  // namespace zc
