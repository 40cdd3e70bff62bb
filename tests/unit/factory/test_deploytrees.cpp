// The deployment commands' rows: DEPLOY and DEPLOYREBOOT with their STAGE, ACTIVATE and DEPLOYFINISH,
// ACTIVATE with or without its question, DEPLOYFINISH and the recovery always online over an
// ACTIVATE that never asks, VERIFY alone.

#include "executortestpeer.h"
#include "factorytest.h"
#include "installcommandexecutor.h"
#include "installfinishcommandexecutor.h"
#include "rebootcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "stagecommandexecutor.h"
#include "verifycommandexecutor.h"

namespace {

using Peer = CCommandExecutorTestPeer;

class DeployTrees : public FactoryTest
{
protected:
    // Creates through the factory and downcasts. The result is null when create fails or the
    // executor is another type, so callers assert on it.
    template <class Executor>
    QSharedPointer<Executor> build(int index, const QList<QSharedPointer<CHIntent> >& parameters, bool silent,
                                   bool offline, bool nested)
    {
        QSharedPointer<CCommandExecutor> out;
        EXPECT_TRUE(create(index, parameters, out, silent, offline, nested)) << index;
        return out.dynamicCast<Executor>();
    }
    void expectFlags(const CCommandExecutor& executor, bool silent, bool nested) const
    {
        // Read through the test peer. The interface must be the fixture's cache, so every executor
        // in a tree works over one cache.
        EXPECT_EQ(Peer::silent(executor), silent);
        EXPECT_EQ(Peer::nested(executor), nested);
        EXPECT_EQ(Peer::interface(executor), cache.get());
    }
    // A DEPLOYFINISH that finishes in the environment given, without a reboot, over an ACTIVATE
    // that never asks.
    void expectFinishingTree(const QSharedPointer<CCommandExecutor>& executor, bool silent, bool nested,
                             bool offline = false) const
    {
        // Fails the caller's assertion if the executor is not a DEPLOYFINISH.
        const auto finish = executor.dynamicCast<CInstallFinishCommandExecutor>();
        ASSERT_TRUE(finish);
        expectFlags(*finish, silent, nested);
        EXPECT_EQ(Peer::offline(*finish), offline);
        // This tree finishes without a reboot whatever the flags.
        EXPECT_FALSE(Peer::rebootAfter(*finish));
        const auto activate = Peer::activateExecutor(*finish).dynamicCast<CRebootCommandExecutor>();
        ASSERT_TRUE(activate);
        expectFlags(*activate, silent, nested);
        // An ACTIVATE inside a finishing tree never asks.
        EXPECT_FALSE(Peer::prompt(*activate));
    }
};

// The command DEPLOYFINISH finishes online; the recovery's in the environment it runs in.
TEST_F(DeployTrees, RowsFollowTheirFlagsAndFinishOnline)
{
    for (const bool silent : {false, true}) {
        for (const bool nested : {false, true}) {
            for (const bool offline : {false, true}) {
                SCOPED_TRACE(QStringLiteral("silent %1 nested %2 offline %3").arg(silent).arg(nested).arg(offline)
                                 .toStdString());
                const auto verify = build<CVerifyCommandExecutor>(CMD_VERIFY, {}, silent, offline, nested);
                ASSERT_TRUE(verify);
                expectFlags(*verify, silent, nested);
                // The environment's offline flag is passed in but not forwarded to the check, so
                // the check expects false: DEPLOYFINISH as a command finishes online.
                expectFinishingTree(build<CCommandExecutor>(CMD_DEPLOYFINISH, {}, silent, offline, nested), silent,
                                    nested);
                const auto recover = build<CRecoverCommandExecutor>(CMD_RECOVER, {}, silent, offline, nested);
                ASSERT_TRUE(recover);
                expectFlags(*recover, silent, nested);
                // The recovery's DEPLOYFINISH takes the offline flag it was built with.
                expectFinishingTree(Peer::deployFinishExecutor(*recover), silent, nested, offline);
            }
        }
    }
    EXPECT_TRUE(fake.calls().isEmpty()) << "building sends nothing";
}

TEST_F(DeployTrees, DeployHoldsStageActivateAndAFinishOverTheSameActivate)
{
    for (const bool reboot : {false, true}) {
        for (const bool offline : {false, true}) {
            for (const bool silent : {false, true}) {
                SCOPED_TRACE(QStringLiteral("reboot %1 offline %2 silent %3").arg(reboot).arg(offline).arg(silent)
                                 .toStdString());
                // Tying nested to !silent still covers both values of each flag across the loop.
                const bool nested = !silent;
                const auto deploy = build<CInstallCommandExecutor>(reboot ? CMD_DEPLOYREBOOT : CMD_DEPLOY,
                                                                   parametersNamed({"force"}), silent, offline, nested);
                ASSERT_TRUE(deploy);
                expectFlags(*deploy, silent, nested);
                // DEPLOYREBOOT runs online whatever the environment.
                const bool online = reboot || !offline;
                EXPECT_EQ(Peer::deployReboot(*deploy), reboot);
                EXPECT_EQ(Peer::offline(*deploy), !online);

                const auto stage = Peer::stageExecutor(*deploy).dynamicCast<CStageCommandExecutor>();
                ASSERT_TRUE(stage);
                expectFlags(*stage, silent, nested);
                EXPECT_EQ(Peer::offline(*stage), !online);
                EXPECT_TRUE(Peer::clearStagingExecutor(*stage));
                EXPECT_TRUE(Peer::securityUtility(*stage));

                const auto activate = Peer::activateExecutor(*deploy).dynamicCast<CRebootCommandExecutor>();
                ASSERT_TRUE(activate);
                expectFlags(*activate, silent, nested);
                // Even with "force" given, DEPLOY's ACTIVATE asks and DEPLOYREBOOT's does not.
                EXPECT_EQ(Peer::prompt(*activate), !reboot) << "the first parameter is not looked at";

                const auto finish = Peer::deployFinishExecutor(*deploy).dynamicCast<CInstallFinishCommandExecutor>();
                ASSERT_TRUE(finish);
                expectFlags(*finish, silent, nested);
                // DEPLOYFINISH must share the deploy's ACTIVATE instance: the pointers are
                // compared, not the types.
                EXPECT_EQ(Peer::activateExecutor(*finish), Peer::activateExecutor(*deploy)) << "one ACTIVATE";
                EXPECT_EQ(Peer::rebootAfter(*finish), reboot);
                EXPECT_EQ(Peer::offline(*finish), !online);
            }
        }
    }
    EXPECT_TRUE(fake.calls().isEmpty()) << "building sends nothing";
}

TEST_F(DeployTrees, ActivateAsksUnlessItsFirstParameterIsForce)
{
    const struct {
        std::initializer_list<const char*> names;
        bool prompt;
    } rows[] = {{{}, true}, {{"FORCE"}, false}, {{"force"}, false}, {{"x", "force"}, true}};
    for (const auto& row : rows) {
        const auto activate = build<CRebootCommandExecutor>(CMD_ACTIVATE, parametersNamed(row.names), false, false, false);
        ASSERT_TRUE(activate);
        EXPECT_EQ(Peer::prompt(*activate), row.prompt) << row.names.size();
    }
}

}  // namespace
