// The agent killed right after it has written each state that a command passes through: the next
// command settles the request, changes nothing else, finds no tool lock held and no payload file
// left, and the request after it runs to its end.

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "e2etest.h"

namespace {

struct KillCase {
    const char* state;           // the write after which the agent dies
    QStringList before;          // commands run to their end first
    QStringList killed;          // the command killed
    QByteArray input;
    QStringList next;            // the next command
    int nextExit;
    const char* settled;         // "RequestStatus" after it
    const char* messageId;       // "MessageID" after it
    QStringList rest;            // the road on to its end (a reboot before a VERIFY)
    const char* finalState;
};

void PrintTo(const KillCase& c, std::ostream* os)
{
    *os << c.state;
}

class KilledAfterAWrite : public EndToEnd, public ::testing::WithParamInterface<KillCase>
{
protected:
    // Whether some process holds the agent's tool lock.
    bool toolLockHeld() const
    {
        const int fd = ::open(QFile::encodeName(rig.root.file("/tmp/orvrest.lock")).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    // A command of the road on: "/set" makes the request pending again with its own image, a
    // reboot comes before "/verify".
    orvtest::AgentRun runToEnd(const QString& command)
    {
        if (command == "/set")
            return run({command, "BASELINEURI=" + rig.settings()["UriBaseline"].toString()});
        if (command == "/verify")
            boot.reboot();
        return run({command});
    }
};

TEST_P(KilledAfterAWrite, TheNextCommandSettlesItAndTheRequestGoesOn)
{
    const KillCase& c = GetParam();
    for (const QString& command : c.before) {
        const orvtest::AgentRun ran = run({command});
        ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    }
    rig.fake.addTrigger(QJsonObject{{"cmd", "rawpatch"},
                                    {"path", orvtest::kSettingsPage},
                                    {"written", QJsonObject{{"RequestStatus", c.state}}},
                                    {"times", 1},
                                    {"signal_parent", "KILL"}});
    const orvtest::AgentRun killed = run(c.killed, c.input);
    ASSERT_TRUE(killed.crashed) << killed.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), c.state);
    const QJsonObject beside = settingsBesideTheRequest();

    const orvtest::AgentRun next = run(c.next, c.next.first() == "/activate" ? "yes\n" : QByteArray());
    ASSERT_TRUE(next.finished) << "the next command must not wait on the dead agent's lock";
    EXPECT_EQ(next.exitCode, c.nextExit) << next.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), c.settled);
    EXPECT_EQ(rig.messageId(), c.messageId);
    EXPECT_EQ(settingsBesideTheRequest(), beside);
    EXPECT_TRUE(payloadFilesLeft().isEmpty()) << show(payloadFilesLeft());
    EXPECT_FALSE(toolLockHeld());
    EXPECT_EQ(toolRunFault(), "");

    for (const QString& command : c.rest) {
        const orvtest::AgentRun ran = runToEnd(command);
        EXPECT_EQ(ran.exitCode, command == "/set" ? OK : Success) << command.toStdString() << "\n"
                                                                     << ran.output().toStdString();
    }
    EXPECT_EQ(rig.requestStatus(), c.finalState);
    EXPECT_FALSE(rig.imageInserted());
}

const KillCase kKills[] = {
    {"Staging", {}, {"/stage"}, {}, {"/status"}, OK, "StageFailed", "RecoveryStageFailed", {"/set", "/stage"}, "Staged"},
    {"Installing", {"/stage"}, {"/deploy"}, {}, {"/status"}, OK, "InstallFailed", "RecoveryDeployFailed",
     {"/set", "/deploy"}, "InstalledPendingReboot"},
    {"Activating", {"/stage", "/deploy"}, {"/activate"}, "yes\n", {"/status"}, OK, "Activating", "Success",
     {"/verify"}, "Activated"},
};
INSTANTIATE_TEST_SUITE_P(E2E, KilledAfterAWrite, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.state); });

}  // namespace
