// Every test starts on a simulated board at its defaults and leaves it so.
#pragma once

#include "board/Voxtrel.h"
#include "simboard/SimTesting.h"
#include "simboard/VoxtrelSim.h"

#include <gtest/gtest.h>

class SimBoardTest : public testing::Test {
protected:
    void SetUp() override { VoxtrelSim_Reset(); }
    void TearDown() override { VoxtrelSim_Reset(); }
};
