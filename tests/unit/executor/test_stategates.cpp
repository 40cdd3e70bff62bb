// Which command may start from which request state: every row of the gate table against every
// state, in its own spelling and in small letters, with and without a self-update of the agent,
// and against texts that name no state.

#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

#include "casename.h"
#include "deploygate.h"

namespace {

struct GateCase {
    const char* name;
    StateGate gate;
    // One sign per state, in the order Idle, Pending, Staging, Staged, StageFailed, Installing,
    // InstalledPendingReboot, InstallFailed, Activating, Activated, ActivateFailed: '+' starts,
    // '.' is refused, 's' starts only while the agent updates itself.
    const char* states;
    // The same for "" (an unreadable page), "None" and "Rebooting", texts that name no state.
    const char* unnamed;
};

ORVTEST_PRINT_BY_NAME(GateCase)

// clang-format off
const GateCase kGates[] = {
    {"Stage",                StateGate::Stage,                ".+.+.......", "..."},
    {"ClearStaging",         StateGate::ClearStaging,         "++..+.+++++", "+++"},
    {"ClearStagingForStage", StateGate::ClearStagingForStage, "++.++.+++++", "+++"},
    {"Deploy",               StateGate::Deploy,               ".+.+.......", "..."},
    {"DeployReboot",         StateGate::DeployReboot,         ".+.+..+....", "..."},
    {"DeployFinish",         StateGate::DeployFinish,         ".....+.....", "..."},
    {"Activate",             StateGate::Activate,             "......+....", "..."},
    {"Verify",               StateGate::Verify,               "......+.+.+", "..."},
    {"Recover",              StateGate::Recover,              "..+..+.....", "..."},
    {"ImportConfig",         StateGate::ImportConfig,         "+...++++.++", "..."},
    {"ImportConfigFromBrix", StateGate::ImportConfigFromBrix, ".....s.....", "..."},
    {"ImportKeys",           StateGate::ImportKeys,           "+++++.+++++", "+++"},
    {"Start",                StateGate::Start,                "++.++s+++++", "++."},
    {"Stop",                 StateGate::Stop,                 "++.++s++.++", "++."},
    {"Register",             StateGate::Register,             "++.++s++.++", "++."},
    {"Deregister",           StateGate::Deregister,           "+++++s+++++", "+++"},
};
// clang-format on

const char* const kStates[] = {"Idle",       "Pending",       "Staging",    "Staged",    "StageFailed",   "Installing",
                               "InstalledPendingReboot", "InstallFailed", "Activating", "Activated", "ActivateFailed"};
const char* const kUnnamed[] = {"", "None", "Rebooting"};

void expectSign(StateGate gate, const QString& status, char sign)
{
    SCOPED_TRACE("\"" + status.toStdString() + "\"");
    EXPECT_EQ(stateGateAllows(gate, status, false), sign == '+');
    EXPECT_EQ(stateGateAllows(gate, status, true), sign == '+' || sign == 's');
}

class StateGates : public ::testing::TestWithParam<GateCase>
{
};

TEST_P(StateGates, StartOnlyFromTheirStatesWhateverTheLetterCase)
{
    const GateCase& row = GetParam();
    ASSERT_EQ(std::strlen(row.states), std::size(kStates));
    for (std::size_t i = 0; i < std::size(kStates); ++i) {
        const QString state = QString::fromLatin1(kStates[i]);
        ASSERT_EQ(deployStatusText(static_cast<DeployStatus>(i)), state);
        expectSign(row.gate, state, row.states[i]);
        expectSign(row.gate, state.toLower(), row.states[i]);
    }
    for (std::size_t i = 0; i < std::size(kUnnamed); ++i) {
        expectSign(row.gate, QString::fromLatin1(kUnnamed[i]), row.unnamed[i]);
        expectSign(row.gate, QString::fromLatin1(kUnnamed[i]).toUpper(), row.unnamed[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StateGates, ::testing::ValuesIn(kGates), orvtest::CaseName());

}  // namespace
