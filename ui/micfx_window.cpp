/*
 * Edits one working copy of the voice settings, s, and paints it as a grid of panels. Faders and
 * switches are looked up by string ids, so the ids used in buildFaders and switchFlag must match
 * those that paint hands to box. Fader setters change only s; send then passes the settings to the
 * chain and on to the applied port. The level bars are the exception, as they read live values
 * from the chain at each paint. The monitor check box stays outside s and goes through its own two
 * ports.
 */
#include "ui/micfx_window.h"

#include <QHBoxLayout>

#include <algorithm>
#include <cmath>

#include "dsp/presets.h"
#include "ui/meter.h"

namespace zc {

// ports.chain must not be null: the settings are read from it before anything is built. The row
// callback creates monCB and sets its state before toggled is connected, so opening the window
// does not call setMonitor.
MicWin::MicWin(Look& l, Ports p, QWidget* parent) : FxWindow(l, micPresets(), parent), ports(std::move(p)) {
  s = ports.chain->Settings();
  buildFaders();
  build({QString::fromUtf8("Efectos de micrófono — Zorzalcast"), QSize(860, 560), QSize(980, 640),
         "Efectos activos", "Preset de voz:", QString::fromUtf8("Efectos de la voz"),
         QString::fromUtf8("Solo afecta al micrófono. La música no pasa por aquí; después todo sale "
                           "por el Procesador del aire.")},
        [this](QHBoxLayout* row) {
          monCB = new QCheckBox(QString::fromUtf8("Escuchar mi voz (con audífonos)"));
          monCB->setChecked(ports.monitorOn && ports.monitorOn());
          row->addWidget(monCB, 0, Qt::AlignVCenter);
        });
  canvas->wheelSliders = false;
  connect(monCB, &QCheckBox::toggled, this, [this](bool on) {
    if (ports.setMonitor) ports.setMonitor(on);
  });
}

// Registers each fader with its minimum, maximum, step and default in displayed units. The scale
// converts to the stored unit: with 100, a stored RevSize of 0.35 reads as 35, and moving the
// fader to 40 stores 0.4. Getter and setter work on s through a member pointer, so they see a
// preset's new values without being registered again.
void MicWin::buildFaders() {
  auto add = [this](const char* id, double mn, double mx, double st, double def, double MicFXSettings::*field,
                    double scale) {
    kit.faders[id] = Fader{mn,
                           mx,
                           st,
                           def,
                           [this, field, scale] { return s.*field * scale; },
                           [this, field, scale](double v) { s.*field = v / scale; },
                           false};
  };
  add("gate", -80, -20, 1, -55, &MicFXSettings::GateDB, 1);
  add("hpf", 20, 300, 5, 80, &MicFXSettings::HPF, 1);
  add("deess", 0, 12, 0.5, 4, &MicFXSettings::DeEss, 1);
  add("thr", -40, 0, 1, -22, &MicFXSettings::Thr, 1);
  add("ratio", 1, 10, 0.1, 3, &MicFXSettings::Ratio, 1);
  add("makeup", 0, 12, 0.5, 5, &MicFXSettings::Makeup, 1);
  add("revsize", 0, 100, 1, 35, &MicFXSettings::RevSize, 100);
  add("revmix", 0, 60, 1, 10, &MicFXSettings::RevMix, 100);
  add("echoms", 50, 990, 10, 280, &MicFXSettings::EchoMs, 1);
  add("echofb", 0, 90, 1, 30, &MicFXSettings::EchoFb, 100);
  add("echomix", 0, 80, 1, 20, &MicFXSettings::EchoMix, 100);
  // The index is captured by value, giving each closure its own band. The ids run from meq0 to
  // meq3, the same ones paint uses for the equaliser columns.
  for (size_t i = 0; i < 4; ++i) {
    kit.faders[QString::asprintf("meq%d", static_cast<int>(i))] =
        Fader{-12, 12, 0.5, 0, [this, i] { return s.EQ[i]; }, [this, i](double v) { s.EQ[i] = v; }, true};
  }
}

// The chain is updated first, so applied is told about settings that are already in force.
void MicWin::send(const MicFXSettings& c) {
  ports.chain->Set(c);
  if (ports.applied) ports.applied(c);
}

// Follows a change made elsewhere. Without the blocker, setChecked would emit toggled and send the
// state back through setMonitor.
void MicWin::syncMonitor() {
  if (!ports.monitorOn) return;
  const bool on = ports.monitorOn();
  if (monCB->isChecked() != on) {
    const QSignalBlocker block(monCB);
    monCB->setChecked(on);
  }
}

// The pointer leads into s, so writing through it changes the working copy but not the chain. An
// unknown id gives nullptr, which the caller has to check.
bool* MicWin::switchFlag(const QString& id) {
  return id == "eq"      ? &s.EQOn
         : id == "rev"   ? &s.RevOn
         : id == "comp"  ? &s.CompOn
         : id == "echo"  ? &s.EchoOn
         : id == "clean" ? &s.CleanOn
                         : nullptr;
}

// ---- painting ----

void MicWin::paint(QPainter& p, const QRect& r) {
  // Three columns and two rows with a gap between them. With a width of 860 and a gap of 10, cw is
  // (860 - 20) / 3 = 280 and the columns start at 0, 290 and 580. Integer division can leave a
  // pixel or two unused at the right and bottom edges.
  const int W = r.width(), H = r.height();
  p.fillRect(r, look.brush(look.th.Bg));
  const int g = look.px(10);
  const int cw = (W - 2 * g) / 3;
  const int rh = (H - g) / 2;

  // The gate's lowest position, -80, is shown as a word instead of a level.
  const Column clean[3] = {
      {"gate", "Puerta de ruido", "quita el ruido de fondo",
       s.GateDB <= -80 ? QString("apagada") : QString::asprintf("%.0f dB", s.GateDB), "Puerta de ruido"},
      {"hpf", "Corte de graves", "golpes y zumbido", QString::asprintf("%.0f Hz", s.HPF), "Corte de graves"},
      {"deess", "De-esser", QString::fromUtf8("suaviza las «s»"), QString::asprintf("-%.1f dB", s.DeEss),
       "De-esser"},
  };
  box(p, QRect(0, 0, cw, rh), "clean", s.CleanOn, "Limpieza", clean, 3);

  const Column eq[4] = {
      {"meq0", "Graves", freqName(120) + " Hz", fmtDB(s.EQ[0]), "Graves"},
      {"meq1", "Cuerpo", freqName(350) + " Hz", fmtDB(s.EQ[1]), "Cuerpo"},
      {"meq2", "Presencia", "3 kHz", fmtDB(s.EQ[2]), "Presencia"},
      {"meq3", "Aire", "10 kHz", fmtDB(s.EQ[3]), "Aire"},
  };
  box(p, QRect(g + cw, 0, cw, rh), "eq", s.EQOn, "Ecualizador de voz", eq, 4);

  const Column comp[3] = {
      {"thr", "Umbral", "", QString::asprintf("%.0f dB", s.Thr), "Umbral"},
      {"ratio", QString::fromUtf8("Relación"), "", QString::asprintf("%.1f:1", s.Ratio),
       QString::fromUtf8("Relación")},
      {"makeup", "Ganancia", "", fmtDB(s.Makeup) + " dB", "Ganancia"},
  };
  box(p, QRect(2 * (g + cw), 0, cw, rh), "comp", s.CompOn, "Compresor de voz", comp, 3);

  const Column rev[2] = {
      {"revsize", QString::fromUtf8("Tamaño"), "", QString::asprintf("%.0f%%", 100 * s.RevSize),
       QString::fromUtf8("Tamaño de la sala")},
      {"revmix", "Mezcla", "", QString::asprintf("%.0f%%", 100 * s.RevMix), "Mezcla de la reverb"},
  };
  box(p, QRect(0, g + rh, cw, rh), "rev", s.RevOn, "Reverb (sala)", rev, 2);

  const Column echo[3] = {
      {"echoms", "Tiempo", "", QString::asprintf("%.0f ms", s.EchoMs), "Tiempo del eco"},
      {"echofb", "Repeticiones", "", QString::asprintf("%.0f%%", 100 * s.EchoFb), "Repeticiones"},
      {"echomix", "Mezcla", "", QString::asprintf("%.0f%%", 100 * s.EchoMix), "Mezcla del eco"},
  };
  box(p, QRect(g + cw, g + rh, cw, rh), "echo", s.EchoOn, "Eco", echo, 3);

  // No switch and no columns: box paints just the background and title. It has to come before
  // meters, whose bars would otherwise be covered by the panel.
  box(p, QRect(2 * (g + cw), g + rh, cw, rh), nullptr, false, "Niveles de la voz", nullptr, 0);
  meters(p, 2 * (g + cw), g + rh, cw, rh);
}

// Lays out one panel: a title row, then n equal columns with a centred fader in each. A null sw
// leaves out the switch and moves the title to the left edge. The on state is also passed to every
// fader.
void MicWin::box(QPainter& p, const QRect& r, const char* sw, bool on, const QString& title,
                 const Column* cols, int n) {
  auto px = [this](double v) { return look.px(v); };
  const int X = r.x(), Y = r.y(), w = r.width(), h = r.height();
  kit.panel(p, r);
  const int c = X + px(14);
  const int y = Y + px(10);
  int tx = c;
  if (sw) {
    kit.toggle(p, c, y + (px(24) - px(20)) / 2, sw, on, title);
    tx = c + px(46);
  }
  kit.text(p, QRect(tx, y, X + w - tx - px(10), px(24)), Qt::AlignLeft, look.fontCardT, look.th.Text, title);
  if (n == 0) return;
  // One subtitle is enough to reserve the line under all columns, which keeps the faders of a
  // panel equally tall.
  bool anySub = false;
  for (int i = 0; i < n; ++i) anySub = anySub || !cols[i].sub.isEmpty();
  const int sh = anySub ? px(14) : 0;
  const int colw = (w - px(28)) / n;
  const int fy = y + px(24) + px(8);
  // Takes off the top margin, title row, gap, bottom margin and subtitle line. At a scale of 1, a
  // 275-pixel panel with subtitles leaves 275 - 10 - 8 - 24 - 10 - 14 = 209.
  const int fh = h - px(10) - px(8) - px(24) - px(10) - sh;
  for (int i = 0; i < n; ++i) {
    const Column& col = cols[i];
    kit.vfader(p, QRect(c + colw * i + colw / 2 - px(9), fy, px(18), fh), col.id, on, col.label, col.val,
               col.name);
    if (!col.sub.isEmpty())
      kit.text(p, QRect(c + colw * i - px(6), fy + fh, colw + px(12), sh), Qt::AlignHCenter, look.fontTiny,
               look.th.Muted, col.sub);
  }
}

// Paints the three bars from a single Meters reading, so they belong to the same moment. The space
// left over is split into four gaps: for cw 280 and bars of 30, sp is 190 / 4 = 47 and the bars
// start at 47, 124 and 201.
void MicWin::meters(QPainter& p, int x0, int top, int cw, int rh) {
  auto px = [this](double v) { return look.px(v); };
  const MicMeters m = ports.chain->Meters();
  const int bw = px(30);
  const int sp = (cw - 3 * bw) / 4;
  const int ty = top + px(48);
  const int by = top + rh - px(26);
  const int span = by - ty;
  struct Bar {
    const char* label;
    double f;
    QString val;
    bool gradient;
  };
  // Levels map -60..0 dB to 0..1, so -15 dB fills 0.75 of the bar. Gain reduction is a positive
  // number of dB with 24 as full scale, so 6 fills 0.25. Fractions may leave 0..1 here and are
  // clamped when drawn.
  const Bar bars[3] = {
      {"Entrada", (60 + m.In) / 60, QString::asprintf("%.0f", std::max(m.In, -60.0)), true},
      {"Reducción", m.GR / 24, QString::asprintf("-%.1f", m.GR), false},
      {"Salida", (60 + m.Out) / 60, QString::asprintf("%.0f", std::max(m.Out, -60.0)), true},
  };
  for (int k = 0; k < 3; ++k) {
    const Bar& b = bars[k];
    const int x = x0 + sp + k * (bw + sp);
    // A window too low for bars gives a span of zero or less; the bars are skipped then, but the
    // texts are still drawn.
    if (span > 0) {
      p.fillRect(QRect(x, ty, bw, span), look.brush(kBarBack));
      const int n = trunc(std::clamp(b.f, 0.0, 1.0) * span);
      if (b.gradient) {
        // The step is at least 1, or the loop would never advance at a small scale. Colour depends
        // on the height within the full span, so a given height has the same colour at any level.
        const int two = std::max(1, px(2));
        for (int s0 = 0; s0 < n; s0 += two)
          p.fillRect(QRect(x, by - s0 - two, bw, two),
                     look.brush(meterColor(static_cast<double>(s0) / span)));
      } else if (n > 0) {
        // Reduction hangs from the top and grows downwards, unlike the two level bars.
        p.fillRect(QRect(x, ty, bw, n), look.brush(kReduction));
      }
    }
    kit.text(p, QRect(x - px(14), ty - px(16), bw + px(28), px(14)), Qt::AlignHCenter, look.fontSm,
             look.th.Text, b.val);
    kit.text(p, QRect(x - px(20), by + px(4), bw + px(40), px(16)), Qt::AlignHCenter, look.fontSm,
             look.th.Muted, QString::fromUtf8(b.label));
  }
}

}  // namespace zc
