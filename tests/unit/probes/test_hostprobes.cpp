#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>
#include <memory>

#include <unistd.h>

#include "bootuptime.h"
#include "global.h"
#include "hostdevices.h"
#include "hosttools.h"
#include "simulatedboot.h"

namespace {
const uint NOBODY = 65534;
const QString kAgent = QStringLiteral("orvzelt");

// The process list the checks read: the commands as processes of the agent's own user, the
// foreign ones as another user's, each named `name` (empty: as the kernel names a program).
void simulate(const orvtest::TestRoot& root, const QStringList& commands, const QStringList& foreign = {},
              const QString& name = QString())
{
    orvtest::clearSimulatedProcesses(root);
    for (const QString& command : commands)
        orvtest::simulateProcess(root, command, name);
    for (const QString& command : foreign)
        orvtest::simulateProcess(root, command, name, NOBODY);
}

// Every check at once, as the list now answers them.
struct Answers {
    bool counted;
    int service = -1;
    int onDemand = -1;
    ProcessCheck engine;
};

Answers answers()
{
    Answers all;
    all.counted = CGlobal::checkORVZELTInstanceisRunninginLinux(all.service, all.onDemand);
    all.engine = CGlobal::checkForRunningORVMAVOInstance();
    return all;
}
}

TEST(InstanceChecks, CountsAgentProcessesOfEachKind)
{
    struct Row {
        QStringList commands;
        int service;
        int onDemand;
        QStringList foreign = {};   // another user's processes never count
    };
    const Row rows[] = {
        {{"/opt/orv/orvzelt/bin/orvzelt /svc", "./orvzelt -status"}, 1, 1},
        {{"/opt/orv/orvzelt/bin/orvzelt /svc"}, 1, 0, {"/home/eve/orvzelt /svc", "./orvzelt -status", "orvzelt -x"}},
        {{"/opt/orv/orvzelt/bin/orvzelt /svc", "/opt/orv/orvzelt/bin/orvzelt  /svc"}, 2, 0},
        {{"./orvzelt -status", "orvzelt    -stage   now"}, 0, 2},
        // Every process that is not the service runs on demand, slash forms included, unless its
        // first argument names the service.
        {{"orvzelt /status"}, 0, 1},
        {{"/opt/orv/orvzelt/bin/orvzelt /deploy", "orvzelt /svc"}, 1, 1},
        {{"orvzelt -set StagingDirectory=/var/stage"}, 0, 1},
        {{"orvzelt"}, 0, 1},
        {{"/bin/sh /srv/bin/orvzelt /stage"}, 0, 1},
        {{"orvzelt /SVC"}, 0, 0},
        {{"orvzelt x/svcy"}, 0, 0},
        {{"ORVZELT -status"}, 0, 1},
        {{"orvzelt -export /opt/orvzelt /svc"}, 1, 0},   // the last "orvzelt" decides the service
        {{}, 0, 0},
    };
    HostTools host;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commands.join(" | ").toStdString());
        // Each process is named as the agent's executable, as a script of that name is too.
        simulate(host.root, row.commands, row.foreign, kAgent);
        int service = -1;
        int onDemand = -1;
        EXPECT_TRUE(CGlobal::checkORVZELTInstanceisRunninginLinux(service, onDemand));
        EXPECT_EQ(service, row.service);
        EXPECT_EQ(onDemand, row.onDemand);
        // The calling process is among those counted: only a second one is "another".
        const auto check = [](bool running) { return running ? ProcessCheck::Running : ProcessCheck::NotRunning; };
        EXPECT_EQ(CGlobal::checkForRunningORVToolsInstance(CHECK_SERVICE_INSTANCE, RUNNING_AS_SERVICE),
                  check(row.service > 1));
        EXPECT_EQ(CGlobal::checkForRunningORVToolsInstance(CHECK_ONDEMAND_INSTANCE, RUNNING_ONDEMAND),
                  check(row.onDemand > 1));
    }
    // Only a process named as the executable is the agent's, whatever its words.
    simulate(host.root, {"/opt/orv/orvzelt/bin/orvzelt /svc", "orvzelt -status"}, {}, QStringLiteral("python3"));
    int service = -1;
    int onDemand = -1;
    EXPECT_TRUE(CGlobal::checkORVZELTInstanceisRunninginLinux(service, onDemand));
    EXPECT_EQ(service + onDemand, 0);
    EXPECT_TRUE(host.calls().isEmpty()) << "the list is read, no tool is run";
}

// A list that could not be read whole cannot tell that nothing runs: every check says so. A
// process that ends while the list is read is only passed over.
TEST(InstanceChecks, AListNotReadWholeCannotTell)
{
    struct Row {
        const char* name;
        std::function<void(const orvtest::TestRoot&)> spoil;
        bool readWhole;
    };
    const Row rows[] = {
        {"no process folder", [](const orvtest::TestRoot& root) { QDir(root.file("/proc")).removeRecursively(); },
         false},
        {"a status that cannot be read",
         [](const orvtest::TestRoot& root) { orvtest::simulateUnreadableProcess(root, kAgent); }, false},
        {"a status without its user line",
         [](const orvtest::TestRoot& root) {
             const qint64 pid = orvtest::simulateProcess(root, "orvzelt -status");
             orvtest::writeBytes(root.file(QStringLiteral("/proc/%1/status").arg(pid)), "Name:\torvzelt\n");
         },
         false},
        // Its folder is still listed, its files are gone.
        {"a process that ended meanwhile",
         [](const orvtest::TestRoot& root) { QDir().mkpath(root.file("/proc/5999999")); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostTools host;
        orvtest::simulateProcess(host.root, "/opt/orv/orvzelt/bin/orvzelt /svc");
        orvtest::simulateProcess(host.root, "/opt/orv/x64/orvmavo_service_x64 -d");
        row.spoil(host.root);
        int service = 7;
        int onDemand = 7;
        EXPECT_EQ(CGlobal::checkORVZELTInstanceisRunninginLinux(service, onDemand), row.readWhole);
        if (!row.readWhole) {
            EXPECT_EQ(service + onDemand, 0);
            for (const InstanceToCheck kind : {CHECK_SERVICE_INSTANCE, CHECK_ONDEMAND_INSTANCE})
                EXPECT_EQ(CGlobal::checkForRunningORVToolsInstance(kind, RUNNING_ONDEMAND), ProcessCheck::CannotTell);
        }
        const Answers all = answers();
        const ProcessCheck running = row.readWhole ? ProcessCheck::Running : ProcessCheck::CannotTell;
        EXPECT_EQ(all.counted, row.readWhole);
        EXPECT_EQ(all.service, row.readWhole ? 1 : 0);
        EXPECT_EQ(all.onDemand, 0);
        EXPECT_EQ(all.engine, running);
        EXPECT_EQ(CGlobal::checkInstanceisRunninginLinux("orvmavo_service_x64"), running);
    }
}

// Another user's processes are passed over on their user alone: their arguments, whatever their
// length, are never read (here they could not be), so they can neither hide a process nor pass
// for one.
TEST(InstanceChecks, AnotherUsersArgumentsAreNeverRead)
{
    HostTools host;
    for (int i = 0; i < 40; ++i) {
        const qint64 pid = orvtest::simulateProcess(host.root, "orvzelt /svc", kAgent, NOBODY);
        const QString words = host.root.file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile::remove(words);
        QDir().mkpath(words);
    }
    orvtest::simulateProcess(host.root, "/opt/orv/x64/orvmavo_service_x64 -d");
    const Answers all = answers();
    EXPECT_TRUE(all.counted);
    EXPECT_EQ(all.service, 0);
    EXPECT_EQ(all.engine, ProcessCheck::Running);
}

// The host's own process list, with another user's idle processes whose argument lists together
// are far longer than any tool's output the agent would take: the agent's own process is found.
TEST(InstanceChecks, AnotherUsersLongArgumentListsHideNothingOnTheHost)
{
    if (const QString why = orvtest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    orvtest::TestRoot root;
    const QString folder = orvtest::nobodysFolder(root, "/users/nobody");
    const int users = 40;
    const QString longWord(120 * 1024, QLatin1Char('x'));
    QList<std::shared_ptr<QProcess>> idle;
    for (int i = 0; i < users; ++i) {
        auto process = std::make_shared<QProcess>();
        // Each marks itself as running, then idles until its input ends.
        process->start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c",
                                   ": > \"$0/ready.$$\"; while read line; do :; done", folder, longWord});
        ASSERT_TRUE(process->waitForStarted(orvtest::kCeilingMs));
        idle << process;
    }
    ASSERT_TRUE(orvtest::waitUntil([&] { return QDir(folder).entryList({"ready.*"}).size() == users; }));
    // A process of the agent's own user with a name no other test uses.
    const QString name = QStringLiteral("orvzelt-probe-%1").arg(::getpid());
    QProcess own;
    own.start("sh", {"-c", "while read line; do :; done", name});
    ASSERT_TRUE(own.waitForStarted(orvtest::kCeilingMs));

    {
        // The host's own process folder, not the test root's.
        orvtest::ScopedEnv host("ORVZELT_TEST_ROOT", QByteArray());
        EXPECT_EQ(CGlobal::checkInstanceisRunninginLinux(name), ProcessCheck::Running);
    }
    own.closeWriteChannel();
    own.waitForFinished(orvtest::kCeilingMs);
    for (const auto& process : idle) {
        process->closeWriteChannel();
        process->waitForFinished(orvtest::kCeilingMs);
    }
}

TEST(InstanceChecks, FindsProcessByNameInFullCommandLines)
{
    struct Row {
        const char* name;
        QStringList commands;
        bool running;
        QStringList foreign = {};
    };
    const Row rows[] = {
        {"orvmavo_service_x64", {}, false, {"/tmp/eve/orvmavo_service_x64 -i inputfile.txt"}},
        {"orvmavo_service_x64", {"/tmp/eng/orvmavo_service_x64 -i inputfile.txt"}, true},
        {"orvmavo_service_x64", {"bash", "/tmp/eng/orvmavo_service_x64"}, true},
        {"orvmavo_service_x64", {"tail -f /tmp/eng/orvmavo_service_x64.log"}, false},
        {"orvmavo_service_x64", {"/tmp/eng/orvmavo_service_x64_old -i"}, false},
        {"orvmavo_service_x64", {"grep orvmavo_service_x64 /var/log/messages"}, false},
        {"orvmavo_service_x64", {"/tmp/eng/orvmavo_service_x86 -i"}, false},
        {"orvmavo_service_x64", {}, false},
        // The name is taken literally, not as a pattern.
        {"engine.bin", {"/opt/engineXbin -run"}, false},
        {"engine.bin", {"/opt/engine.bin -run"}, true},
        {"engine(x)", {"/opt/engine(x)"}, true},
    };
    HostTools host;
    for (const Row& row : rows) {
        SCOPED_TRACE(QString("%1 in %2").arg(row.name, row.commands.join(" | ")).toStdString());
        simulate(host.root, row.commands, row.foreign);
        EXPECT_EQ(CGlobal::checkInstanceisRunninginLinux(row.name),
                  row.running ? ProcessCheck::Running : ProcessCheck::NotRunning);
    }
    EXPECT_TRUE(host.calls().isEmpty()) << "the list is read, no tool is run";
}

TEST(InstanceChecks, EngineServiceInEitherBuild)
{
    struct Row {
        QStringList commands;
        bool running;
    };
    const Row rows[] = {
        {{"/tmp/a/orvmavo_service_x86 -i x"}, true},
        {{"/tmp/a/orvmavo_service_x64"}, true},
        {{"/tmp/a/orvmavo_bin_x64 -i x"}, false},
    };
    HostTools host;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.commands.join(" | ").toStdString());
        simulate(host.root, row.commands);
        EXPECT_EQ(CGlobal::checkForRunningORVMAVOInstance(),
                  row.running ? ProcessCheck::Running : ProcessCheck::NotRunning);
    }
}

TEST(HostProbes, ChannelDriverFromModuleList)
{
    struct Row {
        const char* modules;
        bool loaded;
    };
    const Row rows[] = {
        {"ext4 1003520 1\n" ORV_CHANNEL_MODULE_NAME " 16384 0", true},
        {"ORVZIRM 16384 0", true},
        {"ext4 1003520 1\nloop 32768 0", false},
        {"", false},
    };
    HostTools host;
    orvtest::GlobalLog log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.modules);
        orvtest::ScopedEnv modules("FAKE_LSMOD", row.modules);
        EXPECT_EQ(CGlobal::isTUNLDriverAvailable(), row.loaded);
    }
    EXPECT_FALSE(log.contains("Failed to run lsmod command"));
    EXPECT_EQ(host.calls().value(0), "lsmod");
}

TEST(HostProbes, ChannelDriverWithoutLsmod)
{
    HostTools host;
    orvtest::GlobalLog log;
    orvtest::ScopedToolPath noTools(host.emptyBin());
    EXPECT_FALSE(CGlobal::isTUNLDriverAvailable());
    EXPECT_EQ(log.levelOf("Failed to run lsmod command"), "[ERROR]");
}

TEST(HostProbes, BootTimeFromUptime)
{
    struct Row {
        const char* uptime;   // nullptr: no uptime file
        qint64 seconds;       // -1: no boot time
    };
    const Row rows[] = {
        {"16777217.00 4711.00\n", 16777217},   // beyond what single precision holds exactly
        {"86399.99 12.00\n", 86399},
        {"0.42 0.10\n", 0},
        {"  350.00   1.00  \n", 350},
        {nullptr, -1},
        {"", -1},
        {"uptime unknown\n", -1},
        {"-5.00 1.00\n", -1},
    };
    HostTools host;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uptime ? row.uptime : "(missing)");
        QFile::remove(host.root.file("/proc/uptime"));
        if (row.uptime)
            host.root.write("/proc/uptime", row.uptime);
        QDateTime boot = QDateTime::currentDateTime();
        const QDateTime before = QDateTime::currentDateTime();
        CGlobal::getLastBootTime(boot);
        const QDateTime after = QDateTime::currentDateTime();
        if (row.seconds < 0) {
            EXPECT_FALSE(boot.isValid());
            continue;
        }
        ASSERT_TRUE(boot.isValid());
        EXPECT_LE(before.addSecs(-row.seconds), boot);
        EXPECT_GE(after.addSecs(-row.seconds), boot);
    }
}

// The simulated boot (the fake cat's uptime of a kept instant) reads as that instant, dropped
// fraction and all, within the margin the agent allows two readings of one boot; a reboot moves
// it, and without the instant there is no boot time.
TEST(HostProbes, BootTimeOfASimulatedBoot)
{
    HostTools host;
    orvtest::SimulatedBoot simulated(host.root, 7200);
    const auto read = [] {
        QDateTime boot;
        CGlobal::getLastBootTime(boot);
        return boot;
    };
    const auto expectTheSimulatedBoot = [&] {
        const QDateTime boot = read();
        EXPECT_TRUE(boot.isValid());
        EXPECT_LE(simulated.bootTime(), boot);
        EXPECT_LT(simulated.bootTime().msecsTo(boot), REBOOT_MARGIN_SECONDS * 1000);
    };
    expectTheSimulatedBoot();
    simulated.reboot();
    expectTheSimulatedBoot();
    simulated.removeUptime();
    EXPECT_FALSE(read().isValid());
}

// The boot records are the agent's own files in its work folder: one that a link stands in for is
// no record (the finish and VERIFY then decide by the boot times).
TEST(HostProbes, ABootRecordIsReadOnlyAsTheAgentsOwnFile)
{
    HostTools host;
    orvtest::SimulatedBoot simulated(host.root);
    struct WorkFolder {
        QDir kept = CGlobal::g_engineTmpDir;
        ~WorkFolder() { CGlobal::g_engineTmpDir = kept; }
    } restored;
    CGlobal::g_engineTmpDir = QDir(host.root.file("/opt/orv/orvzelt"));
    ASSERT_TRUE(QDir().mkpath(CGlobal::g_engineTmpDir.absolutePath()));

    ASSERT_TRUE(recordEngineBoot());
    EXPECT_EQ(engineBootId(), currentBootId());
    const QString record = CGlobal::g_engineTmpDir.absoluteFilePath(ENGINE_BOOT_FILE);
    const QString aside = host.root.file("/elsewhere.json");
    ASSERT_TRUE(QFile::rename(record, aside));
    ASSERT_TRUE(QFile::link(aside, record));
    EXPECT_EQ(engineBootId(), QString());
}

// The boot's identity: the kernel's boot id, else the boot time its statistics state; a boot
// known only by that time still counts as a boot since the engine started.
TEST(HostProbes, ABootIsKnownByItsIdElseByTheKernelsBootTime)
{
    const struct {
        const char* name;
        const char* bootId;  // null: no "boot_id"
        const char* stat;    // null: no "/proc/stat"
        const char* identity;
    } rows[] = {
        {"boot id", "0b7c1f4e-2a51-4c1e-9d0e-5f0b2a7e6c11\n", "cpu  1 2 3\nbtime 1700000000\n",
         "0b7c1f4e-2a51-4c1e-9d0e-5f0b2a7e6c11"},
        {"boot time", nullptr, "cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n", "btime 1700000000"},
        {"neither", nullptr, "cpu  1 2 3\n", ""},
        {"nothing", nullptr, nullptr, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostTools host;
        if (row.bootId)
            host.root.write("/proc/sys/kernel/random/boot_id", row.bootId);
        if (row.stat)
            host.root.write("/proc/stat", row.stat);
        EXPECT_EQ(currentBootId(), QString(row.identity));
    }

    HostTools host;
    struct WorkFolder {
        QDir kept = CGlobal::g_engineTmpDir;
        ~WorkFolder() { CGlobal::g_engineTmpDir = kept; }
    } restored;
    CGlobal::g_engineTmpDir = QDir(host.root.file("/opt/orv/orvzelt"));
    ASSERT_TRUE(QDir().mkpath(CGlobal::g_engineTmpDir.absolutePath()));
    host.root.write("/proc/stat", "btime 1700000000\n");
    ASSERT_TRUE(recordEngineBoot());
    EXPECT_EQ(bootedSinceEngineStart(), std::optional<bool>(false));
    host.root.write("/proc/stat", "btime 1700086400\n");
    EXPECT_EQ(bootedSinceEngineStart(), std::optional<bool>(true));
}

TEST(HostProbes, FreeDiskSpaceFromDf)
{
    struct Row {
        const char* available;
        qulonglong bytes;
    };
    const Row rows[] = {
        {"1000", 1024000ULL},
        {"5000000000", 5120000000000ULL},
        {"0", 0},
        {"n/a", 0},
    };
    HostTools host;
    orvtest::GlobalLog log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.available);
        orvtest::ScopedEnv available("FAKE_DF_AVAIL", row.available);
        qulonglong bytes = 77;
        EXPECT_TRUE(CGlobal::getFreeDiskSpace("/var/stage", bytes));
        EXPECT_EQ(bytes, row.bytes);
        EXPECT_TRUE(log.contains(QString("space available in bytes  is %1").arg(row.bytes)));
    }
    EXPECT_EQ(host.calls().value(0), "df [-P] [/var/stage]");
}

TEST(HostProbes, FreeDiskSpacePathReachesDfAsOneWord)
{
    HostTools host;
    const QString marker = host.root.file("/injected");
    const QString path = host.root.file("/stage dir/it's $(touch " + marker + ")`touch " + marker + "`;x");
    qulonglong bytes = 0;
    EXPECT_TRUE(CGlobal::getFreeDiskSpace(path, bytes));
    EXPECT_EQ(bytes, 1024000ULL);
    EXPECT_EQ(host.calls(), QStringList{"df [-P] [" + path + "]"});
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(HostProbes, FreeDiskSpaceFailsWhenDfFails)
{
    HostTools host;
    orvtest::ScopedEnv failing("FAKE_DF_RC", "1");
    qulonglong bytes = 77;
    EXPECT_FALSE(CGlobal::getFreeDiskSpace("/var/stage", bytes));
    EXPECT_EQ(bytes, 77ULL);
}

TEST(HostProbes, PathsBeginningWithADashNeverReachAToolAsOptions)
{
    HostTools host;
    qulonglong bytes = 0;
    EXPECT_TRUE(CGlobal::getFreeDiskSpace("-x", bytes));
    CGlobal::mountISOInLinux("-l.iso", host.root.file("/mnt/iso"));
    CGlobal::mountNewDeviceOnLinux("--bind");
    CGlobal::unMountNewDeviceOnLinux("-a");
    EXPECT_EQ(host.calls(), QStringList({"df [-P] [./-x]", "mount [-o] [loop] [./-l.iso] [" + host.root.file("/mnt/iso") + "]",
                                         "mount [./--bind] [" + host.root.file(ORV_VMEDIA_MOUNT_POINT) + "]",
                                         "umount [./-a]"}));
}

TEST(HostProbes, FreeDiskSpaceGivesUpAfterFiveSeconds)
{
    HostTools host;
    orvtest::ScopedEnv hang("FAKE_DF_HANG", "1");
    qulonglong bytes = 77;
    EXPECT_FALSE(CGlobal::getFreeDiskSpace("/var/stage", bytes));
    EXPECT_EQ(bytes, 77ULL);
}
