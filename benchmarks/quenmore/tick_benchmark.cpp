// One tick of Quenmore's 100 ms polling timer on the simulated board: the
// handler alone (scan, lines, the list's items), and the handler followed by
// the repaint it causes on a shown window (on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another).
#include "MainUnit.h"

#include "simboard/VoxtrelSim.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// A fresh board and a polling window after its first tick; the benchmark
// runs the timer handler itself.
struct Voltmeter {
    Voltmeter() {
        VoxtrelSim_Reset();
        VoxtrelSim_SetRecordCapacity(0);
        form = std::make_unique<TMainForm>();
        form->show();
        QApplication::processEvents();
        form->GoButton->click();
        form->PollTime->stop();
        Tick();
        QApplication::processEvents();
    }
    ~Voltmeter() { VoxtrelSim_Reset(); }
    Voltmeter(const Voltmeter&) = delete;
    Voltmeter& operator=(const Voltmeter&) = delete;
    void Tick() { form->PollTimeTimer(form->PollTime); }
    std::unique_ptr<TMainForm> form;
};

void Handler(benchmark::State& state) {
    Voltmeter voltmeter;
    for (auto _ : state) {
        voltmeter.Tick();
    }
    QApplication::processEvents();
}
BENCHMARK(Handler);

void HandlerAndRepaint(benchmark::State& state) {
    Voltmeter voltmeter;
    for (auto _ : state) {
        voltmeter.Tick();
        QApplication::processEvents();
    }
}
BENCHMARK(HandlerAndRepaint);

// The same values again: nothing on the list changes.
void HandlerAndRepaintSteadyValues(benchmark::State& state) {
    Voltmeter voltmeter;
    VoxtrelSim_SetDC(0, VOXTREL_SIM_ALL_CHANNELS, 1.25);
    for (auto _ : state) {
        voltmeter.Tick();
        QApplication::processEvents();
    }
}
BENCHMARK(HandlerAndRepaintSteadyValues);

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
