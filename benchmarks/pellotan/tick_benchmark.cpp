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

namespace {

void Idle(benchmark::State& state) {
    VoxtrelSim_Reset();
    TMainForm form;
    form.ReadTime->stop();
    form.ReadTimeTimer(form.ReadTime);
    for (auto _ : state) {
        form.ReadTimeTimer(form.ReadTime);
    }
}
BENCHMARK(Idle);

void OneLineChanged(benchmark::State& state) {
    VoxtrelSim_Reset();
    TMainForm form;
    form.ReadTime->stop();
    form.ReadTimeTimer(form.ReadTime);
    uint32_t levels = 0xFFFF;
    for (auto _ : state) {
        levels ^= 1u; // line 0 flips at the board before every tick
        VoxtrelSim_SetExternalLevels(0, 0xFFFF, levels);
        form.ReadTimeTimer(form.ReadTime);
    }
}
BENCHMARK(OneLineChanged);

void AllRedrawn(benchmark::State& state) {
    VoxtrelSim_Reset();
    TMainForm form;
    form.ReadTime->stop();
    for (auto _ : state) {
        bRefreshAll = true;
        form.ReadTimeTimer(form.ReadTime);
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
