// STATUS through the built agent in the offline environment, which prints no notice before it, so
// standard output is the report or the summary alone.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "agentrunner.h"
#include "casename.h"
#include "testsupport.h"

namespace {

const QString kAgent = "/rest/v1/Providers/2/orvzelt";
const QString kSettings = kAgent + "/settings";
const QString kRequest = "/rest/v1/Providers/1/orvserversettings/firmwaredriverbaselinesettings";

// A member of a controller page as a row sets it, after the fixture's own.
struct PageMember {
    QString page;
    QString member;
    QJsonValue value;
};

struct StatusCase {
    const char* name;
    QStringList arguments;
    const char* state;
    const char* messageId;
    QString expected;   // "%S" the staging folder, "%R" the registry's resolution of the message id
    QList<PageMember> members = {};
};

ORVTEST_PRINT_BY_NAME(StatusCase)

class StatusThroughTheAgent : public ::testing::TestWithParam<StatusCase>
{
protected:
    StatusThroughTheAgent()
    {
        agent.setEnv("CINDRA", "1");
        QDir().mkpath(stagingDir());
        setMember(kAgent, "StagingDirectory", stagingDir());
    }
    QString stagingDir() const { return root.file("/stage"); }
    void setMember(const QString& path, const QString& member, const QJsonValue& value)
    {
        QJsonObject object = fake.resource(path).toObject();
        object.insert(member, value);
        fake.setResource(path, object);
    }
    QString resolution(const QString& messageId) const
    {
        const QJsonObject registry =
            QJsonDocument::fromJson(orvtest::readBytes(ORVZELT_SOURCE_DIR "/schemas/ORVZELTRegistryEN.json")).object();
        return registry["Messages"].toObject()[messageId].toObject()["Resolution"].toString();
    }

    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest();
};

TEST_P(StatusThroughTheAgent, PrintsTheFormByteForByte)
{
    const StatusCase& row = GetParam();
    setMember(kSettings, "RequestStatus", row.state);
    setMember(kSettings, "MessageID", row.messageId);
    setMember(kSettings, "UriBaseline", "http://repo.example.net/baselines/2024.06/bundle.iso");
    setMember(kRequest, "ApplianceUri", "https://appliance.example");
    // The summary alone reads the appliance's request; before a report the agent synchronises and
    // would take a pending one over.
    if (row.arguments.size() > 1)
        setMember(kRequest, "InstallState",
                  QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    for (const PageMember& member : row.members)
        setMember(member.page, member.member, member.value);

    const orvtest::AgentRun run = agent.run(row.arguments);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, 0);
    QString expected = row.expected;
    if (expected.contains("%R")) {
        ASSERT_FALSE(resolution(row.messageId).isEmpty());
    }
    expected.replace("%S", stagingDir().leftJustified(40)).replace("%R", resolution(row.messageId));
    EXPECT_EQ(run.output(), expected);
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// clang-format off
const StatusCase kCases[] = {
    {"ReportOfAPendingRequest", {"/status"}, "Pending", "",
     "System Update Manager...................: OS Administrator                        \n"
     "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:Pending\n"
     "Staging Directory.......................: %S\n"
     "Baseline URI............................: http://repo.example.net/baselines/2024.06/bundle.iso\n"
     "Baseline Version........................: Waiting for staging                     \n"
     "Mode of Operation.......................: ondemand                                \n"
     "Polling Interval In Minutes.............: 30                                      \n"
     "Force Deploy............................: No                                      \n"
     "Optional Components.....................: None                                    \n"
     "User Action Needed......................: Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or "
     "deploy the components\n"},
    {"ReportOfAFailedStage", {"/status"}, "StageFailed", "InvalidBaselineUri",
     "System Update Manager...................: OS Administrator                        \n"
     "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:StageFailed\n"
     "Staging Directory.......................: %S\n"
     "Baseline URI............................: http://repo.example.net/baselines/2024.06/bundle.iso\n"
     "Baseline Version........................: Waiting for staging                     \n"
     "Mode of Operation.......................: ondemand                                \n"
     "Polling Interval In Minutes.............: 30                                      \n"
     "Force Deploy............................: No                                      \n"
     "Optional Components.....................: None                                    \n"
     "User Action Needed......................: %R\n"},
    {"SummaryAskedInCapitals", {"/status", "SERVERSETTINGS"}, "Idle", "",
     "Update Manager URL......................: https://appliance.example               \n"
     "Deploy Type.............................: FirmwareOnly                            \n"
     "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:Pending\n"
     "Baseline URI............................: None                                    \n"
     "Force Deploy............................: No                                      \n"},
    // What the mask holds is only the password of an address the agent uses: a user name ("admin"
    // beside "Administrator"), a page member shaped like an address ("failed" beside "StageFailed")
    // and a password that is a state ("Pending") hide nothing outside an address.
    {"AUserNameAndAMemberLikeAnAddressHideNothing", {"/status"}, "StageFailed", "InvalidBaselineUri",
     "System Update Manager...................: OS Administrator                        \n"
     "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:StageFailed\n"
     "Staging Directory.......................: %S\n"
     "Baseline URI............................: http://****@10.0.0.5/x.iso              \n"
     "Baseline Version........................: Waiting for staging                     \n"
     "Mode of Operation.......................: ondemand                                \n"
     "Polling Interval In Minutes.............: 30                                      \n"
     "Force Deploy............................: No                                      \n"
     "Optional Components.....................: None                                    \n"
     "User Action Needed......................: %R\n",
     {{kSettings, "UriBaseline", "http://admin@10.0.0.5/x.iso"}, {kRequest, "Notes", "x://failed@host"}}},
    {"APasswordThatIsAStateHidesOnlyInTheAddress", {"/status", "serversettings"}, "Idle", "",
     "Update Manager URL......................: https://****@appliance.example          \n"
     "Deploy Type.............................: Administrator                           \n"
     "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:Pending\n"
     "Baseline URI............................: http://****@10.0.0.5/x.iso              \n"
     "Force Deploy............................: No                                      \n",
     {{kRequest, "BaselineUri", "http://ops:Pending@10.0.0.5/x.iso"},
      {kRequest, "ApplianceUri", "https://admin@appliance.example"},
      {kRequest, "InstallType", "Administrator"}}},
    // The appliance's baseline password in its Basic forms, as HTML references and percent-encoded in
    // part, in the values the summary shows.
    {"TheFormsOfAHeldPasswordAreHidden", {"/status", "serversettings"}, "Idle", "",
     "Update Manager URL......................: https://appliance.example               \n"
     "Deploy Type.............................: Basic **** ****\n"
     "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:**** ****\n"
     "Baseline URI............................: http://****@10.0.0.5/b.iso              \n"
     "Force Deploy............................: No                                      \n",
     {{kRequest, "BaselineUri", "http://ops:Quoted%20pa55%22w%2Frd%239@10.0.0.5/b.iso"},
      {kRequest, "InstallType", "Basic b3BzOlF1b3RlZCBwYTU1IncvcmQjOQ== UXVvdGVkIHBhNTUidy9yZCM5"},
      {kRequest, "InstallState",
       QJsonObject{{"State", "Quoted&#32;pa55&quot;w&#x2F;rd&num;9 Qu%6Fted pa55%22w/rd%239"},
                   {"MessageID", ""},
                   {"InstalledStateTimestamp", ""}}}}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Agent, StatusThroughTheAgent, ::testing::ValuesIn(kCases), orvtest::CaseName());

}  // namespace
