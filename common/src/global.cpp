/*
 * Holds the process-wide state and helpers of CGlobal: the work directory and global logger set up
 * by setAppSettings, test-build hooks for fixed paths and waits, the 8-bit codec switch, console
 * output and the service PID file. Logging through gp_logger does nothing until setAppSettings has
 * made the logger, and cleanUp deletes it. The first console message switches the C-string codec
 * from Latin-1 to UTF-8, so conversions made before it and after it differ.
 */
#include "global.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTime>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "logmask.h"
#include "orvtoolsconstants.h"

// Source name passed by ORVLOG for this file's entries.
static const char kOrvLogSource[] = "../common/src/global";

// Qt takes a QDir of an empty path as the current directory until setTempDir replaces it.
QDir CGlobal::g_engineTmpDir = QDir(QString());
QDir CGlobal::g_tmpDir = QDir(QString());
QString CGlobal::g_gLogFilepath;
QDir CGlobal::g_zeltBinDir = QDir(QString());
// Owned here: made by setAppSettings, deleted by cleanUp.
CLogger* CGlobal::gp_logger = nullptr;

namespace {
// Latin-1 until the first console message, UTF-8 from then on.
bool s_cStringsUtf8 = false;

// Each of these goes through systemPath where it is used.
const char* const WORK_BASE = "/opt/orv";
const char* const WORK_DIR = "/opt/orv/orvzelt";
const char* const TMP_DIR = "/tmp";
}  // namespace

// Example: root "/tmp/t/" is cleaned to "/tmp/t", and "/opt/orv" becomes "/tmp/t/opt/orv". A
// relative path is never prefixed.
QString CGlobal::systemPath(const QString& fixedPath)
{
#ifdef ORVZELT_TEST_HOOKS
    const QString root = qEnvironmentVariable("ORVZELT_TEST_ROOT");
    if (!root.isEmpty() && fixedPath.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(root) + fixedPath;
#endif
    return fixedPath;
}

int CGlobal::scaledWait(int msecs)
{
#ifdef ORVZELT_TEST_HOOKS
    bool ok = false;
    // Example: 1000 ms with scale 0.25 gives 250, with 0.5 added to round to nearest. A bad or
    // negative scale, or a wait of 0 or less, stays as it was.
    const double scale = qEnvironmentVariable("ORVZELT_TEST_TIME_SCALE").toDouble(&ok);
    if (ok && scale >= 0.0 && msecs > 0)
        return static_cast<int>(msecs * scale + 0.5);
#endif
    return msecs;
}

void CGlobal::wait(int ms)
{
    ms = scaledWait(ms);
#ifdef ORVZELT_TEST_HOOKS
    if (waitTakenByTest(ms))
        return;
#endif
    QElapsedTimer timer;
    timer.start();
    do {
        // A wait of 0 or less handles events once and returns. Otherwise each pass can spend up to
        // ms on events and then sleeps a full ms, so the wait can run past ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, qMax(ms, 0));
        if (ms > 0) {
            struct timespec pause;
            pause.tv_sec = ms / 1000;
            // Example: 1500 ms becomes 1 s and 500000000 ns.
            pause.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
            ::nanosleep(&pause, nullptr);
        }
    } while (timer.elapsed() < ms);
}

#ifdef ORVZELT_TEST_HOOKS
namespace {
std::function<void(int)> g_waitHookForTests;
}

void CGlobal::setWaitHookForTests(std::function<void(int msecs)> hook)
{
    // Passing nullptr empties the hook, so waits go back to the clock.
    g_waitHookForTests = std::move(hook);
}

bool CGlobal::waitTakenByTest(int msecs)
{
    if (!g_waitHookForTests)
        return false;
    // The hook runs on the waiting thread; wait() returns as soon as it does.
    g_waitHookForTests(msecs);
    return true;
}
#endif

QByteArray CGlobal::toCString(const QString& text)
{
    return s_cStringsUtf8 ? text.toUtf8() : text.toLatin1();
}

QString CGlobal::fromCString(const QByteArray& bytes)
{
    // A C string ends at its first zero byte.
    const int nul = bytes.indexOf('\0');
    // Example: bytes "ab\0cd" give "ab".
    const QByteArray text = nul >= 0 ? bytes.left(nul) : bytes;
    return s_cStringsUtf8 ? QString::fromUtf8(text) : QString::fromLatin1(text);
}

QString CGlobal::fromCString(const char* text)
{
    return fromCString(QByteArray(text));
}

bool CGlobal::cStringCodecIsUtf8()
{
    return s_cStringsUtf8;
}

void CGlobal::setCStringCodecUtf8()
{
    s_cStringsUtf8 = true;
}

void CGlobal::log(const char* sourceFile, int line, CLogger::LogType level, const QString& message, int auditType)
{
    if (gp_logger)
        gp_logger->postLog(g_gLogFilepath, level, QByteArray(sourceFile), line, message, auditType);
}

bool CGlobal::setTempDir(QString base)
{
    // A base given by the caller is tried first; when no folder can be made there, this falls back
    // to WORK_BASE.
    if (!base.isEmpty()) {
        g_engineTmpDir = QDir(base);
        // mkpath makes "orvzelt" (and any missing parents) under the base.
        if (g_engineTmpDir.mkpath(QStringLiteral("orvzelt"))) {
            g_engineTmpDir = QDir(QDir(base).absoluteFilePath(QStringLiteral("orvzelt")));
            return true;
        }
        // canonicalFilePath is empty for a base that does not exist, so the message then shows no
        // path.
        printOnConsole(QStringLiteral("ERROR :: Not able to create the ORV ZELT directory in %1\n")
                           .arg(QFileInfo(base).canonicalFilePath()),
                       true);
    }
    const QString workBase = systemPath(QString::fromLatin1(WORK_BASE));
    g_engineTmpDir = QDir(workBase);
    if (g_engineTmpDir.mkpath(QStringLiteral("orvzelt"))) {
        g_engineTmpDir = QDir(QDir(workBase).absoluteFilePath(QStringLiteral("orvzelt")));
        QString unused;
        // Only the fallback path sets g_tmpDir, and getTempDir always returns true.
        return getTempDir(unused);
    }
    printOnConsole(QStringLiteral("ERROR :: Not able to create the orvzelt directory in %1\n")
                       .arg(QFileInfo(workBase).canonicalFilePath()),
                   true);
    return false;
}

bool CGlobal::getTempDir(QString& path)
{
    Q_UNUSED(path);
    g_tmpDir = QDir(systemPath(QString::fromLatin1(WORK_DIR)));
    return true;
}

bool CGlobal::getTempPath(QString& path)
{
    path = systemPath(QString::fromLatin1(TMP_DIR));
    return true;
}

bool CGlobal::getAppDataStagingDirPath(QString& path)
{
    Q_UNUSED(path);
    // Always false, leaving path untouched.
    return false;
}

void CGlobal::setAppSettings(QString logFileName)
{
    // An empty base always puts the work directory under WORK_BASE.
    if (!setTempDir(QString()))
        return;
    gp_logger = new CLogger(QStringLiteral("Global"), CLogger::LOGMODE_GLOBAL, true, true, CLogger::LOGFORMAT_LINE);
    if (!gp_logger->initialize()) {
        printOnConsole(QStringLiteral("ERROR :: Failed to initialize the global logger"), true);
        return;
    }
    // The main log file's key, which log() and ORVLOG use later.
    g_gLogFilepath = g_engineTmpDir.absoluteFilePath(logFileName);
    gp_logger->registerLogFile(g_gLogFilepath, QStringLiteral("ORV ZELT Log"));
}

void CGlobal::cleanUp()
{
    delete gp_logger;
    gp_logger = nullptr;
}

void CGlobal::printOnConsole(QString text, bool newline)
{
    // Written up to the first zero byte, as a C string.
    const int nul = text.indexOf(QChar(0));
    // The text is masked by loggedText, then converted with the current codec: Latin-1 on the very
    // first message.
    const QByteArray bytes = toCString(loggedText(nul < 0 ? text : text.left(nul)));
    if (newline)
        std::printf("%s\n", bytes.constData());
    else
        std::printf("%s", bytes.constData());
    setCStringCodecUtf8();
}

void CGlobal::printOnConsoleT(QString text)
{
    // The prefix looks like "09:05:03:042::".
    printOnConsole(QLocale::c().toString(QTime::currentTime(), QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

// After a descriptor is closed, the null device takes its place, so that no file opened later
// receives descriptor 0, 1 or 2 and console output of the service goes nowhere.
static void reopenOnNullDevice(int fd)
{
    // open() returns the lowest free descriptor, usually the one just closed; then nullFd equals
    // fd and stays open as it.
    const int nullFd = ::open("/dev/null", O_RDWR);
    if (nullFd >= 0 && nullFd != fd) {
        ::dup2(nullFd, fd);
        ::close(nullFd);
    }
}

bool CGlobal::closeStandardFds()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVTools: closeStandardFds\n"));
    // Flushed first, so buffered output is not lost or sent to the null device.
    std::fflush(stdout);
    std::fflush(stderr);
    // A failed close of 0 or 1 stops here; the result of closing 2 is ignored.
    if (::close(0) != 0)
        return false;
    reopenOnNullDevice(0);
    if (::close(1) != 0)
        return false;
    reopenOnNullDevice(1);
    ::close(2);
    reopenOnNullDevice(2);
    return true;
}

bool CGlobal::writeLinuxServicePidToFile()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVTools: writeLinuxServicePidToFile\n"));
    // The record first: whoever sees the PID file finds the start time beside it.
    recordServiceProcess();
    // Replaced whole: the service manager and STOP read it at any moment, and a link planted
    // under its name is replaced, not written through.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid()));
    return replaceFile(systemPath(SERVICE_PID_FILE), pid, 0644);
}

bool CGlobal::readLinuxServicePidFile(int& pid)
{
    QFile file(systemPath(SERVICE_PID_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first line counts: "1234\n" gives 1234, while "12ab" fails and gives 0.
    const QByteArray line = file.readLine().trimmed();
    bool ok = false;
    const int value = line.toInt(&ok, 10);
    // A PID of 0 or below would signal a process group: such a file names no service.
    if (!ok || value <= 0) {
        pid = 0;
        return false;
    }
    pid = value;
    return true;
}

void CGlobal::deleteLinuxServicePidFile()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVTools: deleteLinuxServicePidFile\n"));
    // The PID file goes before the record, as the header sets out.
    QFile::remove(systemPath(SERVICE_PID_FILE));
    QFile::remove(systemPath(SERVICE_PROCESS_RECORD));
}
