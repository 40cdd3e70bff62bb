// The service commands' rows: START, STOP, REGISTER with its START, DEREGISTER with its STOP, one
// service manager per tree, and the controller checks their constructors run.

#include <QCoreApplication>

#include <stdexcept>

#include "deregistercommandexecutor.h"
#include "executortestpeer.h"
#include "factorytest.h"
#include "orvtoolslinuxservicemanager.h"
#include "exportconfigcommandexecutor.h"
#include "registercommandexecutor.h"
#include "setcommandexecutor.h"
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

namespace {

using Peer = CCommandExecutorTestPeer;

class ServiceTrees : public FactoryTest
{
protected:
    // The controller checks sent so far: each reads the managers collection.
    int controllerChecks() const
    {
        // Only rawget calls are counted, and only those whose path is the managers collection.
        // Each bool adds 0 or 1.
        int checks = 0;
        for (const QJsonObject& call : fake.calls("rawget"))
            checks += call.value("path").toString() == QLatin1String("/rest/v1/Managers");
        return checks;
    }
    QSharedPointer<CCommandExecutor> build(int index, bool silent = false, bool nested = false)
    {
        QSharedPointer<CCommandExecutor> out;
        // Every build gets a single "force" node and offline true; only the silent and nested
        // flags vary.
        EXPECT_TRUE(create(index, parametersNamed({"force"}), out, silent, true, nested)) << index;
        return out;
    }
    void expectFlags(const CCommandExecutor& executor, bool silent, bool nested) const
    {
        EXPECT_EQ(Peer::silent(executor), silent);
        EXPECT_EQ(Peer::nested(executor), nested);
        // The cache is compared by address, so each executor must use the fixture's instance.
        EXPECT_EQ(Peer::interface(executor), cache.get());
    }
};

// Top-level START, STOP, REGISTER and DEREGISTER, and the START and STOP nested in REGISTER and
// DEREGISTER, all carry the caller's flags and cache. Each tree shares one manager with the
// executor nested in it. The four top-level managers are all Linux managers, and no two are the
// same.
TEST_F(ServiceTrees, EachTreeSharesOneNewManagerAndPassesTheFlags)
{
    for (const bool silent : {false, true}) {
        for (const bool nested : {false, true}) {
            SCOPED_TRACE(QStringLiteral("silent %1 nested %2").arg(silent).arg(nested).toStdString());
            const auto start = build(CMD_START, silent, nested).dynamicCast<CStartCommandExecutor>();
            const auto stop = build(CMD_STOP, silent, nested).dynamicCast<CStopCommandExecutor>();
            const auto registration = build(CMD_REGISTER, silent, nested).dynamicCast<CRegisterCommandExecutor>();
            const auto deregistration =
                build(CMD_DEREGISTER, silent, nested).dynamicCast<CDeregisterCommandExecutor>();
            ASSERT_TRUE(start && stop && registration && deregistration);

            const auto nestedStart = Peer::startExecutor(*registration).dynamicCast<CStartCommandExecutor>();
            const auto nestedStop = Peer::stopExecutor(*deregistration).dynamicCast<CStopCommandExecutor>();
            ASSERT_TRUE(nestedStart && nestedStop);
            for (const CCommandExecutor* executor : std::initializer_list<const CCommandExecutor*>{
                     start.get(), stop.get(), registration.get(), deregistration.get(), nestedStart.get(),
                     nestedStop.get()})
                expectFlags(*executor, silent, nested);

            // Sharing inside a tree: a REGISTER and its START hold the same manager object, as do
            // a DEREGISTER and its STOP.
            EXPECT_EQ(Peer::serviceManager(*registration), Peer::serviceManager(*nestedStart));
            EXPECT_EQ(Peer::serviceManager(*deregistration), Peer::serviceManager(*nestedStop));
            const QList<CORVToolsServiceManager*> managers = {
                Peer::serviceManager(*start).get(), Peer::serviceManager(*stop).get(),
                Peer::serviceManager(*registration).get(), Peer::serviceManager(*deregistration).get()};
            for (CORVToolsServiceManager* manager : managers) {
                EXPECT_TRUE(dynamic_cast<CORVToolsLinuxServiceManager*>(manager));
                // A count of exactly 1 among the four pointers proves every tree got its own
                // manager.
                EXPECT_EQ(managers.count(manager), 1) << "a new manager per tree";
            }
            // A DEREGISTER built for the DEREGISTER command removes the provider, unlike the one a
            // SET owns.
            EXPECT_TRUE(Peer::removeProvider(*deregistration));
            // The service path is the running test binary's own path.
            EXPECT_EQ(Peer::servicePath(*registration), QCoreApplication::applicationFilePath());
            EXPECT_TRUE(Peer::zirmAccessible(*start) && Peer::zirmAccessible(*stop) &&
                        Peer::zirmAccessible(*registration) && Peer::zirmAccessible(*nestedStart) &&
                        Peer::zirmAccessible(*nestedStop));
        }
    }
}

// SET owns REGISTER (with START) and DEREGISTER (with STOP, keeping the provider) over one manager,
// and the settings backup exporter; its constructors run three controller checks.
TEST_F(ServiceTrees, SetOwnsTheServiceCommandsAndTheSettingsBackup)
{
    // The switch is turned on before building, so that each constructor's controller check is sent
    // and can be counted.
    fake.setSwitch("qvl_lock", true);
    for (const bool silent : {false, true}) {
        // Calls are cleared on each pass, so the count covers only this build.
        fake.clearCalls();
        QSharedPointer<CCommandExecutor> out;
        const QList<QSharedPointer<CHIntent> > parameters = parametersNamed({"MODE"});
        ASSERT_TRUE(create(CMD_SET, parameters, out, silent, true, false));
        // Three checks agree with the per-tree counts in the next test: 2 for REGISTER with its
        // START, plus 1 for DEREGISTER with its STOP. So the SET and the backup exporter send
        // none.
        EXPECT_EQ(controllerChecks(), 3);
        const auto set = out.dynamicCast<CSetCommandExecutor>();
        ASSERT_TRUE(set);
        // The SET passes the caller's nested value of false on to REGISTER and DEREGISTER, while
        // its backup exporter is nested whatever the caller asked.
        expectFlags(*set, silent, false);
        EXPECT_FALSE(Peer::fromImport(*set));
        EXPECT_EQ(Peer::parameters(*set), parameters);

        const auto registration = Peer::registerExecutor(*set).dynamicCast<CRegisterCommandExecutor>();
        const auto deregistration = Peer::deregisterExecutor(*set).dynamicCast<CDeregisterCommandExecutor>();
        const auto backup = Peer::backupExecutor(*set).dynamicCast<CExportConfigCommandExecutor>();
        ASSERT_TRUE(registration && deregistration && backup);
        expectFlags(*registration, silent, false);
        expectFlags(*deregistration, silent, false);
        expectFlags(*backup, silent, true);
        EXPECT_FALSE(Peer::removeProvider(*deregistration));
        EXPECT_TRUE(Peer::backup(*backup));
        EXPECT_FALSE(Peer::full(*backup));
        ASSERT_EQ(Peer::parameters(*backup).size(), 1);
        bool ok = false;
        // The backup writes to the non-full backup file, which sits one level up from appDir() in
        // the config folder.
        EXPECT_EQ(Peer::parameters(*backup).first()->gs(PARAMETER_VALUE_TAG, ok),
                  appDir() + "/../config/backup_cfg.dat");

        // Inside a SET, all four service executors share one manager. This differs from the
        // separate trees of the previous test, where each tree had its own.
        const auto manager = Peer::serviceManager(*registration);
        EXPECT_EQ(Peer::serviceManager(*deregistration), manager);
        EXPECT_EQ(Peer::serviceManager(*Peer::startExecutor(*registration).dynamicCast<CStartCommandExecutor>()),
                  manager);
        EXPECT_EQ(Peer::serviceManager(*Peer::stopExecutor(*deregistration).dynamicCast<CStopCommandExecutor>()),
                  manager);
    }
}

// Only the first check of a process that passes reaches the controller (the version is cached);
// a failing check is sent anew each time, which counts the constructors that run one.
TEST_F(ServiceTrees, ConstructorsRunTheControllerCheck)
{
    fake.setSwitch("qvl_lock", true);
    const struct {
        int index;
        int checks;
    } rows[] = {{CMD_REGISTER, 2}, {CMD_DEREGISTER, 1}, {CMD_STOP, 1}, {CMD_START, 1}};
    for (const auto& row : rows) {
        fake.clearCalls();
        // tree is held until the counts are read, so its executors stay alive while the checks are
        // counted.
        const QSharedPointer<CCommandExecutor> tree = build(row.index);
        EXPECT_EQ(controllerChecks(), row.checks) << row.index;
        // The total number of calls equals the check count, so building sends nothing but the
        // checks.
        EXPECT_EQ(fake.calls().size(), row.checks) << row.index << ": nothing else is sent";
    }
    const auto registration = build(CMD_REGISTER).dynamicCast<CRegisterCommandExecutor>();
    ASSERT_TRUE(registration);
    // With the switch on, the check fails, and both REGISTER and its nested START report the
    // controller as not accessible.
    EXPECT_FALSE(Peer::zirmAccessible(*registration));
    EXPECT_FALSE(Peer::zirmAccessible(*Peer::startExecutor(*registration).dynamicCast<CStartCommandExecutor>()));

    fake.clearCalls();
    // Building a Linux manager and a DEREGISTER directly sends nothing, so the one check of a
    // DEREGISTER tree comes from its STOP.
    const QSharedPointer<CORVToolsServiceManager> manager(new CORVToolsLinuxServiceManager(*cache));
    CDeregisterCommandExecutor deregistration(false, false, manager, QSharedPointer<CCommandExecutor>(), *adapter,
                                              *cache, false);
    EXPECT_TRUE(fake.calls().isEmpty()) << "DEREGISTER's own constructor sends nothing";
}

// Each service executor's constructor, given a null manager, throws the uninitialized-pointer
// error before anything reaches the fake controller.
TEST_F(ServiceTrees, ANullManagerThrowsBeforeAnythingIsSent)
{
    fake.setSwitch("qvl_lock", true);
    const QSharedPointer<CORVToolsServiceManager> none;
    const QSharedPointer<CCommandExecutor> noExecutor;
    // Each lambda builds a temporary that is discarded at once. Only the exception its constructor
    // throws matters.
    const std::function<void()> constructors[] = {
        [&] { CStartCommandExecutor(false, false, none, *adapter, *cache); },
        [&] { CStopCommandExecutor(false, false, none, *adapter, *cache); },
        [&] { CRegisterCommandExecutor(false, false, none, noExecutor, "orvzelt", *adapter, *cache); },
        [&] { CDeregisterCommandExecutor(false, false, none, noExecutor, *adapter, *cache, true); },
    };
    for (const auto& construct : constructors) {
        try {
            construct();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Uninitialized pointer of type CORVToolsServiceManagerSharedPtr");
        }
    }
    EXPECT_TRUE(fake.calls().isEmpty());
}

}  // namespace
