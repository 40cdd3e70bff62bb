// Querying, starting and stopping the agent's service against the stand-in.

#include <QDirIterator>

#include <sys/wait.h>
#include <unistd.h>

#include "casename.h"
#include "servicetest.h"

namespace {

const QString START_PENDING = QStringLiteral("ORVZELT Start service request pending");
const QString STOP_PENDING = QStringLiteral("ORVZELT Stop service request pending");
const QString STOP_FAILED = QStringLiteral("Stopping ORVZELT service failed with status = -1\n");

// A program named like the agent, run without "/svc": an on-demand run, which SIGUSR1 would end.
QString onDemandRunProgram()
{
    const QString named = CGlobal::systemPath(QStringLiteral("/bin/orvzelt"));
    QDir().mkpath(QFileInfo(named).absolutePath());
    QFile::copy(QStringLiteral("/bin/sleep"), named);
    return named;
}

// ---- the state, over init script, PID file and this manager's own requests --------------------

struct StatusCase {
    const char* name;
    bool script;
    bool pidFile;
    bool started;   // this manager started the service
    bool stopped;   // this manager signalled it to stop
    int state;      // of this manager
    int fresh;      // of a new manager
};

ORVTEST_PRINT_BY_NAME(StatusCase)

class ServiceStatus : public ServiceTest, public ::testing::WithParamInterface<StatusCase>
{
protected:
    // Brings a stand-in and the manager's flags to the case; the gates keep each state still.
    void arrange(CORVToolsLinuxServiceManager& manager, const StatusCase& c)
    {
        service.install();
        service.holdStart();
        service.holdStop();
        const bool running = c.pidFile || c.stopped;
        if (c.started) {
            ASSERT_FALSE(manager.startService());
        }
        if (running) {
            service.releaseStart();
            if (!c.started) {
                ASSERT_GT(service.launch(), 0);
            }
            ASSERT_TRUE(service.waitForPidFile());
        }
        if (c.stopped) {
            ASSERT_FALSE(manager.stopService());
            if (!c.pidFile) {
                service.releaseStop();
                ASSERT_TRUE(service.waitForPidFileGone());
            }
        }
        if (c.script)
            installInitScript();
    }
};

TEST_P(ServiceStatus, FollowsTheFilesAndThisManagersRequests)
{
    const StatusCase& c = GetParam();
    const auto manager = newManager();
    arrange(*manager, c);
    if (HasFatalFailure())
        return;

    EXPECT_EQ(manager->getServiceStatus(), c.state);
    EXPECT_EQ(count(START_PENDING), c.state == SERVICE_START_PENDING ? 1 : 0);
    EXPECT_EQ(count(STOP_PENDING), c.state == SERVICE_STOP_PENDING ? 1 : 0);
    EXPECT_EQ(newManager()->getServiceStatus(), c.fresh);
}

const StatusCase STATUS_CASES[] = {
    {"NoScript", false, false, false, false, 10, 10},
    {"NoScriptPidFile", false, true, false, false, 10, 10},
    {"NoScriptStarted", false, false, true, false, 10, 10},
    {"NoScriptPidFileStartedStopped", false, true, true, true, 10, 10},
    {"Stopped", true, false, false, false, 9, 9},
    {"StartPending", true, false, true, false, 12, 9},
    {"StoppedAfterOwnStop", true, false, false, true, 9, 9},
    {"StartedStoppedGone", true, false, true, true, 12, 9},
    {"Running", true, true, false, false, 8, 8},
    {"RunningAfterOwnStart", true, true, true, false, 8, 8},
    {"StopPending", true, true, false, true, 13, 8},
    {"StartedStopPending", true, true, true, true, 13, 8},
};
INSTANTIATE_TEST_SUITE_P(Table, ServiceStatus, ::testing::ValuesIn(STATUS_CASES), orvtest::CaseName());

// A PID file that names no service reads as none; one that cannot be read cannot be judged.
TEST_F(ServiceTest, PidFileCountsOnlyWhileItNamesTheService)
{
    installInitScript();
    const orvtest::SignalWitness sleeper;
    ASSERT_GT(sleeper.pid(), 0);
    const auto manager = newManager();

    for (const QByteArray& content : {QByteArray::number(sleeper.pid()), QByteArray("abc"), QByteArray("")}) {
        root.write(QStringLiteral("/var/run/orvzeltd.pid"), content);
        EXPECT_EQ(manager->getServiceStatus(), SERVICE_STOPPED) << content.constData();
    }
    QFile::remove(service.pidFile());
    ASSERT_TRUE(QDir().mkdir(service.pidFile()));
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_RUNNING);
}

// The one test of "the agent's service process", on live processes.
TEST_F(ServiceTest, OnlyTheServiceRunPassesTheIdentityTest)
{
    service.install();
    qint64 upper = 0;
    ASSERT_TRUE(CGlobal::runProcessDetached(QString(), service.executable(), QStringList() << "/SVC", upper));
    const orvtest::SignalWitness onDemandRun(onDemandRunProgram());
    const orvtest::SignalWitness sleeper;
    ASSERT_TRUE(onDemandRun.pid() > 0 && sleeper.pid() > 0);
    const qint64 standIn = service.launch();

    QString comm;
    QStringList words;
    ASSERT_TRUE(CGlobal::readProcessIdentity(standIn, comm, words));
    EXPECT_EQ(comm, QStringLiteral("orvzelt"));
    EXPECT_EQ(words.mid(1), QStringList() << service.executable() << QStringLiteral("/svc"));
    EXPECT_TRUE(CGlobal::isAgentServiceProcess(standIn));
    EXPECT_TRUE(CGlobal::isAgentServiceProcess(upper));
    EXPECT_FALSE(CGlobal::isAgentServiceProcess(onDemandRun.pid()));
    EXPECT_FALSE(CGlobal::isAgentServiceProcess(sleeper.pid()));
    EXPECT_FALSE(CGlobal::isAgentServiceProcess(::getpid()));
    EXPECT_FALSE(CGlobal::isAgentServiceProcess(0));
    EXPECT_FALSE(CGlobal::readProcessIdentity(-1, comm, words));
}

// ---- whom the PID file names --------------------------------------------------------------------
// The PID file's number is the service only while that process is the service that wrote the file:
// the agent's user's, started at the time recorded beside the file. A file an earlier version wrote
// without a record names a process that started before the file was written.
enum class Holder {
    TheService,                // the stand-in, as it records itself
    AUsersNamesake,            // another user's "orvzelt /svc", even with its own start time recorded
    ALaterNamesake,            // a service of the agent's user started after the recorded one
    AnEarlierVersionsService,  // no record, the PID file written after the process started
    AFileOlderThanItsProcess,  // no record, the PID file written an hour before the process started
};

struct HolderCase {
    const char* name;
    Holder holder;
    bool service;
};

ORVTEST_PRINT_BY_NAME(HolderCase)

class PidFileHolder : public ServiceTest, public ::testing::WithParamInterface<HolderCase>
{
protected:
    // The process the case puts at the PID file's number, with the PID file and record it says.
    qint64 arrange(Holder holder)
    {
        service.install();
        if (holder == Holder::AUsersNamesake) {
            const qint64 pid = startUsersNamesake(m_user);
            writePidFile(pid);
            writeRecord(pid, 0);
            return pid;
        }
        std::unique_ptr<orvtest::ScopedEnv> noRecord;
        if (holder == Holder::AnEarlierVersionsService || holder == Holder::AFileOlderThanItsProcess)
            noRecord.reset(new orvtest::ScopedEnv("FAKE_SERVICE_NO_RECORD", "1"));
        const qint64 pid = service.launch();
        if (holder == Holder::ALaterNamesake)
            writeRecord(pid, -1);
        if (holder == Holder::AFileOlderThanItsProcess)
            agePidFile(3600);
        return pid;
    }
    bool alive(qint64 pid) const
    {
        QString comm;
        QStringList words;
        return CGlobal::readProcessIdentity(pid, comm, words) && !words.isEmpty();
    }
    void TearDown() override
    {
        m_user.closeWriteChannel();
        m_user.waitForFinished(orvtest::kCeilingMs);
    }

    QProcess m_user;
};

TEST_P(PidFileHolder, OnlyTheServiceThatWroteItCountsAndGetsTheSignal)
{
    const HolderCase& c = GetParam();
    if (const QString why = orvtest::whyNoOtherUser(); c.holder == Holder::AUsersNamesake && !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    installInitScript();
    const qint64 pid = arrange(c.holder);
    ASSERT_GT(pid, 0);
    const auto manager = newManager();

    EXPECT_EQ(manager->getServiceStatus(), c.service ? SERVICE_RUNNING : SERVICE_STOPPED);
    QString stale;
    EXPECT_EQ(CORVToolsLinuxServiceManager::readStalePidFile(stale), !c.service);
    EXPECT_EQ(manager->stopService(), !c.service);
    EXPECT_EQ(count(STOP_FAILED), c.service ? 0 : 1);
    if (c.service) {
        EXPECT_TRUE(service.waitForEnd(pid));
        EXPECT_TRUE(service.events().contains(QStringLiteral("stopped")));
    } else {
        EXPECT_TRUE(alive(pid)) << "no signal reached it";
        EXPECT_FALSE(service.events().contains(QStringLiteral("stopped")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PidFileHolder,
    ::testing::Values(HolderCase{"TheService", Holder::TheService, true},
                      HolderCase{"AUsersNamesake", Holder::AUsersNamesake, false},
                      HolderCase{"ALaterNamesake", Holder::ALaterNamesake, false},
                      HolderCase{"AnEarlierVersionsService", Holder::AnEarlierVersionsService, true},
                      HolderCase{"AFileOlderThanItsProcess", Holder::AFileOlderThanItsProcess, false}),
    orvtest::CaseName());

// ---- starting ----------------------------------------------------------------------------------

TEST_F(ServiceTest, StartRunsTheExecutableWithTheServiceArgument)
{
    installInitScript();
    service.install();
    service.holdStart();
    const auto manager = newManager();

    ASSERT_FALSE(manager->startService());
    EXPECT_EQ(log.messages().mid(log.messages().size() - 2),
              QStringList() << orvtest::GlobalLog::asWritten(QStringLiteral(
                                   "ORVZELT service attempted to start using command = [%1 /svc &]\n")
                                                                    .arg(service.executable()))
                            << orvtest::GlobalLog::asWritten(QStringLiteral("Starting ORVZELT as service status = 0\n")));
    EXPECT_EQ(log.levelOf(QStringLiteral("Starting ORVZELT as service status = 0\n")), QStringLiteral("[INFO]"));
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_START_PENDING);
    EXPECT_EQ(newManager()->getServiceStatus(), SERVICE_STOPPED);

    service.releaseStart();
    ASSERT_TRUE(service.waitForPidFile());
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_RUNNING);
    EXPECT_EQ(newManager()->getServiceStatus(), SERVICE_RUNNING);
    EXPECT_EQ(service.events(), QStringList() << QStringLiteral("args [/svc]"));
}

TEST_F(ServiceTest, StartFailsWithoutTheExecutable)
{
    installInitScript();
    const auto manager = newManager();

    EXPECT_TRUE(manager->startService());
    EXPECT_TRUE(log.contains(QStringLiteral("ORVZELT service attempted to start using command = [%1 /svc &]\n")
                                 .arg(service.executable())));
    EXPECT_TRUE(log.contains(QStringLiteral("Starting ORVZELT as service status = -1\n")));
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_STOPPED);
}

// The root's path reaches the program as one argument word, never as shell text.
TEST_F(ServiceTest, StartTakesARootWithShellTextAsAPath)
{
    const QString odd = root.path() + QStringLiteral("/a b $(touch pwned)");
    orvtest::ScopedEnv oddRoot("ORVZELT_TEST_ROOT", QFile::encodeName(odd));
    QDir().mkpath(odd + QStringLiteral("/etc/init.d"));
    orvtest::FakeService oddService(odd);
    oddService.install();
    const auto manager = newManager();

    ASSERT_FALSE(manager->startService());
    ASSERT_TRUE(oddService.waitForPidFile());
    EXPECT_EQ(oddService.events(), QStringList() << QStringLiteral("args [/svc]"));
    EXPECT_TRUE(log.contains(QStringLiteral("ORVZELT service attempted to start using command = [%1 /svc &]\n")
                                 .arg(oddService.executable())));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    QDirIterator files(root.path(), QStringList() << QStringLiteral("pwned"), QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext());
}

// ---- stopping ----------------------------------------------------------------------------------

TEST_F(ServiceTest, StopSignalsTheServiceWhichRemovesItsPidFile)
{
    installInitScript();
    service.install();
    const qint64 pid = service.launch();
    ASSERT_GT(pid, 0);
    // The number as a person might have left it: blanks around it, a line end.
    root.write(QStringLiteral("/var/run/orvzeltd.pid"), " " + QByteArray::number(pid) + " \n");
    const auto manager = newManager();

    EXPECT_FALSE(manager->stopService());
    ASSERT_TRUE(service.waitForPidFileGone());
    EXPECT_TRUE(service.waitForEnd(pid));
    EXPECT_EQ(service.events(), QStringList() << QStringLiteral("args [/svc]") << QStringLiteral("stopped"));
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_STOPPED);
    EXPECT_EQ(count(STOP_FAILED), 0);
}

// Whatever the PID file names when it does not name the service, nothing gets a signal.
TEST_F(ServiceTest, StopSignalsNothingButTheService)
{
    installInitScript();
    service.install();
    const qint64 standIn = service.launch();
    ASSERT_GT(standIn, 0);
    const orvtest::SignalWitness sleeper;
    ASSERT_GT(sleeper.pid(), 0);
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const orvtest::SignalWitness onDemandRun(onDemandRunProgram());
    ASSERT_GT(onDemandRun.pid(), 0);

    const QList<QByteArray> contents = {"",
                                        "abc",
                                        "0",
                                        "-1",
                                        QByteArray::number(sleeper.pid()),
                                        QByteArray::number(onDemandRun.pid()),
                                        QByteArray::number(static_cast<qint64>(::getpid())),
                                        QByteArray::number(static_cast<qint64>(ended))};
    const auto manager = newManager();
    int failures = 0;
    for (const QByteArray& content : contents) {
        root.write(QStringLiteral("/var/run/orvzeltd.pid"), content);
        EXPECT_TRUE(manager->stopService()) << content.constData();
        EXPECT_EQ(count(STOP_FAILED), ++failures) << content.constData();
    }
    // A PID file that exists but cannot be read.
    QFile::remove(service.pidFile());
    ASSERT_TRUE(QDir().mkdir(service.pidFile()));
    EXPECT_TRUE(manager->stopService());
    EXPECT_EQ(count(STOP_FAILED), ++failures);
    // No PID file at all: nothing to say.
    ASSERT_TRUE(QDir().rmdir(service.pidFile()));
    EXPECT_TRUE(manager->stopService());
    EXPECT_EQ(count(STOP_FAILED), failures);

    EXPECT_FALSE(sleeper.signalled());
    EXPECT_FALSE(onDemandRun.signalled());
    EXPECT_TRUE(CGlobal::isAgentServiceProcess(standIn));
    EXPECT_EQ(service.events(), QStringList() << QStringLiteral("args [/svc]"));
    EXPECT_EQ(manager->getServiceStatus(), SERVICE_STOPPED);   // no stop was recorded
}

}  // namespace
