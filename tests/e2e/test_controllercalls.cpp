// How often each command of the main road, and one automatic run of the service, runs the REST
// tool, from the controller's call log: every run costs a real controller its start-up, a login
// check and a round trip. Within one process no href is read twice without a write of its own to
// it in between (but where a read is kept on purpose), and no whole write sends what the
// controller was just seen to hold.

#include <QJsonDocument>
#include <QSet>

#include "agentservice.h"
#include "e2etest.h"

namespace {

// The reads of the providers walk.
const QStringList kProviderWalk = {"/rest/v1/Providers", "/rest/v1/Providers/1", "/rest/v1/Providers/2"};

struct Step {
    const char* name;
    QStringList arguments;
    QByteArray input;
    bool rebootFirst;
    int exitCode;
    int toolRuns;
    QStringList kept;  // hrefs this command reads again on purpose
};

class ControllerCalls : public EndToEnd
{
protected:
    // The answer of a read: the JSON object after its status line.
    static QJsonObject answerOf(const QJsonObject& call)
    {
        const QString out = call["stdout"].toString();
        const int brace = out.indexOf('{');
        return brace < 0 ? QJsonObject() : QJsonDocument::fromJson(out.mid(brace).toUtf8()).object();
    }

    // The hrefs read again by these calls of one process while nothing of the process wrote to
    // them since their last read, but those of `kept`.
    static QStringList repeatedReads(const QList<QJsonObject>& calls, const QStringList& kept)
    {
        QSet<QString> unchanged;
        QStringList repeated;
        for (const QJsonObject& call : calls) {
            const QString href = call["path"].toString();
            if (call["cmd"].toString() != "rawget") {
                unchanged.remove(href);
                continue;
            }
            if (unchanged.contains(href) && !kept.contains(href))
                repeated << href;
            unchanged.insert(href);
        }
        return repeated;
    }

    // The hrefs of whole writes that sent what the href last answered to a read or was last
    // written with.
    static QStringList unchangedWholeWrites(const QList<QJsonObject>& calls)
    {
        QHash<QString, QJsonObject> known;
        QStringList unchanged;
        for (const QJsonObject& call : calls) {
            const QString cmd = call["cmd"].toString();
            const QString href = call["path"].toString();
            const bool done = call["exit_code"].toInt() == 0;
            if (cmd == "rawget" && done) {
                known.insert(href, answerOf(call));
            } else if (cmd == "rawput") {
                const QJsonObject body = orvtest::payloadOf(call)["body"].toObject();
                if (known.contains(href) && known.value(href) == body)
                    unchanged << href;
                if (done)
                    known.insert(href, body);
                else
                    known.remove(href);
            } else {
                known.remove(href);
            }
        }
        return unchanged;
    }

    // The calls of one process, one a line, for failure messages.
    static std::string shown(const QList<QJsonObject>& calls)
    {
        QString text;
        for (const QJsonObject& call : calls)
            text += call["cmd"].toString() + ' ' + call["path"].toString() + '\n';
        return text.toStdString();
    }

    // The runs of one process but its stamp's repeated writes: each synchronisation stamps the
    // agent's page with "LastOperationTime" to the second and writes it only in a new second, so
    // whether a second synchronisation of one process writes again is the clock's choice.
    static int runsButRepeatedStamps(const QList<QJsonObject>& calls)
    {
        int runs = 0;
        bool stamped = false;
        for (const QJsonObject& call : calls) {
            const QJsonObject body = orvtest::payloadOf(call)["body"].toObject();
            const bool stamp = call["cmd"].toString() == "rawpatch" && call["path"].toString() == orvtest::kAgentPage
                               && body.keys() == QStringList{"LastOperationTime"};
            if (!(stamp && stamped))
                ++runs;
            stamped = stamped || stamp;
        }
        return runs;
    }

    void expectLean(const QList<QJsonObject>& calls, int toolRuns, const QStringList& kept)
    {
        EXPECT_EQ(runsButRepeatedStamps(calls), toolRuns) << shown(calls);
        EXPECT_EQ(repeatedReads(calls, kept), QStringList()) << shown(calls);
        EXPECT_EQ(unchangedWholeWrites(calls), QStringList()) << shown(calls);
    }
};

using ControllerCallsVariants = ControllerCalls;  // development tree only

TEST_F(ControllerCallsVariants, EachCommandOfTheMainRoadAsksTheControllerOnlyWhatItDoesNotKnow)
{
    orvtest::SeededRequest request;
    request.requestStatus = "Idle";
    request.saveLogs = true;
    rig.seed(request);
    const QString url = rig.addImage("road");

    const QStringList settingsPage = {orvtest::kSettingsPage};
    // The operator may answer after any time: ACTIVATE then reads the request and the links anew.
    const QStringList afterTheAnswer =
        kProviderWalk + QStringList{orvtest::kAgentPage, orvtest::kSettingsPage, orvtest::kAgentPage + "/tasksettings"};
    const Step steps[] = {
        // SET reads the request once more right before its write, for what another process wrote.
        {"SET BASELINEURI", {"/set", "BASELINEURI=" + url}, {}, false, OK, 15, settingsPage},
        // STAGE reads the request afresh before it clears anything (another process's step may
        // have moved it on since the synchronisation), and its end once more after its copies and
        // the engine: two more reads.
        // Its first state reads the request once more under the writers' lock, after the staging
        // directory was emptied outside it, and the image's version once more after the image was
        // attached.
        {"STAGE", {"/stage"}, {}, false, Success, 28, settingsPage},
        // DEPLOY reads the request afresh before it clears an earlier installation's traces. The
        // restore's check whether the agent's pages are still there walks afresh; with the
        // installation's backup there, the restore reads the request afresh after the engine's end
        // (a provider registered anew meanwhile holds "Idle"), and the installation's outcome uses
        // that read.
        // Its outcome reads the request under the writers' lock, after the restore's read; and
        // its engine's number reads it under the lock after the engine's start, a wait.
        {"DEPLOY", {"/deploy"}, {}, false, Success, 25, kProviderWalk + settingsPage},
        // ACTIVATE reads the request once more after shutdown took the reboot, under the writers' lock:
        // the hand-over is a wait, and "Activating" goes only over the request it was asked for.
        {"ACTIVATE", {"/activate"}, "yes\n", false, Success, 19, afterTheAnswer},
        // "Activated" reads the request under the writers' lock: the synchronisation's read was
        // made outside it.
        {"VERIFY", {"/verify"}, {}, true, Success, 16, settingsPage},
        {"STATUS", {"/status"}, {}, false, OK, 12, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        rig.fake.clearCalls();
        if (step.rebootFirst)
            boot.reboot();
        startInASecondAfterTheStamp();
        const orvtest::AgentRun ran = run(step.arguments, step.input);
        ASSERT_TRUE(ran.finished) << ran.err.constData();
        ASSERT_EQ(ran.exitCode, step.exitCode) << ran.output().toStdString();
        expectLean(rig.fake.calls(), step.toolRuns, step.kept);
    }
    EXPECT_EQ(rig.requestStatus(), "Activated");
}

// ACTIVATE without the prompt: nothing is read again after an answer, but the request's page is read
// once more right before the reboot is handed over, so that its reboot options are the controller's
// of that moment, and once right after it, under the writers' lock, so that "Activating" goes
// only over the request it was asked for; those two reads are all it adds.
TEST_F(ControllerCallsVariants, ActivateWithoutThePromptReadsTheRequestOnceMoreBeforeTheReboot)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "InstalledPendingReboot");
    rig.setMember(orvtest::kAgentPage, "LastBootUptime", boot.stamp());
    rig.fake.clearCalls();
    startInASecondAfterTheStamp();
    const orvtest::AgentRun ran = run({"/activate", "force"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    expectLean(rig.fake.calls(), 18, {orvtest::kSettingsPage});
    int settingsReads = 0;
    for (const QJsonObject& call : rig.fake.calls("rawget"))
        settingsReads += call["path"].toString() == orvtest::kSettingsPage ? 1 : 0;
    EXPECT_EQ(settingsReads, 3) << "the synchronisation's, ACTIVATE's and the one under the writers' lock after the "
                                   "hand-over";
}

// The service's second run, idle ("Mode" "ondemand"): the controller check, the migration and the
// synchronisation, every one of them asked afresh, since minutes or hours lie between two runs.
TEST_F(ControllerCallsVariants, AnAutomaticRunOfTheServiceAsksTheControllerOnlyWhatItDoesNotKnow)
{
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 5);
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    // An idle run ends with its time stamp: two of them in the call log, and the second run is over.
    ASSERT_TRUE(orvtest::waitUntil([this] {
        int stamps = 0;
        for (const QJsonObject& call : rig.fake.calls("rawpatch"))
            stamps += orvtest::payloadOf(call)["body"].toObject().contains("LastOperationTime") ? 1 : 0;
        return stamps >= 2;
    })) << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(service.stop(), 0);

    // From the second run's controller check to its time stamp.
    QList<QJsonObject> secondRun;
    int checks = 0;
    for (const QJsonObject& call : rig.fake.calls()) {
        if (call["cmd"].toString() == "rawget" && call["path"].toString() == "/rest/v1/Managers")
            ++checks;
        if (checks < 2)
            continue;
        secondRun << call;
        if (orvtest::payloadOf(call)["body"].toObject().contains("LastOperationTime"))
            break;
    }
    expectLean(secondRun, 11, {});
    EXPECT_EQ(toolRunFault(), "");
}

}  // namespace
