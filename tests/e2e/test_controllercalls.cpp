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

using ControllerCallsVariants = ControllerCalls;  // the same road with other values

TEST_F(ControllerCallsVariants, EachCommandOfTheMainRoadAsksTheControllerOnlyWhatItDoesNotKnow)
{
    orvtest::SeededRequest request;
    request.requestStatus = "Idle";
    request.saveLogs = true;
    rig.seed(request);
    const QString url = rig.addImage("road");

    const QStringList settingsPage = {orvtest::kSettingsPage};
    // A step decides on both of the agent's pages, read afresh inside a hold of the writers' lock,
    // and each later write of the step compares a fresh read of both with that decision: the
    // staging folder and the engine's number it decided on are members of "ORVZELT".
    const QStringList bothPages = {orvtest::kSettingsPage, orvtest::kAgentPage};
    const Step steps[] = {
        // SET reads the request once more right before its write, for what another process wrote.
        {"SET BASELINEURI", {"/set", "BASELINEURI=" + url}, {}, false, OK, 15, settingsPage},
        // STAGE decides on both pages inside a hold before it clears anything (another process's
        // step may have moved the request on since the synchronisation); its first state, after
        // the staging directory was emptied outside the hold, the image's version, after the image
        // was attached, and its end, after its copies and the engine, each compare both pages read
        // afresh: four reads of "ORVZELT" more than a look at the state alone, one of "Settings"
        // less (31 runs; 28 when only the state was compared).
        {"STAGE", {"/stage"}, {}, false, Success, 31, bothPages},
        // DEPLOY decides on both pages inside a hold before it clears an earlier installation's
        // traces. The restore's check whether the agent's pages are still there walks afresh; with
        // the installation's backup there, the restore reads the request afresh after the engine's
        // end (a provider registered anew meanwhile holds "Idle"). The engine starts only after both
        // pages, read afresh inside a hold, still show the installation decided on, and its number
        // is written in that hold; the outcome compares both pages read afresh once more: three
        // reads of "ORVZELT" more (28 runs; 25 when only the state was compared).
        {"DEPLOY", {"/deploy"}, {}, false, Success, 28, kProviderWalk + bothPages},
        // After the answer ACTIVATE decides on both pages read afresh inside a hold (no whole
        // synchronisation: the providers walk and the task list are not asked again), and after
        // the hand-over compares both read afresh once more before "Activating" (16 runs; 19 with
        // the synchronisation after the answer).
        {"ACTIVATE", {"/activate"}, "yes\n", false, Success, 16, bothPages},
        // VERIFY decides on both pages read afresh inside a hold and marks the results and writes
        // "Activated" in that same hold: one read of "ORVZELT" more than the state's check (17
        // runs; 16 before).
        {"VERIFY", {"/verify"}, {}, true, Success, 17, settingsPage},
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

// ACTIVATE without the prompt: nothing is read again after an answer, but both pages are read once
// more inside a hold right before the reboot is handed over, so that the decision and its reboot
// options are the controller's of that moment, and once right after it, inside a hold, so that
// "Activating" goes only over the request it was asked for; those reads are all it adds.
TEST_F(ControllerCallsVariants, ActivateWithoutThePromptReadsTheRequestOnceMoreBeforeTheReboot)
{
    rig.setMember(orvtest::kSettingsPage, "RequestStatus", "InstalledPendingReboot");
    rig.setMember(orvtest::kAgentPage, "LastBootUptime", boot.stamp());
    rig.fake.clearCalls();
    startInASecondAfterTheStamp();
    const orvtest::AgentRun ran = run({"/activate", "force"});
    ASSERT_TRUE(ran.finished) << ran.err.constData();
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    expectLean(rig.fake.calls(), 17, {orvtest::kSettingsPage, orvtest::kAgentPage});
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
