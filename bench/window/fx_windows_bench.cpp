// One full repaint of each processing window's canvas (spectrum, response
// curve, every panel and meter, the hit list), offscreen, at 96 and 144 DPI
// (a device pixel ratio of 1.5, as Qt draws such screens). The processor has
// heard a chord first so that the spectrum is not flat.
//
//   build/bench/zc_fx_bench [--benchmark_repetitions=9 --benchmark_report_aggregates_only=true]

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dsp/presets.h"
#include "ui/micfx_window.h"
#include "ui/processor_window.h"

namespace {

using namespace zc;

// Built on the first call and kept for the life of the process. QApplication holds references to
// argc and argv, so both are static. The platform variable has to be set before the constructor,
// which is when Qt picks its platform.
QApplication& app() {
  static int argc = 1;
  static char name[] = "zc-fx-bench";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Look::installFontSubstitutions();
    return new QApplication(argc, argv);
  }();
  return *a;
}

// Declare it before the window: the ports take raw pointers into it, so it must be destroyed last.
struct Rig {
  Rig() {
    app();
    ProcSettings ps = DefaultProc();
    ps.Enabled = ps.EQOn = ps.AGCOn = ps.CompOn = ps.LimitOn = true;
    proc = NewProcessor(ps);
    chain = NewMicFX(DefaultMicFX());
    std::vector<float> block(2 * kBlockFrames);
    // Forty blocks of 26.1 ms, about 1.04 s of sound. Time runs on across blocks, so the tones
    // have no phase jump at the joins.
    for (int b = 0; b < 40; ++b) {
      for (size_t i = 0; i < kBlockFrames; ++i) {
        const double t = static_cast<double>(b * kBlockFrames + i) / kSampleRate;
        block[2 * i] = block[2 * i + 1] =
            static_cast<float>(6000 * std::sin(2 * M_PI * 110 * t) + 2000 * std::sin(2 * M_PI * 2500 * t));
      }
      proc->Process(block);
    }
  }
  Look look;
  PeakHold hold;
  std::unique_ptr<Processor> proc;
  std::unique_ptr<MicFX> chain;
};

// At ratio 1.5 an 800 × 600 canvas gets a 1200 × 900 image. The image is allocated outside the
// loop, so only rendering is timed.
void repaint(benchmark::State& state, FxCanvas& canvas, qreal ratio) {
  QImage img((QSizeF(canvas.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(ratio);
  for (auto _ : state) {
    canvas.render(&img);
    benchmark::DoNotOptimize(img.constBits());
  }
}

void BM_ProcessorCanvas(benchmark::State& state) {
  Rig r;
  ProcWin::Ports ports;
  ports.proc = r.proc.get();
  ports.peaks = [] { return std::pair<double, double>{0.5, 0.4}; };
  ports.hold = &r.hold;
  ProcWin w(r.look, std::move(ports));
  w.s.Bands = static_cast<int>(state.range(1));
  w.show();
  // Handles the pending show events before the canvas size is read and timing starts.
  QCoreApplication::processEvents();
  // Dividing by 96.0 keeps the fraction: 144 gives 1.5, where integer division would give 1.
  repaint(state, *w.canvas, state.range(0) / 96.0);
  state.SetLabel(QString("%1x%2").arg(w.canvas->width()).arg(w.canvas->height()).toStdString());
}
BENCHMARK(BM_ProcessorCanvas)
    ->ArgNames({"dpi", "bands"})
    ->Args({96, 15})
    ->Args({144, 15})
    ->Args({96, 31})
    ->Args({144, 31})
    ->Unit(benchmark::kMillisecond);

// Its chain has processed no audio, unlike the processor's.
void BM_MicCanvas(benchmark::State& state) {
  Rig r;
  MicWin::Ports ports;
  ports.chain = r.chain.get();
  MicWin w(r.look, std::move(ports));
  w.show();
  QCoreApplication::processEvents();
  repaint(state, *w.canvas, state.range(0) / 96.0);
}
BENCHMARK(BM_MicCanvas)->ArgName("dpi")->Arg(96)->Arg(144)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
