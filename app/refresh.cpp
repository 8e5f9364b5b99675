// The 60 ms refresh: what plays, the time, the encoder line, the meter and
// the progress handed to the views as plain values (the views rewrite a
// text only when it changes and repaint a meter or bar only when what it
// shows moved), and the six state widgets repainted only when the repaint
// key changes.

#include <chrono>

#include "app/app.h"
#include "app/archive_control.h"
#include "app/fx_windows.h"
#include "app/level_control.h"
#include "app/mpris.h"
#include "app/push_to_talk.h"
#include "app/servers_control.h"
#include "app/session_control.h"
#include "record/recorder.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/player_view.h"
#include "ui/server_view.h"
#include "ui/status.h"
#include "ui/status_view.h"

namespace zc {

void App::tick() {
  // 1. A space-bar release the window never saw.
  if (talkKey && pushToTalk) pushToTalk->releaseIfLetGo();

  // 2. What plays.
  PlayerView& player = mw->player();
  const EngineStatus s = st->engine->Status();
  if (s.Title.empty()) {
    player.setNowPlaying(QStringLiteral("Sin reproducción"), QStringLiteral("Agrega o arrastra canciones a la lista"));
  } else {
    const auto& items = model.items();
    const Item* it = s.Cur >= 0 && s.Cur < static_cast<int>(items.size()) ? &items[static_cast<size_t>(s.Cur)] : nullptr;
    QString now = QString::fromStdString(it && !it->Song.empty() ? it->Song : s.Title);
    if (s.Paused) now = QString::fromUtf8("En pausa · ") + now;
    player.setNowPlaying(now, it ? QString::fromStdString(it->Artist) : QString());
  }

  // 3. Position and length.
  player.setTime(fmtDur(s.Pos) + " / " + fmtDur(s.Dur));

  // 4, 5. The encoder and streaming lines.
  const bool streaming = st->session->Streaming();
  // Streaming, what is on air; otherwise what the form would send.
  const std::string format = streaming ? cfg.Server.Format : mw->server().format();
  const QString encoder =
      encoderLine(format, shownBitrate(format, mw->server().bitrate(), streaming, cfg.Server.Bitrate));
  const StreamStats ss = st->broadcast->Stats(0);
  QString stats = statsLine(encoder, ss.Online, ss.OnAir.count(), ss.Bytes);
  // With several outputs: how many are on air and their listeners, first,
  // so that a narrow column cuts output 1's own figures rather than these.
  if (const QString outputs = servers->summary(); !outputs.isEmpty()) stats = outputs + QString::fromUtf8(" · ") + stats;
  mw->status().setStats(stats);
  servers->refresh();

  // 6. The recording's running time, once a second.
  const RecStats rec = st->recorder.Stats();
  if (rec.Active)
    player.setRecordingSecond(
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(rec.Elapsed).count()));

  // 7. The meter and the progress bar.
  mw->status().setLevels(s.PeakL, s.PeakR);
  player.setProgress(s.Pos, s.Dur);

  // 8. The repaint key of the six state widgets.
  PaintKey key;
  key.talking = s.MicTalk || talkMouse || talkKey;
  key.micFixed = s.MicFixed;
  key.playing = s.Playing && !s.Paused;
  key.recording = rec.Active;
  const OnAirState air = session->onAir();
  key.online = air.online;
  key.stateText = session->stateText;
  key.onAirSeconds = air.onAirNs / 1000000000;
  key.streaming = streaming;
  key.silentSeconds = session->silentSeconds();
  key.micSilent = session->micSilent;
  key.text(paintKeyNext);
  if (paintKeyNext != paintKey) {
    paintKey.swap(paintKeyNext);
    mw->repaintState();
  }

  // 9. The open processing windows' live meters.
  fxWindows->repaint();

  // 10. The desktop's media controls follow what plays.
  mediaKeys->refresh(s);
  archive->setLowSpace(rec.Active && rec.LowSpace ? kLowSpaceTooltip : "");

  // 11. The measuring's progress, and the rows it measured.
  level->refresh();

  // 12. A sound card's render held up (the computer suspended, the program
  // stopped): said once, as the render clock says its own.
  st->reportStall();
}

}  // namespace zc
