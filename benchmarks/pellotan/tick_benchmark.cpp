// One tick of Pellotan's 1 ms read timer on the simulated board: with no line
// changed (the idle case), with one line changed at the board (its picture
// swapped; the set-up call is timed too), and with every picture given again
// (after a write).
#include "MainUnit.h"

#include "simboard/VoxtrelSim.h"

#include <QApplication>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// A fresh board and window, after the first tick; the benchmark runs the
// timer handler itself.
struct Panel {
    Panel() {
        VoxtrelSim_Reset();
        form = std::make_unique<TMainForm>();
        form->ReadTime->stop();
        Tick();
    }
    void Tick() { form->ReadTimeTimer(form->ReadTime); }
    std::unique_ptr<TMainForm> form;
};

void Idle(benchmark::State& state) {
    Panel panel;
    for (auto _ : state) {
        panel.Tick();
    }
}
BENCHMARK(Idle);

void OneLineChanged(benchmark::State& state) {
    Panel panel;
    uint32_t levels = 0xFFFF;
    for (auto _ : state) {
        levels ^= 1u; // line 0 flips at the board before every tick
        VoxtrelSim_SetExternalLevels(0, 0xFFFF, levels);
        panel.Tick();
    }
}
BENCHMARK(OneLineChanged);

void AllRedrawn(benchmark::State& state) {
    Panel panel;
    for (auto _ : state) {
        bRefreshAll = true;
        panel.Tick();
    }
}
BENCHMARK(AllRedrawn);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
