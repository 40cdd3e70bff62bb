/*
 * Checks the deploy-state helpers in both directions: each state's written spelling, a
 * case-insensitive match of text against one state, against a set of states or against any known
 * state, and the parse into an optional state together with the failed state each working step
 * falls to. Only whole words count as states; padding, prefixes and unknown words match nothing.
 */
#include <gtest/gtest.h>

#include "deploystatus.h"

namespace {

TEST(DeployStatus, SpellingsAndCaseInsensitiveCompare)
{
    // Each case pairs a state with its written spelling and the same word in another letter case,
    // which must still match.
    struct Case
    {
        DeployStatus status;
        const char* written;
        const char* otherCase;
    };
    const Case cases[] = {
        {DeployStatus::Idle, "Idle", "IDLE"},
        {DeployStatus::Pending, "Pending", "pending"},
        {DeployStatus::Staging, "Staging", "sTaGiNg"},
        {DeployStatus::Staged, "Staged", "staged"},
        {DeployStatus::StageFailed, "StageFailed", "stagefailed"},
        {DeployStatus::Installing, "Installing", "INSTALLING"},
        {DeployStatus::InstalledPendingReboot, "InstalledPendingReboot", "installedpendingreboot"},
        {DeployStatus::InstallFailed, "InstallFailed", "installFAILED"},
        {DeployStatus::Activating, "Activating", "activating"},
        {DeployStatus::Activated, "Activated", "ACTIVATED"},
        {DeployStatus::ActivateFailed, "ActivateFailed", "activatefailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(deployStatusText(c.status), QString::fromLatin1(c.written));
        EXPECT_TRUE(isDeployStatus(QString::fromLatin1(c.otherCase), c.status));
        EXPECT_TRUE(isKnownDeployStatus(QString::fromLatin1(c.otherCase)));
        // Checks every pair of states, so that a state's written spelling matches its own state
        // and no other.
        for (const Case& other : cases) {
            if (other.status != c.status) {
                EXPECT_FALSE(isDeployStatus(QString::fromLatin1(c.written), other.status)) << other.written;
            }
        }
    }
}

TEST(DeployStatus, OnlyWholeWordsAreStates)
{
    // The empty text, a leading or trailing space, a prefix ("Stage"), an extension ("StagedX"), a
    // near miss and "None" are all refused, so no trimming or prefix match takes place.
    for (const char* text : {"", " Staged", "Staged ", "Stage", "StagedX", "ActivationFailed", "None"}) {
        EXPECT_FALSE(isKnownDeployStatus(QString::fromLatin1(text))) << text;
        EXPECT_FALSE(isDeployStatus(QString::fromLatin1(text), DeployStatus::Staged)) << text;
    }
}

TEST(DeployStatus, GateAcceptsOnlyItsStates)
{
    // Deduced as a std::initializer_list of states, the form the gate check takes.
    const auto stageGate = {DeployStatus::Pending, DeployStatus::Staged};
    EXPECT_TRUE(isDeployStatusOneOf(QStringLiteral("PENDING"), stageGate));
    EXPECT_TRUE(isDeployStatusOneOf(QStringLiteral("staged"), stageGate));
    EXPECT_FALSE(isDeployStatusOneOf(QStringLiteral("Staging"), stageGate));
    EXPECT_FALSE(isDeployStatusOneOf(QString(), stageGate));
    // An empty set of states accepts no text, even a known state.
    EXPECT_FALSE(isDeployStatusOneOf(QStringLiteral("Pending"), {}));
}

TEST(DeployStatus, TextsNameTheirStateAndEachStepFailsToItsOwnFailedState)
{
    const struct {
        const char* text;
        std::optional<DeployStatus> status;
        // Empty where the state has no step of its own to fail: Idle, Pending and each failed
        // state.
        std::optional<DeployStatus> failed;
    } cases[] = {
        {"idle", DeployStatus::Idle, std::nullopt},
        {"PENDING", DeployStatus::Pending, std::nullopt},
        {"Staging", DeployStatus::Staging, DeployStatus::StageFailed},
        {"staged", DeployStatus::Staged, DeployStatus::StageFailed},
        {"StageFailed", DeployStatus::StageFailed, std::nullopt},
        {"installing", DeployStatus::Installing, DeployStatus::InstallFailed},
        {"InstalledPendingReboot", DeployStatus::InstalledPendingReboot, DeployStatus::InstallFailed},
        {"InstallFailed", DeployStatus::InstallFailed, std::nullopt},
        {"ACTIVATING", DeployStatus::Activating, DeployStatus::ActivateFailed},
        {"Activated", DeployStatus::Activated, DeployStatus::ActivateFailed},
        {"ActivateFailed", DeployStatus::ActivateFailed, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"Staged ", std::nullopt, std::nullopt},
        {"None", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<DeployStatus> status = deployStatusFromText(QString::fromLatin1(c.text));
        EXPECT_EQ(status, c.status);
        // failedStateOf is only asked about texts that parsed; the last three texts give no state.
        if (status) {
            EXPECT_EQ(failedStateOf(*status), c.failed);
        }
    }
}

} // namespace
