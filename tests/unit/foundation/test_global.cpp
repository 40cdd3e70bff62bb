#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QTimer>

#include <functional>

#include "global.h"
#include "logmask.h"
#include "orvtoolsapplication.h"
#include "testsupport.h"

namespace {

using orvtest::captureStdout;

TEST(WorkDirectory, SetAppSettingsMakesTheWorkDirectoryAndTheGlobalLog)
{
    orvtest::TestRoot root;
    QDir().mkpath(root.file("/opt/orv/orvzelt"));   // already there: no message
    const QByteArray printed = captureStdout([] { CGlobal::setAppSettings(QStringLiteral("orvzelt.log")); });
    EXPECT_TRUE(printed.isEmpty()) << printed.constData();
    EXPECT_EQ(CGlobal::g_engineTmpDir.absolutePath(), root.file("/opt/orv/orvzelt"));
    EXPECT_EQ(CGlobal::g_gLogFilepath, root.file("/opt/orv/orvzelt/orvzelt.log"));
    EXPECT_EQ(CGlobal::g_tmpDir.absolutePath(), root.file("/opt/orv/orvzelt"));
    ASSERT_NE(CGlobal::gp_logger, nullptr);
    EXPECT_TRUE(orvtest::readBytes(CGlobal::g_gLogFilepath).contains("*          ORV ZELT Log "));

    QString path;
    EXPECT_TRUE(CGlobal::getTempPath(path));
    EXPECT_EQ(path, root.file("/tmp"));
    EXPECT_FALSE(CGlobal::getAppDataStagingDirPath(path));
    CGlobal::cleanUp();
    EXPECT_EQ(CGlobal::gp_logger, nullptr);
}

TEST(WorkDirectory, UnwritableBaseLeavesTheProgramWithoutALogger)
{
    orvtest::TestRoot root;
    QDir(root.path()).rmpath(QStringLiteral("opt/orv"));
    orvtest::writeBytes(root.file("/opt"), "not a folder");   // nothing can be made below it
    const QByteArray printed = captureStdout([] { CGlobal::setAppSettings(QStringLiteral("orvzelt.log")); });
    EXPECT_EQ(printed, QByteArray("ERROR :: Not able to create the orvzelt directory in \n\n"));
    EXPECT_EQ(CGlobal::gp_logger, nullptr);
    EXPECT_EQ(CGlobal::g_engineTmpDir.path(), root.file("/opt/orv"));
    // Log calls without a logger do nothing.
    static const char kOrvLogSource[] = "tests/global";
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("nobody hears this"));
}

TEST(WorkDirectory, AGivenBaseIsTriedFirst)
{
    orvtest::TestRoot root;
    QTemporaryDir base;
    EXPECT_TRUE(CGlobal::setTempDir(base.path()));
    EXPECT_EQ(CGlobal::g_engineTmpDir.absolutePath(), base.path() + "/orvzelt");

    orvtest::writeBytes(base.filePath("file"), "x");
    const QString canonical = QFileInfo(base.filePath("file")).canonicalFilePath();
    bool made = false;
    const QByteArray printed = captureStdout([&] { made = CGlobal::setTempDir(base.filePath("file")); });
    EXPECT_TRUE(made);   // falls back to the default work directory
    EXPECT_EQ(printed, "ERROR :: Not able to create the ORV ZELT directory in " + canonical.toUtf8() + "\n\n");
    EXPECT_EQ(CGlobal::g_engineTmpDir.absolutePath(), root.file("/opt/orv/orvzelt"));
}

TEST(Console, FirstMessageIsLatin1ThenUtf8AndTextEndsAtNul)
{
    ASSERT_FALSE(CGlobal::cStringCodecIsUtf8());
    const QByteArray printed = captureStdout([] {
        CGlobal::printOnConsole(QStringLiteral("\u20ac caf\u00e9"), true);
        CGlobal::printOnConsole(QStringLiteral("\u20ac caf\u00e9"), false);
        CGlobal::printOnConsole(QStringLiteral("cut") + QChar(0) + QStringLiteral("away"), true);
    });
    EXPECT_EQ(printed, QByteArray("? caf\xe9\n" "\xe2\x82\xac caf\xc3\xa9" "cut\n"));
    EXPECT_TRUE(CGlobal::cStringCodecIsUtf8());
    EXPECT_EQ(CGlobal::toCString(QStringLiteral("\u00e9")), QByteArray("\xc3\xa9"));
    EXPECT_EQ(CGlobal::fromCString(QByteArray("\xc3\xa9")), QStringLiteral("\u00e9"));
    EXPECT_EQ(CGlobal::fromCString(QByteArray("ab\0cd", 5)), QStringLiteral("ab"));   // a C string ends at NUL
}

// Whatever a line repeats (a command line, a file's record, a setting), the console and the log
// show no URL's credentials: one mask at both.
TEST(Console, AndTheLogMaskEveryAddressesCredentials)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const QString line = QStringLiteral("Parameter value https://svc@corp:s3 cret@host/b.img for parameter BASELINEURI");
    const QString shown = QStringLiteral("Parameter value https://****@host/b.img for parameter BASELINEURI");
    static const char kOrvLogSource[] = "test_global";
    ORVLOG(LOGTYPE_INFO, line);
    const QByteArray printed = captureStdout([&] { CGlobal::printOnConsole(line, true); });
    EXPECT_EQ(printed, shown.toUtf8() + "\n");
    EXPECT_EQ(log.levelOf(shown), "[INFO]");
    EXPECT_FALSE(log.contains("s3"));
}

// The password of an address the agent has read is hidden in free text too, in the forms a tool
// prints it in (the user name is no secret); one shorter than the shortest looked for stays hidden
// in addresses only.
TEST(Console, AndTheLogHideThePasswordsTheAgentHolds)
{
    forgetKnownCredentials();
    rememberAddressCredentials(QStringLiteral("https://ops:it's #9/x@images.example/b.iso"));
    rememberAddressCredentials(QStringLiteral("ftp://ops:pw@host/b.iso"));
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"login with it's #9/x refused", "login with **** refused"},
        {"{\"pass\": \"it's #9\\/x\", \"user\": \"ops:it's #9/x\"}", "{\"pass\": \"****\", \"user\": \"ops:****\"}"},
        {"pass=it%27s%20%239%2Fx&again=it%27s+%239%2fx", "pass=****&again=****"},
        {"pw and a password pw in free text, admin too", "pw and a password pw in free text, admin too"},
        {"ftp://ops:pw@host/b.iso", "ftp://****@host/b.iso"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(maskUrlPasswords(QString::fromUtf8(row.text)), QString::fromUtf8(row.shown));
    }
    forgetKnownCredentials();
    EXPECT_EQ(maskUrlPasswords(QStringLiteral("login with it's #9/x refused")),
              QStringLiteral("login with it's #9/x refused"));
}

// A tool that writes its JSON in ASCII only escapes every other character as "\uXXXX" (either
// case of hex digits, a character beyond the first plane as its two halves), and a form's body
// writes a blank as "+": a held password is hidden in those forms too.
TEST(Console, AndTheLogHideAHeldPasswordInAsciiOnlyJsonAndAFormsBody)
{
    forgetKnownCredentials();
    rememberAddressCredentials(QStringLiteral("http://ops:P%C3%A4ss%22w%F0%9F%94%91rt%7F9@10.0.0.5/b.iso"));
    rememberAddressCredentials(QStringLiteral("http://ops:Quoted%20pa55%22w%2Frd%239@10.0.0.5/b.iso"));
    const struct {
        const char* text;
        const char* shown;
    } rows[] = {
        {"{\"p\":\"P\\u00e4ss\\\"w\\ud83d\\udd11rt\\u007f9\"}", "{\"p\":\"****\"}"},
        {"{\"p\":\"P\\u00E4ss\\\"w\\uD83D\\uDD11rt\\u007F9\"}", "{\"p\":\"****\"}"},
        {"user=ops&pass=Quoted+pa55%22w%2Frd%239&x=1", "user=ops&pass=****&x=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(maskUrlPasswords(QString::fromUtf8(row.text)), QString::fromUtf8(row.shown));
    }
    forgetKnownCredentials();
}

// What a line repeats of a value reaches neither the terminal nor the log as a sequence: the
// unprintable characters show as escapes, the line's own breaks stay, and an escape hides no
// password from the mask.
TEST(Console, AndTheLogShowUnprintableCharactersEscaped)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const QString line = QStringLiteral("Staging directory /srv/a\x1b[2J") + QChar(0x202e)
                         + QStringLiteral("gpj.exe done\nfrom http://u:p\x9b@h/x.iso");
    const QString shown =
        QStringLiteral("Staging directory /srv/a\\x1b[2J\\u202egpj.exe done\nfrom http://****@h/x.iso");
    static const char kOrvLogSource[] = "test_global";
    ORVLOG(LOGTYPE_INFO, line);
    const QByteArray printed = captureStdout([&] { CGlobal::printOnConsole(line, true); });
    EXPECT_EQ(printed, shown.toUtf8() + "\n");
    EXPECT_TRUE(log.contains(shown)) << log.text().toStdString();
}

TEST(Console, TimedMessage)
{
    const QByteArray printed = captureStdout([] { CGlobal::printOnConsoleT(QStringLiteral("hello")); });
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d{3}::hello\n$")).match(QString::fromUtf8(printed)).hasMatch())
        << printed.constData();
}

TEST(PidFile, RoundTripReplacesAnOldFileAndRefusesNonPositiveIds)
{
    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    const QString pidFile = root.file("/var/run/orvzeltd.pid");
    orvtest::writeBytes(pidFile, "123456");
    ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(orvtest::readBytes(pidFile), QByteArray::number(::getpid()));
    // Beside it, the record of this process's start time; the PID file keeps the PID alone.
    const QString record = root.file("/var/run/orvzeltd.process");
    quint64 started = 0;
    ASSERT_TRUE(CGlobal::processStartTime(::getpid(), started));
    EXPECT_EQ(orvtest::readBytes(record), QByteArray::number(::getpid()) + ' ' + QByteArray::number(started) + '\n');
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    int pid = -1;
    EXPECT_TRUE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, ::getpid());

    for (const char* content : {"abc", "0", "-5", ""}) {
        orvtest::writeBytes(pidFile, content);
        pid = 77;
        EXPECT_FALSE(CGlobal::readLinuxServicePidFile(pid)) << content;
        EXPECT_EQ(pid, 0) << content;
    }
    orvtest::writeBytes(pidFile, " 42 \nrest");
    EXPECT_TRUE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(pid, 42);

    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_FALSE(CGlobal::readLinuxServicePidFile(pid));
    EXPECT_EQ(log.levelOf(QStringLiteral("ORVTools: writeLinuxServicePidToFile\n")), QStringLiteral("[INFO]"));
    EXPECT_EQ(log.levelOf(QStringLiteral("ORVTools: deleteLinuxServicePidFile\n")), QStringLiteral("[INFO]"));

    QDir(root.path()).rmpath(QStringLiteral("var/run"));   // no folder for the file
    QDir().rmdir(root.file("/var/run"));
    orvtest::writeBytes(root.file("/var/run"), "a file in the way");
    EXPECT_FALSE(CGlobal::writeLinuxServicePidToFile());
}

// Runs `body` in a forked child, which reports one integer back over a pipe on a descriptor
// above 2.
int inChild(const std::function<int()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -100;
    int writeEnd = ::fcntl(fds[1], F_DUPFD, 10);
    ::close(fds[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const int result = body();
        (void)!::write(writeEnd, &result, sizeof result);
        ::_exit(0);
    }
    ::close(writeEnd);
    int result = -200;
    if (::read(fds[0], &result, sizeof result) != sizeof result)
        result = -300;
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

bool isNullDevice(int fd)
{
    struct stat fdStat, nullStat;
    return ::fstat(fd, &fdStat) == 0 && ::stat("/dev/null", &nullStat) == 0 && fdStat.st_rdev == nullStat.st_rdev
           && S_ISCHR(fdStat.st_mode);
}

TEST(StandardFds, ClosedDescriptorsGoToTheNullDevice)
{
    // All three closed: true, and each now reads and writes the null device, so a file opened
    // afterwards never gets descriptor 0, 1 or 2.
    EXPECT_EQ(inChild([] {
                  if (!CGlobal::closeStandardFds())
                      return 1;
                  if (!isNullDevice(0) || !isNullDevice(1) || !isNullDevice(2))
                      return 2;
                  const int fd = ::open("/proc/self/status", O_RDONLY);
                  return fd > 2 ? 0 : 3;
              }),
              0);
    // Descriptor 0 already closed: false at once, 1 and 2 stay as they were.
    EXPECT_EQ(inChild([] {
                  struct stat before;
                  ::fstat(1, &before);
                  ::close(0);
                  if (CGlobal::closeStandardFds())
                      return 1;
                  struct stat after;
                  if (::fstat(1, &after) != 0 || after.st_ino != before.st_ino || ::fcntl(2, F_GETFD) < 0)
                      return 2;
                  return 0;
              }),
              0);
}

TEST(TestHooks, SystemPathAndTimeScale)
{
    {
        orvtest::ScopedEnv noRoot("ORVZELT_TEST_ROOT", QByteArray());
        EXPECT_EQ(CGlobal::systemPath(QStringLiteral("/var/run/orvzeltd.pid")), QStringLiteral("/var/run/orvzeltd.pid"));
    }
    {
        orvtest::ScopedEnv root("ORVZELT_TEST_ROOT", "/tmp/x/");
        EXPECT_EQ(CGlobal::systemPath(QStringLiteral("/proc/uptime")), QStringLiteral("/tmp/x/proc/uptime"));
        EXPECT_EQ(CGlobal::systemPath(QStringLiteral("relative")), QStringLiteral("relative"));
    }
    {
        orvtest::ScopedEnv scale("ORVZELT_TEST_TIME_SCALE", "0.01");
        EXPECT_EQ(CGlobal::scaledWait(5000), 50);
        EXPECT_EQ(CGlobal::scaledWait(0), 0);
    }
    EXPECT_EQ(CGlobal::scaledWait(5000), 5000);
}

// How long the waits take at most is left to the test's time limit: an hour unscaled, or a wait
// that never ends, would run into it.
TEST(TimeToWait, WaitsAtLeastTheTimeAndHandlesPendingEvents)
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    CORVTOOLSApplication::timeToWait(300);
    EXPECT_GE(timer.elapsed(), 300);
    EXPECT_TRUE(fired);

    CORVTOOLSApplication::timeToWait(0);
    CORVTOOLSApplication::timeToWait(-5);
    orvtest::ScopedEnv scale("ORVZELT_TEST_TIME_SCALE", "0.0001");
    CORVTOOLSApplication::timeToWait(3600000);
}

}  // namespace
