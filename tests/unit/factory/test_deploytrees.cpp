// The deployment commands' rows: ACTIVATE with or without its question, DEPLOYFINISH and the
// recovery always online over an ACTIVATE that never asks, VERIFY alone.

#include "executortestpeer.h"
#include "factorytest.h"
#include "installfinishcommandexecutor.h"
#include "rebootcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "verifycommandexecutor.h"

namespace {

using Peer = CCommandExecutorTestPeer;

class DeployTrees : public FactoryTest
{
protected:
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
        EXPECT_EQ(Peer::silent(executor), silent);
        EXPECT_EQ(Peer::nested(executor), nested);
        EXPECT_EQ(Peer::interface(executor), cache.get());
    }
    // A DEPLOYFINISH that finishes online, without a reboot, over an ACTIVATE that never asks.
    void expectFinishingTree(const QSharedPointer<CCommandExecutor>& executor, bool silent, bool nested) const
    {
        const auto finish = executor.dynamicCast<CInstallFinishCommandExecutor>();
        ASSERT_TRUE(finish);
        expectFlags(*finish, silent, nested);
        EXPECT_FALSE(Peer::offline(*finish));
        EXPECT_FALSE(Peer::rebootAfter(*finish));
        const auto activate = Peer::activateExecutor(*finish).dynamicCast<CRebootCommandExecutor>();
        ASSERT_TRUE(activate);
        expectFlags(*activate, silent, nested);
        EXPECT_FALSE(Peer::prompt(*activate));
    }
};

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
                expectFinishingTree(build<CCommandExecutor>(CMD_DEPLOYFINISH, {}, silent, offline, nested), silent,
                                    nested);
                const auto recover = build<CRecoverCommandExecutor>(CMD_RECOVER, {}, silent, offline, nested);
                ASSERT_TRUE(recover);
                expectFlags(*recover, silent, nested);
                expectFinishingTree(Peer::deployFinishExecutor(*recover), silent, nested);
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
