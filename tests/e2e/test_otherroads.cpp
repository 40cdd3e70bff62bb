// DEPLOY of a pending request on its failing roads: a failure in its staging or in its
// installation ends in that failed state with the image ejected.

#include <functional>

#include "e2etest.h"

namespace {

struct RoadCase {
    const char* name;
    std::function<void(orvtest::StagingRig&)> arrange;
    int exitCode;
    const char* state;
    const char* messageId;
    int installs;  // engine installations started
};

void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeployFromPending : public EndToEnd, public ::testing::WithParamInterface<RoadCase>
{
};

TEST_P(DeployFromPending, EndsInItsFailedStateWithTheImageEjected)
{
    const RoadCase& c = GetParam();
    c.arrange(rig);
    const orvtest::AgentRun ran = run({"/deploy"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    EXPECT_EQ(ran.exitCode, c.exitCode) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.state);
    EXPECT_EQ(rig.messageId(), c.messageId);
    EXPECT_EQ(rig.engine.calls("install").size(), c.installs);
    EXPECT_TRUE(orvtest::inOrder(rig.events(), {"insert", "eject"})) << show(rig.events());
    EXPECT_FALSE(rig.imageInserted());
    EXPECT_EQ(toolRunFault(), "");
    EXPECT_TRUE(payloadFilesLeft().isEmpty());
    EXPECT_TRUE(rig.engine.unexpectedCalls().isEmpty());
}

const RoadCase kRoads[] = {
    {"NoRoomToStage", [](orvtest::StagingRig& rig) { rig.agent.setEnv("FAKE_DF_AVAIL", "1000"); },
     InsufficientDiskSpace, "StageFailed", "InsufficientDiskSpace", 0},
    {"EngineOfTheImageChangedAfterSigning",
     [](orvtest::StagingRig& rig) {
         QStringList options = orvtest::StagingRig::goodImageOptions();
         options << "--engine" << rig.tamperedEngine();
         orvtest::SeededRequest request;
         request.uriBaseline = rig.addImage("tampered", options);
         rig.seed(request);
     },
     SecurityVerficationFailed, "StageFailed", "SecurityVerficationFailed", 0},
    {"InstallationFails",
     [](orvtest::StagingRig& rig) { rig.engine.set("install", "details", QJsonObject{{"NodeReturnCode", "255"}}); },
     ORVMAVODeploymentFailed, "InstallFailed", "ORVMAVODeploymentFailed", 1},
};
INSTANTIATE_TEST_SUITE_P(E2E, DeployFromPending, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

}  // namespace
