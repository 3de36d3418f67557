// A run without a window, as a program without one drives it: a receiver
// that hands the run its threads' messages, and an observer that records
// what the run tells it.
#pragma once

#include "run/RunControl.h"

#include "platform/messages.h"

#include <functional>
#include <string>
#include <vector>

class TRunHarness {
public:
    TRunHarness()
        : run(receiver.Handle(), {[this](const std::string& line) { RunLine(line); },
                                  [this] { RunMustStop(); }, [this] { RunThreadEnded(); }}) {
        for (const UINT message : TRun::RunMessages) {
            receiver.SetMessageHandler(message, [this](TMessage& Message) {
                run.HandleMessage(Message.Msg, Message.WParam, Message.LParam);
            });
        }
    }

    // Handles everything posted so far.
    void Drain() { receiver.DeliverPosted(); }
    bool Stop() {
        return run.Stop([this] { Drain(); });
    }

    void RunLine(const std::string& line) { lines.push_back(line); }
    void RunMustStop() {
        ++mustStop;
        if (onMustStop) {
            onMustStop();
        }
    }
    void RunThreadEnded() { ++threadEnded; }

    TMessageWindow receiver;
    TRun run;
    std::vector<std::string> lines;
    int mustStop = 0;
    int threadEnded = 0;
    std::function<void()> onMustStop;
};
