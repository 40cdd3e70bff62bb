// STATUS through the built agent in the offline environment, which prints no notice before it, so
// standard output is the report or the summary alone.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>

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
    // Held by the test, as another agent process holds them, with that process's line: the record
    // of the step at work, the lock of the agent's pages.
    const char* stepRecord = nullptr;
    const char* writersLock = nullptr;
};

// A lock file of the agent's held by this process, with the holder's line it would write.
class HeldLockFile
{
public:
    HeldLockFile(const QString& path, const QByteArray& line)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        m_held = m_fd != -1 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 &&
                 ::write(m_fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
    }
    ~HeldLockFile()
    {
        if (m_fd != -1)
            ::close(m_fd);
    }
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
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
    std::optional<HeldLockFile> step;
    std::optional<HeldLockFile> writers;
    if (row.stepRecord) {
        step.emplace(root.file("/var/run/orvzelt_step.lock"), row.stepRecord);
        ASSERT_TRUE(step->held());
    }
    if (row.writersLock) {
        writers.emplace(root.file("/var/run/orvzelt-writers.lock"), row.writersLock);
        ASSERT_TRUE(writers->held());
    }

    const orvtest::AgentRun run = agent.run(row.arguments);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, 0);
    QString expected = row.expected;
    if (expected.contains("%R")) {
        ASSERT_FALSE(resolution(row.messageId).isEmpty());
    }
    expected.replace("%S", stagingDir().leftJustified(40))
        .replace("%R", resolution(row.messageId))
        .replace("%L", root.file("/var/run/orvzelt-writers.lock"));
    EXPECT_EQ(run.output(), expected) << run.output().toStdString();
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
    // Another process's step at work: named with its process and since when, after the report.
    {"ReportBesideAStepAtWork", {"/status"}, "Staging", "",
     "System Update Manager...................: OS Administrator                        \n"
     "Task Status.............................: Bios:Pending; LocalStorage:N/A; Deploy:Staging\n"
     "Staging Directory.......................: %S\n"
     "Baseline URI............................: http://repo.example.net/baselines/2024.06/bundle.iso\n"
     "Baseline Version........................: Waiting for staging                     \n"
     "Mode of Operation.......................: ondemand                                \n"
     "Polling Interval In Minutes.............: 30                                      \n"
     "Force Deploy............................: No                                      \n"
     "Optional Components.....................: None                                    \n"
     "User Action Needed......................: Staging is in progress and will take several minutes to complete\n"
     "Staging is at work in another ORV ZELT process (process id 4242, since 2024-05-01 10:00:00).\n",
     {}, "Staging 4242 2024-05-01T10:00:00\n"},
    // A staging no process claims, which this STATUS could not settle (another process writes the
    // pages, so nothing is synchronised either): told as left for the next command's recovery, not
    // as in progress.
    {"ReportOfAStagingNoProcessWorksOn", {"/status"}, "Staging", "",
     "The agent's pages are being written by another ORV ZELT process (process id 4243, since 2024-05-01 10:00:00), "
     "which holds the lock %L: what follows is read without waiting for it, and the restore, the synchronisation and "
     "the recovery are left to the next command.\n"
     "System Update Manager...................: OS Administrator                        \n"
     "Task Status.............................: Bios:N/A; LocalStorage:N/A; Deploy:Staging\n"
     "Staging Directory.......................: %S\n"
     "Baseline URI............................: http://repo.example.net/baselines/2024.06/bundle.iso\n"
     "Baseline Version........................: Waiting for staging                     \n"
     "Mode of Operation.......................: ondemand                                \n"
     "Polling Interval In Minutes.............: 30                                      \n"
     "Force Deploy............................: No                                      \n"
     "Optional Components.....................: None                                    \n"
     "User Action Needed......................: No ORV ZELT process works on the staging: the next command's "
     "recovery settles it\n",
     {}, nullptr, "4243 2024-05-01T10:00:00\n"},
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
