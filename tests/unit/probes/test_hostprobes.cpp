#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>

#include <unistd.h>

#include "bootuptime.h"
#include "global.h"
#include "hostdevices.h"
#include "hosttools.h"
#include "simulatedboot.h"

namespace {
const uint NOBODY = 65534;

// ps output as the instance checks ask for it: a user id and a command line per process; the
// commands run as the agent's own user, the foreign ones as another user.
QByteArray psLines(const QStringList& commands, const QStringList& foreign = {})
{
    QByteArray text;
    for (const QString& command : commands)
        text += QByteArray::number(::geteuid()).rightJustified(5) + " " + command.toUtf8() + "\n";
    for (const QString& command : foreign)
        text += QByteArray::number(NOBODY).rightJustified(5) + " " + command.toUtf8() + "\n";
    return text;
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
        orvtest::ScopedEnv fixture("FAKE_PS_FC", host.fixture("ps", psLines(row.commands, row.foreign)));
        int service = -1;
        int onDemand = -1;
        EXPECT_TRUE(CGlobal::checkORVZELTInstanceisRunninginLinux(service, onDemand));
        EXPECT_EQ(service, row.service);
        EXPECT_EQ(onDemand, row.onDemand);
        // The calling process is among those counted: only a second one is "another".
        EXPECT_EQ(CGlobal::checkForRunningORVToolsInstance(CHECK_SERVICE_INSTANCE, RUNNING_AS_SERVICE), row.service > 1);
        EXPECT_EQ(CGlobal::checkForRunningORVToolsInstance(CHECK_ONDEMAND_INSTANCE, RUNNING_ONDEMAND), row.onDemand > 1);
        EXPECT_EQ(CGlobal::isORVZELTServiceRunning(RUNNING_ONDEMAND), row.service >= 1);
        EXPECT_EQ(CGlobal::isORVZELTOnDemandRunning(RUNNING_AS_SERVICE), row.onDemand >= 1);
    }
    EXPECT_EQ(host.calls().value(0), "ps [-C] [orvzelt] [-o] [uid=,args=]");
}

TEST(InstanceChecks, WithoutProcessListNothingIsFoundRunning)
{
    HostTools host;
    orvtest::ScopedToolPath noTools(host.emptyBin());
    int service = 7;
    int onDemand = 7;
    EXPECT_FALSE(CGlobal::checkORVZELTInstanceisRunninginLinux(service, onDemand));
    EXPECT_EQ(service, 0);
    EXPECT_EQ(onDemand, 0);
    EXPECT_FALSE(CGlobal::checkForRunningORVToolsInstance(CHECK_SERVICE_INSTANCE, RUNNING_AS_SERVICE));
    EXPECT_FALSE(CGlobal::checkForRunningORVToolsInstance(CHECK_ONDEMAND_INSTANCE, RUNNING_ONDEMAND));
    EXPECT_FALSE(CGlobal::isORVZELTServiceRunning(RUNNING_ONDEMAND));
    EXPECT_FALSE(CGlobal::isORVZELTOnDemandRunning(RUNNING_AS_SERVICE));
    EXPECT_FALSE(CGlobal::checkInstanceisRunninginLinux("orvmavo_service_x64"));
    EXPECT_FALSE(CGlobal::checkForRunningORVMAVOInstance());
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
        orvtest::ScopedEnv fixture("FAKE_PS_EF", host.fixture("psef", psLines(row.commands, row.foreign)));
        EXPECT_EQ(CGlobal::checkInstanceisRunninginLinux(row.name), row.running);
    }
    EXPECT_EQ(host.calls().value(0), "ps [-e] [-ww] [-o] [uid=,args=]");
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
        orvtest::ScopedEnv fixture("FAKE_PS_EF", host.fixture("psef", psLines(row.commands)));
        EXPECT_EQ(CGlobal::checkForRunningORVMAVOInstance(), row.running);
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
