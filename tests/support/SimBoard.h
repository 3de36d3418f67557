// The simulated board at its defaults around each test; the helpers of
// simboard/SimTesting.h read what it recorded.
#pragma once

#include "board/Voxtrel.h"
#include "simboard/SimTesting.h"
#include "simboard/VoxtrelSim.h"

#include <gtest/gtest.h>

// Resets the simulated board when made and when it goes.
class SimBoardScope {
public:
    SimBoardScope() { VoxtrelSim_Reset(); }
    ~SimBoardScope() { VoxtrelSim_Reset(); }
    SimBoardScope(const SimBoardScope&) = delete;
    SimBoardScope& operator=(const SimBoardScope&) = delete;
};

// A test on the simulated board at its defaults, which it leaves so.
class SimBoardTest : public testing::Test {
private:
    SimBoardScope FBoard;
};
