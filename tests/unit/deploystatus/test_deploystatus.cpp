#include <gtest/gtest.h>

#include "deploystatus.h"

namespace {

TEST(DeployStatus, SpellingsAndCaseInsensitiveCompare)
{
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
        for (const Case& other : cases) {
            if (other.status != c.status) {
                EXPECT_FALSE(isDeployStatus(QString::fromLatin1(c.written), other.status)) << other.written;
            }
        }
    }
}

TEST(DeployStatus, OnlyWholeWordsAreStates)
{
    for (const char* text : {"", " Staged", "Staged ", "Stage", "StagedX", "ActivationFailed", "None"}) {
        EXPECT_FALSE(isKnownDeployStatus(QString::fromLatin1(text))) << text;
        EXPECT_FALSE(isDeployStatus(QString::fromLatin1(text), DeployStatus::Staged)) << text;
    }
}

TEST(DeployStatus, GateAcceptsOnlyItsStates)
{
    const auto stageGate = {DeployStatus::Pending, DeployStatus::Staged};
    EXPECT_TRUE(isDeployStatusOneOf(QStringLiteral("PENDING"), stageGate));
    EXPECT_TRUE(isDeployStatusOneOf(QStringLiteral("staged"), stageGate));
    EXPECT_FALSE(isDeployStatusOneOf(QStringLiteral("Staging"), stageGate));
    EXPECT_FALSE(isDeployStatusOneOf(QString(), stageGate));
    EXPECT_FALSE(isDeployStatusOneOf(QStringLiteral("Pending"), {}));
}

} // namespace
