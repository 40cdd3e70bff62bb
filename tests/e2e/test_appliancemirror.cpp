// The management appliance's page is written as the agent's pages are: a step's state goes there
// only while that page holds the very request the step took over, decided on the page read inside
// the state's hold; a page that cannot be read begins nothing, and a mirror a step could not make is
// made by the next synchronisation.

#include "agentservice.h"
#include "e2etest.h"

namespace {

class ApplianceMirror : public EndToEnd
{
protected:
    ApplianceMirror()
    {
        orvtest::SeededRequest idle;
        idle.requestStatus = "Idle";
        rig.seed(idle);
        first = rig.addImage("first");
        second = rig.addImage("second");
        rig.setMember(orvtest::kApplianceRequestPage, "BaselineUri", first);
        rig.setMember(orvtest::kApplianceRequestPage, "InstallType", "FirmwareAndOSDrivers");
        rig.setMember(orvtest::kApplianceRequestPage, "InstallState",
                      QJsonObject{{"State", "Pending"}, {"MessageID", ""}, {"InstalledStateTimestamp", ""}});
    }

    QString applianceState() const
    {
        return rig.page(orvtest::kApplianceRequestPage)["InstallState"].toObject()["State"].toString();
    }
    QString applianceBaseline() const { return rig.page(orvtest::kApplianceRequestPage)["BaselineUri"].toString(); }
    QString agentBaseline() const { return rig.settings()["UriBaseline"].toString(); }
    // The appliance asks for the second baseline right after the synchronisation that took the
    // first over (its time stamp ends it), before the step that follows writes anything.
    void askForTheSecondAfterTheTakeOver()
    {
        rig.fake.addTrigger(QJsonObject{
            {"cmd", "rawpatch"},
            {"path", orvtest::kAgentPage},
            {"writes", QJsonArray{"LastOperationTime"}},
            {"times", 1},
            {"patch", QJsonObject{{orvtest::kApplianceRequestPage,
                                   QJsonObject{{"BaselineUri", second}, {"InstallState", QJsonObject{{"State", "Pending"}}}}}}}});
    }
    // Every read of the appliance's page answers 500 (each of the REST tool's three tries), but the
    // first `skipped` tries.
    void applianceUnreadAfter(int skipped)
    {
        rig.fake.addFault(QJsonObject{{"cmd", "rawget"},
                                      {"path", orvtest::kApplianceRequestPage},
                                      {"skip", skipped},
                                      {"times", 3},
                                      {"status", 500}});
    }

    QString first;
    QString second;
};

// The same windows in another process or at another state.
using ApplianceMirrorVariants = ApplianceMirror;

const QString kChanged = QStringLiteral("Operation request was changed unexpectedly while processing previous request\n");

TEST_F(ApplianceMirror, ARequestAskedBeforeTheFirstStateIsTakenOverNeverOverwritten)
{
    askForTheSecondAfterTheTakeOver();
    orvtest::AgentRun ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, StateChangedInServerSettings) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains(kChanged)) << ran.output().toStdString();
    // Nothing of the step: the agent's request stays as taken over, the appliance's new one in its page.
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_EQ(agentBaseline(), first);
    EXPECT_EQ(applianceBaseline(), second);
    EXPECT_EQ(applianceState(), "Pending");
    EXPECT_EQ(rig.engine.calls().size(), 0);
    EXPECT_FALSE(rig.imageInserted());

    // The next command takes the new request over, and its road reports on it alone.
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(agentBaseline(), second);
    EXPECT_EQ(rig.requestStatus(), "Pending");
    ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(applianceState(), "Staged");
    ran = run({"/deploy"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(applianceState(), "InstalledPendingReboot");
    EXPECT_EQ(agentBaseline(), second);
    EXPECT_EQ(applianceBaseline(), second);
    EXPECT_EQ(toolRunFault(), "");
}

// The same window in the service's automatic turn: its STAGE writes nothing over the appliance's
// new request, which the next synchronisation takes over.
TEST_F(ApplianceMirrorVariants, TheServicesTurnLeavesTheNewRequestToTheNextSynchronisation)
{
    rig.setMember(orvtest::kAgentPage, "Mode", "autostage");
    rig.setMember(orvtest::kAgentPage, "PollingIntervalInMinutes", 1440);
    askForTheSecondAfterTheTakeOver();
    rig.agent.setEnv("ORVZELT_TEST_TIME_SCALE", "0.1");
    orvtest::AgentService service(rig.agent);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForLog(kChanged.chopped(1))) << rig.agent.serviceLog().text().toStdString();
    EXPECT_EQ(service.stop(), 0);
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_EQ(agentBaseline(), first);
    EXPECT_EQ(applianceBaseline(), second);
    EXPECT_EQ(applianceState(), "Pending");
    EXPECT_EQ(rig.engine.calls().size(), 0);

    const orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(agentBaseline(), second);
    EXPECT_EQ(applianceState(), "Staged");
}

// The appliance's page does not answer: at a step's first state nothing is written and nothing
// begins, told with the read's code; at its outcome the state stands, the mirror not made is told,
// and the next command's synchronisation makes it.
TEST_F(ApplianceMirror, AnUnreadPageBeginsNothingAndAnOwedMirrorIsMadeByTheNextCommand)
{
    const QString unread = QStringLiteral("the controller's page \"OrvServerSettings\" did not answer a valid copy "
                                          "(code 17)");
    // The synchronisation's read answers; the first state's does not.
    applianceUnreadAfter(1);
    orvtest::AgentRun ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, REST_INTERNAL_SERVER_ERROR) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("so the request's state \"Staging\" is not written: " + unread))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Pending");
    EXPECT_EQ(applianceState(), "Pending");
    EXPECT_EQ(rig.engine.calls().size(), 0);

    // The synchronisation's, the decision's and the first state's two reads answer; the
    // outcome's does not.
    applianceUnreadAfter(4);
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_TRUE(ran.output().contains("so the mirror of the request's state \"Staged\" in the management appliance's "
                                      "page is not written: " +
                                      unread + ". The request's state stands: the next command's synchronisation "
                                               "(STATUS will do) mirrors it into the management appliance's page."))
        << ran.output().toStdString();
    EXPECT_EQ(applianceState(), "Staging");
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(applianceState(), "Staged");

    // DEPLOY's first state: no "Installing", no engine.
    applianceUnreadAfter(1);
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, REST_INTERNAL_SERVER_ERROR) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("so the request's state \"Installing\" is not written: " + unread))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.engine.calls("install").size(), 0);
    // DEPLOY's outcome: the installation's results stand, the mirror follows with the next command.
    applianceUnreadAfter(3);
    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
    EXPECT_TRUE(ran.output().contains("so the mirror of the request's state \"InstalledPendingReboot\" in the "
                                      "management appliance's page is not written: " +
                                      unread))
        << ran.output().toStdString();
    EXPECT_EQ(applianceState(), "Installing");
    EXPECT_EQ(rig.engine.calls("install").size(), 1);
    ran = run({"/status"});
    EXPECT_EQ(ran.exitCode, OK) << ran.output().toStdString();
    EXPECT_EQ(applianceState(), "InstalledPendingReboot");
    EXPECT_EQ(toolRunFault(), "");
}

}  // namespace

namespace {

// A "Staged" request of the appliance's staged again while the appliance's page does not answer at
// the first state: nothing begins, so nothing of the staging already made goes. The request keeps
// its inventory and its staged set, and DEPLOY installs that set without staging it again.
TEST_F(ApplianceMirrorVariants, AnUnreadPageAtAStagingAgainTakesNothingOfTheStagedRequest)
{
    orvtest::AgentRun ran = run({"/stage"});
    ASSERT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    ASSERT_EQ(rig.requestStatus(), "Staged");
    const QJsonObject inventory = rig.page(orvtest::kInventoryPage);
    ASSERT_FALSE(inventory["ComponentInventory"].toArray().isEmpty());
    const QStringList staged = rig.stagedEntries();
    ASSERT_FALSE(staged.isEmpty());

    applianceUnreadAfter(1);
    ran = run({"/stage"});
    EXPECT_EQ(ran.exitCode, REST_INTERNAL_SERVER_ERROR) << ran.output().toStdString();
    EXPECT_TRUE(ran.output().contains("so the request's state \"Staging\" is not written"))
        << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "Staged");
    EXPECT_EQ(rig.page(orvtest::kInventoryPage), inventory) << "the request reads \"Staged\" without its inventory";
    EXPECT_EQ(rig.stagedEntries(), staged) << "the staged set is gone";

    ran = run({"/deploy"});
    EXPECT_EQ(ran.exitCode, Success) << ran.output().toStdString();
    EXPECT_FALSE(ran.output().contains("staging the request again")) << ran.output().toStdString();
    EXPECT_EQ(rig.requestStatus(), "InstalledPendingReboot");
}

}  // namespace
