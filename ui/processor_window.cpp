/*
 * Draws and drives the window for the audio processor's settings. One working copy, `s`, holds the
 * state: faders reach it through getters and setters looked up by id, switches through pointers
 * into it, and presets, curves and compressor styles overwrite parts of it. Painting reads `s`
 * afresh and gives each pill a kind and an index, which come back in press() to say what was
 * clicked. send() hands settings to the processor and then to an optional listener. The live
 * spectrum, response and meters are read from the processor during painting.
 */
#include "ui/processor_window.h"

#include <QHBoxLayout>
#include <QMenu>

#include <algorithm>
#include <array>
#include <cmath>

#include "dsp/eq.h"
#include "dsp/presets.h"
#include "ui/fill.h"
#include "ui/format.h"

namespace zc {

namespace {

// The 220 frequencies the equaliser curve is drawn through, 20 Hz … 20 kHz.
const std::array<double, 220>& curveFreqs() {
  // Computed once, on the first call; later calls return the same array, so a repaint costs no
  // pow().
  static const std::array<double, 220> f = [] {
    std::array<double, 220> a{};
    // Even steps on a logarithmic axis: j = 0 gives 20 Hz and j = 219 gives 20 × 1000 = 20 kHz.
    // The divisor is one less than the size so that the last point lands exactly on the end.
    for (size_t j = 0; j < a.size(); ++j) a[j] = 20 * std::pow(1000.0, static_cast<double>(j) / 219);
    return a;
  }();
  return f;
}

// A band's centre for a screen reader: "Banda de 31.5 Hz", "Banda de 1.6 kHz".
QString bandName(double f) {
  // %g drops trailing zeros, so 1000 reads "1 kHz" and not "1.000000 kHz".
  return f >= 1000 ? QString::asprintf("Banda de %g kHz", f / 1000) : QString::asprintf("Banda de %g Hz", f);
}

}  // namespace

ProcWin::ProcWin(Look& l, Ports p, QWidget* parent)
    : FxWindow(l, procPresets(), parent), ports(std::move(p)) {
  // The window edits its own copy from here on; the processor hears of a change only through
  // send().
  s = ports.proc->Settings();
  // Only 15 and 31 are valid band counts here; anything else, 0 for instance, becomes 15, so one
  // of the two band pills is lit.
  if (s.Bands != 31) s.Bands = 15;
  buildFaders();
  build({QString::fromUtf8("Procesador de audio — Zorzalcast"), QSize(900, 660), QSize(1060, 780),
         "Procesador activo", "Preset general:", QString::fromUtf8("Procesador del aire"),
         "Arrastra los faders, usa la rueda del mouse o doble clic para volver al valor normal. "
         "Procesa solo el aire y la grabación."},
        [this](QHBoxLayout* row) {
          resetBtn = new QPushButton("Restablecer todo");
          // Qt makes push buttons in a dialog auto-default, where Enter can press them; with this
          // off, a stray Enter does not reset everything.
          resetBtn->setAutoDefault(false);
          row->addWidget(resetBtn, 0, Qt::AlignVCenter);
        });
  // resetBtn is created by the row callback passed to build(), so this connection has to come
  // after that call.
  connect(resetBtn, &QPushButton::clicked, this, [this] {
    // `loading` is raised just around the index change, and loadPreset() is then called by hand.
    // The reset therefore also works when entry 1 is already the current one and Qt signals no
    // change.
    loading = true;
    preset->setCurrentIndex(1);
    loading = false;
    loadPreset();
  });
}

// The ids used as keys must match those the paint methods pass to the sliders. The getters and
// setters capture `this` and look at `s` when called, so replacing the settings needs no
// rebuilding of the faders.
void ProcWin::buildFaders() {
  // The member pointer lets one lambda serve every plain field. The setter writes to `s` and sends
  // nothing itself. zeroMid is true only for ranges that run equally far either side of 0.
  auto add = [this](const char* id, double mn, double mx, double st, double def, double ProcSettings::*field,
                    bool zeroMid) {
    kit.faders[id] = Fader{
        mn,     mx, st, def, [this, field] { return s.*field; }, [this, field](double v) { s.*field = v; },
        zeroMid};
  };
  add("agc", -24, -6, 0.5, -16, &ProcSettings::AGCTarget, false);
  add("eqgain", -12, 12, 0.5, 0, &ProcSettings::EQGain, true);
  add("thr", -40, 0, 1, -18, &ProcSettings::Threshold, false);
  add("ratio", 1, 10, 0.1, 2.5, &ProcSettings::Ratio, false);
  add("atk", 1, 100, 1, 20, &ProcSettings::AttackMs, false);
  add("rel", 20, 1000, 10, 300, &ProcSettings::ReleaseMs, false);
  add("makeup", 0, 12, 0.5, 3, &ProcSettings::Makeup, false);
  add("ceil", -6, 0, 0.5, -1, &ProcSettings::Ceiling, false);
  // All 31 are registered whatever the band count, so switching between 15 and 31 bands needs no
  // new faders; paintEQ draws as many as the current view has.
  for (int i = 0; i < 31; ++i) {
    const auto b = static_cast<size_t>(i);
    kit.faders[QString::asprintf("eq%d", i)] = Fader{-12,
                                                     12,
                                                     0.5,
                                                     0,
                                                     [this, b] {
                                                       if (s.Bands == 31) return s.EQ31[b];
                                                       // In 15-band mode an index past the end of EQ15
                                                       // reads as 0, and the setter below ignores it, so
                                                       // the unused faders never touch memory outside the
                                                       // array.
                                                       return b < s.EQ15.size() ? s.EQ15[b] : 0.0;
                                                     },
                                                     [this, b](double v) {
                                                       if (s.Bands == 31) {
                                                         s.EQ31[b] = v;
                                                       } else if (b < s.EQ15.size()) {
                                                         s.EQ15[b] = v;
                                                       }
                                                       // A curve moved by hand no longer matches its named
                                                       // one. The curve pill's text and the menu's check
                                                       // mark both follow this name.
                                                       s.EQPreset = std::string(kCustomCurve);
                                                     },
                                                     true};
  }
}

// The processor is set first, so the listener hears of settings already handed over. `applied` may
// be empty.
void ProcWin::send(const ProcSettings& c) {
  ports.proc->Set(c);
  if (ports.applied) ports.applied(c);
}

// Only the band count is carried over from `before`; every other field of `s` stays as it is, so
// newly loaded settings need not switch the user's 15 or 31 band view.
void ProcWin::keep(const ProcSettings& before) { s.Bands = before.Bands; }

// Out-of-range indices change nothing. A valid one also switches the equaliser on, so that the
// chosen curve takes effect at once.
void ProcWin::pickCurve(int index) {
  const auto curves = eqCurves();
  if (index < 0 || index >= static_cast<int>(curves.size())) return;
  ApplyCurve(s, curves[static_cast<size_t>(index)]);
  s.EQOn = true;
  custom();
  apply(true);
}

void ProcWin::curveMenu(const QRect& r) {
  QMenu menu(this);
  int i = 0;
  for (const eqCurve& c : eqCurves()) {
    QAction* a = menu.addAction(q(c.Name));
    // The stored number is the position in eqCurves(), which pickCurve() uses to find the curve
    // again, so both must walk the same order.
    a->setData(i++);
    a->setCheckable(true);
    a->setChecked(c.Name == s.EQPreset);
  }
  // `r` is in canvas coordinates. QRect's bottom row is still inside the pill, so one pixel more
  // opens the menu just beneath it. exec() waits for the choice and returns null when the menu is
  // dismissed.
  QAction* picked = menu.exec(canvas->mapToGlobal(r.bottomLeft() + QPoint(0, 1)));
  if (picked) pickCurve(picked->data().toInt());
}

// Returns a pointer into `s`, so the caller can both read and change the switch. The ids are those
// the paint methods give to the toggles; an unknown id gives null.
bool* ProcWin::switchFlag(const QString& id) {
  return id == "eq"     ? &s.EQOn
         : id == "agc"  ? &s.AGCOn
         : id == "lim"  ? &s.LimitOn
         : id == "comp" ? &s.CompOn
                        : nullptr;
}

void ProcWin::press(const HitArea& a) {
  switch (a.kind) {
    case kTabPill:
      // For this pill idx is the band count itself, 15 or 31, not a position.
      s.Bands = a.idx;
      apply(true);
      return;
    case kFlatPill:
      // Relies on the first entry of eqCurves(). The overall gain is cleared as well, while the
      // on/off switch is left alone, unlike in pickCurve().
      ApplyCurve(s, eqCurves()[0]);
      s.EQGain = 0;
      custom();
      apply(true);
      return;
    case kStylePill: {
      const auto styles = compStyles();
      // idx is the style's position in compStyles(), as counted by the loop in paintComp().
      if (a.idx < 0 || a.idx >= static_cast<int>(styles.size())) return;
      ApplyCompStyle(s, styles[static_cast<size_t>(a.idx)]);
      custom();
      apply(true);
      return;
    }
    // Nothing is applied here: pickCurve() does that if an entry is chosen, and a dismissed menu
    // leaves `s` untouched.
    case kCurvePill: curveMenu(a.r); return;
    default: return;
  }
}

// ---- painting ----

void ProcWin::paint(QPainter& p, const QRect& r) {
  const int W = r.width(), H = r.height();
  auto px = [this](double v) { return look.px(v); };
  p.fillRect(r, look.brush(look.th.Bg));

  // The automatic gain strip.
  kit.panel(p, QRect(0, 0, W, px(44)));
  kit.toggle(p, px(14), (px(44) - px(20)) / 2, "agc", s.AGCOn, QString::fromUtf8("Normalización"));
  kit.text(p, QRect(px(14) + px(46), 0, px(130), px(44)), Qt::AlignLeft, look.fontCardT, look.th.Text,
           QString::fromUtf8("Normalización"));
  const QString agcText = QString::asprintf("%.1f dB", s.AGCTarget);
  kit.hslider(p, QRect(px(14) + px(180), (px(44) - px(20)) / 2, W - px(14) - px(180) - px(130), px(20)),
              "agc", QString::fromUtf8("Nivel de normalización"), agcText);
  const QRect box(W - px(110), px(9), px(96), px(44) - px(18));
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(look.pen(look.th.Accent, 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the one-pixel outline on whole pixels, which keeps it sharp under
  // antialiasing.
  p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), px(4) / 2.0, px(4) / 2.0);
  p.setRenderHint(QPainter::Antialiasing, false);
  kit.text(p, box, Qt::AlignHCenter, look.fontBold, look.th.Accent, agcText);

  // The strip and the compressor have fixed heights and the equaliser takes the rest. Unscaled,
  // with H = 700, it starts at 54 and is 458 high, ending at 512, ten above the compressor at 522.
  paintEQ(p, QRect(0, px(10) + px(44), W, H - px(178) - px(10) - px(10) - px(44)));
  paintComp(p, QRect(0, H - px(178), W, px(178)));
}

void ProcWin::paintEQ(QPainter& p, const QRect& rect) {
  auto px = [this](double v) { return look.px(v); };
  const Theme& th = look.th;
  const int X = rect.x(), Y = rect.y(), w = rect.width(), h = rect.height();
  kit.panel(p, rect);
  const int c = X + px(14);
  const int y = Y + px(10);

  // Header.
  kit.text(p, QRect(c, y, px(160), px(28)), Qt::AlignLeft, look.fontCardT, th.Text,
           QString::fromUtf8("Ecualizador gráfico"));
  kit.pill(p, QRect(c + px(165), y, px(82), px(28)), "15 bandas", s.Bands == 15, kTabPill, "tab15", 15);
  kit.pill(p, QRect(c + px(165) + px(86), y, px(82), px(28)), "31 bandas", s.Bands == 31, kTabPill, "tab31",
           31);
  // The right side of the header is laid out leftwards from the switch, so these offsets depend on
  // one another's widths.
  const int t = X + w - px(14) - px(38);
  kit.toggle(p, t, y + (px(28) - px(20)) / 2, "eq", s.EQOn, "Ecualizador activo");
  kit.text(p, QRect(t - px(52), y, px(48), px(28)), Qt::AlignRight, look.fontUI, th.Text, "Activo");
  kit.pill(p, QRect(t - px(150), y, px(90), px(28)), "Dejar plano", false, kFlatPill, "flat", 0);
  const QString curveName = q(s.EQPreset.empty() ? std::string(kCustomCurve) : s.EQPreset);
  kit.pill(p, QRect(t - px(150) - px(200), y, px(192), px(28)), curveName + QString::fromUtf8("  ▾"), false,
           kCurvePill, "curve", 0, QString::fromUtf8("Curva del ecualizador"));
  // Must directly follow the curve pill, whose hit area is then the last in the list. It stores
  // the name without the arrow drawn after it.
  kit.hits.back().shown = curveName;

  // Geometry.
  const int gx = c + px(26);
  const int gr = X + w - px(14) - px(70) - px(64);
  const int gw = gr - gx;
  const int gy = y + px(28) + px(8);
  // What is left for graph and faders together, after the margins, header and gaps. Unscaled, h =
  // 458 leaves 394.
  const int a = h - px(10) - px(8) - px(8) - px(10) - px(28);
  // The faders get 55% but at least 150: of 394 they take 216 and the graph 178. When space is
  // short the graph's least height wins: of 200 the faders would take 150 and leave 50, so the
  // graph gets 70 and the faders 130.
  int fh = std::max(a * 55 / 100, px(150));
  int gh = a - fh;
  if (gh < px(70)) {
    gh = px(70);
    fh = a - gh;
  }
  const int bottom = gy + gh;
  // Maps +12 dB to the top edge, 0 to the middle and −12 to the bottom. It does not clamp, so
  // callers must keep values in range.
  auto yOf = [&](double v) { return gy + trunc((12 - v) * gh / 24); };

  p.fillRect(QRect(gx, gy, gw, gh), look.brush(th.Edit));
  const QBrush& grid = look.brush(th.Border);
  for (const double v : {12.0, 6.0, 0.0, -6.0, -12.0}) {
    const int ly = yOf(v);
    p.fillRect(QRect(gx, ly, gw, 1), grid);
    kit.text(p, QRect(c - px(4), ly - px(7), px(28), px(14)), Qt::AlignRight, look.fontSm, th.Muted, fmtDB(v),
             false);
  }
  for (const double f : {30.0, 60.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0})
    p.fillRect(QRect(logX(gx, gw, f), gy, 1, gh), grid);

  // The live spectrum, −84 dB at the bottom to 0 dB at the top.
  const QColor specColour = mixColor(th.Accent, th.Edit, 0.72);
  {
    const std::vector<double> spec = ports.proc->Spectrum(160);
    QPolygon poly;
    poly.reserve(static_cast<int>(spec.size()) + 2);
    poly << QPoint(gx, bottom);
    const int n = static_cast<int>(spec.size());
    for (int i = 0; i < n; ++i) {
      // −84 dB gives 0, −42 gives 0.5 and 0 gives 1; the clamp keeps louder or quieter values
      // inside the graph.
      const double k = std::clamp((spec[static_cast<size_t>(i)] + 84) / 84, 0.0, 1.0);
      // Multiplying before dividing puts the last point exactly on the right edge; max() avoids a
      // division by zero when there is a single value.
      poly << QPoint(gx + gw * i / std::max(1, n - 1), bottom - trunc(k * gh));
    }
    poly << QPoint(gr, bottom);
    fillPoly(p, specColour, poly);
  }

  // The equaliser curve and the band targets.
  const QColor curveColour = s.EQOn ? mixColor(th.Accent, QColor(0, 0, 0), 0.15) : th.Muted;
  {
    const auto& freqs = curveFreqs();
    std::vector<double> resp;
    // With the equaliser off, `resp` stays empty and each point below falls back to 0 dB, which
    // draws a flat, muted line.
    if (s.EQOn) resp = ports.proc->Response(freqs);
    QPolygon line;
    line.reserve(static_cast<int>(freqs.size()));
    for (size_t j = 0; j < freqs.size(); ++j) {
      const double r = j < resp.size() ? std::clamp(resp[j], -12.0, 12.0) : 0.0;
      line << QPoint(logX(gx, gw, freqs[j]), yOf(r));
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(look.pen(curveColour, px(2)));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  const ConstBandView bands = EQBands(static_cast<const ProcSettings&>(s));
  const int nb = static_cast<int>(bands.freqs.size());
  for (int i = 0; i < nb; ++i) {
    const double f = bands.freqs[static_cast<size_t>(i)];
    // A centre above 20 kHz is pinned to the right edge. The dots show each band's own gain, so
    // they need not lie on the response line.
    fillCircle(p, curveColour, logX(gx, gw, std::min(f, 20000.0)), yOf(bands.gains[static_cast<size_t>(i)]),
               px(3));
  }

  // Legend.
  {
    const int lx = gr - px(300), ly = gy + px(4);
    p.fillRect(QRect(lx, ly + px(3), px(10), px(10)), look.brush(specColour));
    kit.text(p, QRect(lx + px(14), ly, px(120), px(16)), Qt::AlignLeft, look.fontSm, th.Muted,
             "Espectro en vivo");
    p.fillRect(QRect(lx + px(130), ly + px(3), px(10), px(10)), look.brush(curveColour));
    kit.text(p, QRect(lx + px(144), ly, px(150), px(16)), Qt::AlignLeft, look.fontSm, th.Muted,
             "Curva del ecualizador");
  }

  // Band faders.
  const double sw = static_cast<double>(gw) / nb;
  const int fy = gy + gh + px(8);
  for (int i = 0; i < nb; ++i) {
    const double g = bands.gains[static_cast<size_t>(i)];
    const double f = bands.freqs[static_cast<size_t>(i)];
    kit.vfader(p, QRect(trunc(sw / 2) + gx + trunc(i * sw) - px(9), fy, px(18), fh),
               QString::asprintf("eq%d", i), s.EQOn, freqName(f), fmtDB(g), bandName(f), nb > 15, fmtDB(g) + " dB");
  }

  // Right column: overall gain and the programme meter.
  const int sx = gr + px(10);
  p.fillRect(QRect(sx, fy, 1, fh), grid);
  kit.vfader(p, QRect(sx + (px(70) - px(10)) / 2 + px(5) - px(9), fy, px(18), fh), "eqgain", s.EQOn,
             "Ganancia", fmtDB(s.EQGain) + " dB", "Ganancia del ecualizador");
  p.fillRect(QRect(sx + px(70), gy, 1, gh + fh + px(8)), grid);
  if (ports.hold) {
    // Without a peaks source both values are 0, so the meter is still drawn.
    const auto [l, rr] = ports.peaks ? ports.peaks() : std::pair<double, double>{0, 0};
    drawMeterV(p, look, QRect(sx + px(70) + px(12), gy, px(64) - px(16), gh + fh + px(8)), *ports.hold, l, rr,
               -60);
  }
}

void ProcWin::paintComp(QPainter& p, const QRect& rect) {
  auto px = [this](double v) { return look.px(v); };
  const Theme& th = look.th;
  const int X = rect.x(), Y = rect.y(), w = rect.width(), h = rect.height();
  kit.panel(p, rect);
  const int c = X + px(14);
  const int y = Y + px(10);
  kit.toggle(p, c, y + (px(26) - px(20)) / 2, "comp", s.CompOn, "Compresor");
  kit.text(p, QRect(c + px(46), y, px(260), px(26)), Qt::AlignLeft, look.fontCardT, th.Text,
           "Compresor y limitador del aire");
  const int t = X + w - px(14) - px(38);
  kit.toggle(p, t, y + (px(26) - px(20)) / 2, "lim", s.LimitOn, "Limitador");
  kit.text(p, QRect(t - px(78), y, px(72), px(26)), Qt::AlignRight, look.fontUI, th.Text, "Limitador");

  int i = 0;
  for (const compStyle& st : compStyles()) {
    const QString n = q(st.Name);
    // The index passed here is what press() uses to find the style again.
    kit.pill(p, QRect(c + px(310) + i * px(90), y, px(84), px(26)), n, st.Name == s.CompStyle, kStylePill,
             "style" + n, i, QString::fromUtf8("Estilo ") + n);
    ++i;
  }

  const int ft = y + px(26) + px(6);
  const int fb = Y + h - px(10);
  const int cw = px(92);
  struct Col {
    const char* id;
    const char* bottom;
    QString top;
    bool active;
    const char* name;
  };
  // Listed from left to right. The ceiling belongs to the limiter, so it alone follows LimitOn.
  const Col cols[6] = {
      {"thr", "Umbral", QString::asprintf("%.0f dB", s.Threshold), s.CompOn, "Umbral"},
      {"ratio", "Relación", QString::asprintf("%.1f:1", s.Ratio), s.CompOn, "Relación"},
      {"atk", "Ataque", QString::asprintf("%.0f ms", s.AttackMs), s.CompOn, "Ataque"},
      {"rel", "Liberación", QString::asprintf("%.0f ms", s.ReleaseMs), s.CompOn, "Liberación"},
      {"makeup", "Ganancia", fmtDB(s.Makeup) + " dB", s.CompOn, "Ganancia del compresor"},
      {"ceil", "Techo", QString::asprintf("%.1f dB", s.Ceiling), s.LimitOn, "Techo del limitador"},
  };
  for (int k = 0; k < 6; ++k) {
    const Col& col = cols[k];
    kit.vfader(p, QRect(c + cw * k + cw / 2 - px(9), ft, px(18), fb - ft), col.id, col.active,
               QString::fromUtf8(col.bottom), col.top, QString::fromUtf8(col.name));
  }

  // Gain reduction and the automatic gain read-out.
  const ProcMeters m = ports.proc->Meters();
  // The 6 is the number of fader columns above; a column added there has to be counted here too,
  // or the meter would overlap it.
  const int gx = c + 6 * cw + px(30);
  p.fillRect(QRect(gx - px(16), ft, 1, fb - ft), look.brush(th.Border));
  kit.text(p, QRect(gx - px(10), ft, px(30) + px(20), px(16)), Qt::AlignHCenter, look.fontSm, th.Text,
           QString::asprintf("-%.1f", m.GR));
  kit.text(p, QRect(gx - px(16), fb - px(16), px(30) + px(32), px(16)), Qt::AlignHCenter, look.fontSm,
           th.Muted, QString::fromUtf8("Reducción"));
  // Leaves a line of text free above for the value and below for the label.
  const QRect bar(gx, ft + px(16), px(30), fb - px(16) - (ft + px(16)));
  p.fillRect(bar, look.brush(kBarBack));
  // Full height means 24 dB of reduction, filled from the top down: 6 dB on a bar 200 high fills
  // 50.
  const int n = trunc(bar.height() * std::min(1.0, std::max(0.0, m.GR / 24)));
  if (n > 0) p.fillRect(QRect(bar.x(), bar.y(), bar.width(), n), look.brush(kReduction));
  p.setFont(look.fontSm);
  p.setPen(th.Muted);
  p.drawText(QRect(gx + px(30) + px(18), ft + px(16), px(110), px(40)),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             QString::fromUtf8("Normalización\n") + fmtDB(m.AGC) + " dB");
}

}  // namespace zc
