// Which command acts in which request state: one table, the data that drives the gates of STAGE
// and of both kinds of CLEARSTAGING instance, every state in its own spelling, in small letters and
// in capitals, and the empty state of a page that cannot be read.

#include <gtest/gtest.h>

#include "command.h"
#include "deploystatus.h"
#include "stagingtest.h"

namespace {

// One row per request state: the state's value, its spelling, and whether each of the three gates
// acts in it. The two CLEARSTAGING flags differ only in Staged, where the command refuses but the
// instance STAGE owns still clears.
struct ActsIn {
    DeployStatus status;
    const char* state;
    bool stage;            // STAGE
    bool clearStaging;     // the CLEARSTAGING command
    bool clearStagingOwn;  // the CLEARSTAGING instance that STAGE owns
};

// Prints the state's spelling, so gtest names the row by its state in failure messages instead of
// dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const ActsIn& row)
{
    return out << row.state;
}

// STAGE acts only in Pending and Staged, and Staging and Installing refuse all three gates. Every
// other state lets both CLEARSTAGING forms clear.
const ActsIn kActsIn[] = {
    {DeployStatus::Idle, "Idle", false, true, true},
    {DeployStatus::Pending, "Pending", true, true, true},
    {DeployStatus::Staging, "Staging", false, false, false},
    {DeployStatus::Staged, "Staged", true, false, true},
    {DeployStatus::StageFailed, "StageFailed", false, true, true},
    {DeployStatus::Installing, "Installing", false, false, false},
    {DeployStatus::InstalledPendingReboot, "InstalledPendingReboot", false, true, true},
    {DeployStatus::InstallFailed, "InstallFailed", false, true, true},
    {DeployStatus::Activating, "Activating", false, true, true},
    {DeployStatus::Activated, "Activated", false, true, true},
    {DeployStatus::ActivateFailed, "ActivateFailed", false, true, true},
};

class Gates : public StagingTest, public ::testing::WithParamInterface<ActsIn>
{
protected:
    // reload() makes the executors read the state just written, and clearCalls() drops earlier
    // controller calls so the later checks for "rawpatch" and "rawput" see only what the gates
    // did.
    void setState(const QString& state)
    {
        setMember(kSettings, "RequestStatus", state);
        reload();
        fake.clearCalls();
    }
    // One spelling through the three gates.
    void expectGates(const QString& state, const ActsIn& row)
    {
        SCOPED_TRACE(state.toStdString());
        setState(state);
        // A STAGE tree is built afresh for each spelling, and the CLEARSTAGING instance it owns is
        // taken from that same tree below.
        const QSharedPointer<CStageCommandExecutor> stage = stageTree();
        // An allowed STAGE is only asked isCommandAllowed(); it is not run. A refused one is run,
        // must return COMMAND_NOT_ALLOWED and echo the state as it was spelled, e.g. "staged" in
        // small letters.
        if (row.stage) {
            EXPECT_TRUE(printing([&] { return stage->isCommandAllowed(); }));
        } else {
            EXPECT_EQ(run(*stage), COMMAND_NOT_ALLOWED);
            EXPECT_EQ(printed, "Current deploy status is " + state + ". Staging not allowed\n");
            EXPECT_TRUE(fake.calls("rawpatch").isEmpty() && fake.calls("rawput").isEmpty());
        }

        const QString refusal =
            "Current deploy status is " + state + ". Staging directory cannot be cleared in this state.\n";
        const struct {
            const char* kind;
            QSharedPointer<CCommandExecutor> executor;
            bool clears;
        } clears[] = {{"command", build(CMD_CLEARSTAGING), row.clearStaging},
                      {"STAGE's own", CCommandExecutorTestPeer::clearStagingExecutor(*stage), row.clearStagingOwn}};
        for (const auto& clear : clears) {
            SCOPED_TRACE(clear.kind);
            // The staging folder is filled before each clear, so an empty staged() afterwards
            // shows that the gate acted and a full one shows that it refused.
            putInStaging({"old.rpm", "x64/old"});
            EXPECT_EQ(run(*clear.executor), clear.clears ? OK : GENERAL_FAILURE);
            EXPECT_EQ(printed, clear.clears ? QString("Cleared Staging directory\n") : refusal);
            EXPECT_EQ(staged().isEmpty(), clear.clears);
        }
        // Whether a gate acts or refuses, it never writes to the controller.
        EXPECT_TRUE(fake.calls("rawpatch").isEmpty() && fake.calls("rawput").isEmpty());
    }
};

TEST_P(Gates, ActInTheirStatesOnlyWhateverTheLetterCase)
{
    const ActsIn& row = GetParam();
    const QString state = QString::fromLatin1(row.state);
    // Ties the table's spelling to deployStatusText(), so the first expectGates call checks the
    // state in its own spelling.
    ASSERT_EQ(deployStatusText(row.status), state);
    expectGates(state, row);
    // Small letters and capitals must pass the same gates as the own spelling.
    expectGates(state.toLower(), row);
    expectGates(state.toUpper(), row);
}

// Each instance is named after its state, e.g.
// Staging/Gates.ActInTheirStatesOnlyWhateverTheLetterCase/Staged.
INSTANTIATE_TEST_SUITE_P(Staging, Gates, ::testing::ValuesIn(kActsIn),
                         [](const ::testing::TestParamInfo<ActsIn>& info) { return std::string(info.param.state); });

// A page that fails its rules (a state that names none) is a page that could not be read: no
// staging, and nothing is cleared beside a request that may be at work there.
TEST_F(StagingTest, AnUnreadableStateRefusesStagingAndClearing)
{
    // An empty RequestStatus matches none of the states.
    setMember(kSettings, "RequestStatus", "");
    const QString unread = "The controller's page \"Settings\" holds RequestStatus "
                           "\"\", which names none of the request's states. Nothing was changed; correct that member "
                           "of the page on the controller, then run the command again.\n";
    const QSharedPointer<CStageCommandExecutor> stage = stageTree();
    EXPECT_EQ(run(*stage), GENERAL_FAILURE);
    EXPECT_EQ(printed, unread);
    putInStaging({"old.rpm"});
    // Both CLEARSTAGING forms fail with the same message, and old.rpm is still there after both
    // runs.
    EXPECT_EQ(run(*build(CMD_CLEARSTAGING)), GENERAL_FAILURE);
    EXPECT_EQ(printed, unread);
    EXPECT_EQ(run(*CCommandExecutorTestPeer::clearStagingExecutor(*stage)), GENERAL_FAILURE);
    EXPECT_EQ(staged(), QStringList{"old.rpm"});
}

TEST_F(StagingTest, StageGateMatchesTheModeToTheEnvironment)
{
    const struct {
        const char* mode;
        bool offline;
        bool allowed;
        const char* printed;
    } rows[] = {
        {"Online", false, true, ""},
        {"offline", true, true, ""},
        {"OFFLINE", true, true, ""},
        {"Online", true, false,
         "Stage Command, Mode is recognised as Online but Environment is Offline. Command will not proceed\n"},
        {"Offline", false, false,
         "Stage Command, Mode is recognised as Offline, but the Environment is Online. Command will not proceed\n"},
    };
    // The mode is matched to the environment case-insensitively ("offline" and "OFFLINE" both pass
    // offline). A mismatch refuses STAGE in either direction, and its message is also logged at
    // ERROR, with the trailing newline trimmed.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + (row.offline ? " offline" : " online"));
        setMember(kSettings, "OperationMode", row.mode);
        reload();
        const QSharedPointer<CStageCommandExecutor> stage = stageTree(row.offline);
        EXPECT_EQ(printing([&] { return stage->isCommandAllowed(); }), row.allowed);
        EXPECT_EQ(printed, row.printed);
        if (!row.allowed) {
            EXPECT_EQ(log.levelOf(QString(row.printed).trimmed()), "[ERROR]");
        }
    }
}

TEST(BaselineImageUrl, HttpOrHttpsEndingInIsoWhateverTheLetterCase)
{
    const struct {
        const char* url;
        bool image;
    } rows[] = {
        {"http://10.0.0.5/b/bundle.iso", true},
        {"HTTPS://10.0.0.5/b/BUNDLE.ISO", true},
        {"ftp://10.0.0.5/b/bundle.iso", false},
        {"http://10.0.0.5/b/bundle.iso?x", false},
        {"/srv/b/bundle.iso", false},
        {"None", false},
        {"", false},
        {"http://ho st/[b.iso", false},
    };
    // Only an http or https URL, in any letter case, whose path ends in ".iso" counts. A query
    // after ".iso", another scheme, a local path, "None", the empty string and a malformed host
    // all give false.
    for (const auto& row : rows)
        EXPECT_EQ(CCommand::isBaselineImageUrl(QString::fromLatin1(row.url)), row.image) << row.url;
}

}  // namespace
