/*
 * Stands in for the agent's service under a test root. It copies a double program to
 * <root>/opt/orv/orvzelt/bin/orvzelt, starts it detached, and reads what it did from the log file
 * named in FAKE_SERVICE_LOG. Start and stop can be held: holdStart and holdStop export gate paths,
 * and releaseStart and releaseStop create those gate files. Each ScopedEnv member keeps its
 * variable set while the helper lives. The destructor kills every process still running this
 * root's executable.
 */
#include "fakeservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>

#include "global.h"
#include "testsupport.h"

namespace orvtest {

FakeService::FakeService(const QString& root)
    : m_root(root), m_log(new ScopedEnv("FAKE_SERVICE_LOG", QFile::encodeName(root + QStringLiteral("/fake-service.log"))))
{
}

FakeService::~FakeService()
{
    // A stand-in may not have logged its start yet: look for every process running this root's
    // stand-in and end each by its PID.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QString comm;
        QStringList words;
        if (numeric && CGlobal::readProcessIdentity(pid, comm, words) && words.contains(executable()))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

QString FakeService::executable() const
{
    return m_root + QStringLiteral("/opt/orv/orvzelt/bin/orvzelt");
}

QString FakeService::pidFile() const
{
    return m_root + QStringLiteral("/var/run/orvzeltd.pid");
}

QString FakeService::recordFile() const
{
    return m_root + QStringLiteral("/var/run/orvzeltd.process");
}

void FakeService::install() const
{
    QDir().mkpath(QFileInfo(executable()).absolutePath());
    QDir().mkpath(QFileInfo(pidFile()).absolutePath());
    // QFile::copy does not overwrite an existing file, hence the remove first; the folder for the
    // pid file is made as well.
    QFile::remove(executable());
    QFile::copy(QStringLiteral(ORVZELT_TEST_DOUBLES_DIR "/service/orvzelt"), executable());
    QFile::setPermissions(executable(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
}

void FakeService::holdStart()
{
    m_startGate.reset(new ScopedEnv("FAKE_SERVICE_START_GATE", QFile::encodeName(m_root + QStringLiteral("/start-gate"))));
}

void FakeService::releaseStart() const
{
    writeBytes(m_root + QStringLiteral("/start-gate"), QByteArray());
}

void FakeService::holdStop()
{
    m_stopGate.reset(new ScopedEnv("FAKE_SERVICE_STOP_GATE", QFile::encodeName(m_root + QStringLiteral("/stop-gate"))));
}

void FakeService::releaseStop() const
{
    writeBytes(m_root + QStringLiteral("/stop-gate"), QByteArray());
}

qint64 FakeService::launch()
{
    qint64 pid = 0;
    // Runs with the single argument "/svc" and no working directory given. Returns 0 if the start
    // fails or the pid file stays empty within waitUntil's limit, otherwise the PID the start
    // reported.
    if (!CGlobal::runProcessDetached(QString(), executable(), QStringList() << QStringLiteral("/svc"), pid))
        return 0;
    return waitForPidFile() ? pid : 0;
}

bool FakeService::waitForPidFile() const
{
    // This waits for non-empty content, not mere existence, so a pid file that exists but is still
    // empty does not count.
    return waitUntil([this] { return !readBytes(pidFile()).isEmpty(); });
}

bool FakeService::waitForPidFileGone() const
{
    return waitUntil([this] { return !QFileInfo::exists(pidFile()); });
}

bool FakeService::waitForEnd(qint64 pid)
{
    return waitUntil([pid] { return !CGlobal::isAgentServiceProcess(pid); });
}

QStringList FakeService::logLines() const
{
    QStringList lines;
    for (const QByteArray& line : finishedLines(m_root + QStringLiteral("/fake-service.log")))
        lines << QString::fromUtf8(line);
    return lines;
}

QStringList FakeService::events() const
{
    QStringList result;
    for (const QString& line : logLines()) {
        // "123 stopped @45" gives "stopped": everything after the first word, cut at " @". "123
        // args /svc" gives "args /svc".
        const QString event = line.section(QLatin1Char(' '), 1);
        const int time = event.indexOf(QLatin1String(" @"));
        result << (time < 0 ? event : event.left(time));
    }
    return result;
}

QList<qint64> FakeService::stopTimes() const
{
    QList<qint64> result;
    for (const QString& line : logLines()) {
        if (line.section(QLatin1Char(' '), 1, 1) == QLatin1String("stopped"))
            result << line.section(QLatin1String(" @"), 1).toLongLong();
    }
    return result;
}

QList<qint64> FakeService::startedPids() const
{
    QList<qint64> result;
    for (const QString& line : logLines()) {
        if (line.section(QLatin1Char(' '), 1, 1) == QLatin1String("args"))
            result << line.section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    return result;
}

}  // namespace orvtest
