// The simulated board, reset to its defaults around each test, with helpers
// for the calls a test looks at.
#pragma once

#include "simboard/VoxtrelSim.h"

#include <string>
#include <vector>

class SimBoardScope {
public:
    SimBoardScope() { VoxtrelSim_Reset(); }
    ~SimBoardScope() { VoxtrelSim_Reset(); }
    SimBoardScope(const SimBoardScope&) = delete;
    SimBoardScope& operator=(const SimBoardScope&) = delete;

    // Every recorded call as text, e.g. "PIO_Out32(0, 64, 0x10)".
    static std::vector<std::string> Calls() {
        std::vector<std::string> calls;
        const std::uint32_t count = VoxtrelSim_CallCount();
        for (std::uint32_t n = 0; n < count; ++n) {
            char text[256];
            VoxtrelSim_FormatCall(n, text, sizeof text);
            calls.emplace_back(text);
        }
        return calls;
    }
    // The recorded calls of one operation.
    static std::vector<VoxtrelSimCall> CallsOf(std::uint32_t op) {
        std::vector<VoxtrelSimCall> calls;
        const std::uint32_t count = VoxtrelSim_CallCount();
        for (std::uint32_t n = 0; n < count; ++n) {
            VoxtrelSimCall call{};
            VoxtrelSim_GetCall(n, &call);
            if (call.Op == op) {
                calls.push_back(call);
            }
        }
        return calls;
    }
};
