// The simulated board, reset to its defaults around each test.
#pragma once

#include "simboard/SimTesting.h"
#include "simboard/VoxtrelSim.h"

class SimBoardScope {
public:
    SimBoardScope() { VoxtrelSim_Reset(); }
    ~SimBoardScope() { VoxtrelSim_Reset(); }
    SimBoardScope(const SimBoardScope&) = delete;
    SimBoardScope& operator=(const SimBoardScope&) = delete;
};
