#include "orvtoolslinuxservicemanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "retcode.h"

static const char kOrvLogSource[] = "src/orvtoolslinuxservicemanager";

namespace {
const char INIT_DIR[] = "/etc/init.d/";
const char SCRIPT_NAME[] = "orvzeltd";
const char SHIPPED_SCRIPT_DIR[] = "/opt/orv/orvzelt/scripts/";
const char EXECUTABLE_DIR[] = "/opt/orv/orvzelt/bin/";
const char EXECUTABLE_NAME[] = "orvzelt";
const char SERVICE_ARGUMENT[] = "/svc";
const int FAILED_STATUS = -1;
// Enough of a stale PID file's first line for the log; a PID is far shorter.
const int STALE_PID_TEXT_BYTES = 64;

// The run-level links, in the order they are made and removed.
struct RunLevelLink {
    int level;
    const char* name;
};
const RunLevelLink RUN_LEVEL_LINKS[] = {{3, "S99orvzeltd"}, {5, "S99orvzeltd"}, {6, "K15orvzeltd"}};

QString fixed(const QString& path)
{
    return CGlobal::systemPath(path);
}
QString fixed(const char* path)
{
    return fixed(QString::fromLatin1(path));
}

QString installedScript()
{
    return fixed(INIT_DIR) + QLatin1String(SCRIPT_NAME);
}

// The two folders a run level's links may live in: where the init system of the design keeps
// them, and where Debian does.
QString runLevelDir(int level)
{
    return fixed(QStringLiteral("/etc/rc.d/rc%1.d/").arg(level));
}
QString debianRunLevelDir(int level)
{
    return fixed(QStringLiteral("/etc/rc%1.d/").arg(level));
}

// Replaces `destination` by a copy of `source` with the source's permissions, as one rename: a
// failed copy leaves an earlier file whole, and a link at `destination` is replaced, never
// written through.
bool replaceFile(const QString& source, const QString& destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QTemporaryFile out(QFileInfo(destination).absolutePath() + QStringLiteral("/.") + QFileInfo(destination).fileName() +
                       QStringLiteral(".XXXXXX"));
    if (!out.open())
        return false;
    const QByteArray content = in.readAll();
    if (in.error() != QFileDevice::NoError || out.write(content) != content.size() || !out.flush() ||
        ::fsync(out.handle()) != 0 || !out.setPermissions(in.permissions()))
        return false;
    if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(destination).constData()) != 0)
        return false;
    out.setAutoRemove(false);
    return true;
}

// Makes one run level's link to the installed script; an entry of its name is left alone.
bool makeRunLevelLink(const RunLevelLink& link, const QString& target)
{
    const QString dir = QFileInfo(runLevelDir(link.level)).isDir() ? runLevelDir(link.level) : debianRunLevelDir(link.level);
    const QString path = dir + QLatin1String(link.name);
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0 || errno == EEXIST)
        return true;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVZELT Failed to create the run level link %1\n").arg(path));
    return false;
}
}

CORVToolsLinuxServiceManager::CORVToolsLinuxServiceManager(CKVRInterface& interface) : m_interface(interface) {}

CORVToolsLinuxServiceManager::~CORVToolsLinuxServiceManager() {}

CORVToolsLinuxServiceManager::PidFileState CORVToolsLinuxServiceManager::readPidFile(qint64& pid)
{
    const QString path = fixed(SERVICE_PID_FILE);
    if (!QFileInfo::exists(path))
        return PidFileState::Absent;
    int number = 0;
    if (CGlobal::readLinuxServicePidFile(number)) {
        pid = number;
        return CGlobal::isRecordedServiceProcess(pid) ? PidFileState::NamesService : PidFileState::NamesNoService;
    }
    // The reader refuses both a file it cannot open and a line that is no PID.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? PidFileState::NamesNoService : PidFileState::Unreadable;
}

bool CORVToolsLinuxServiceManager::readStalePidFile(QString& pidText)
{
    qint64 pid = 0;
    if (readPidFile(pid) != PidFileState::NamesNoService)
        return false;
    QFile file(fixed(SERVICE_PID_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    pidText = CGlobal::fromCString(file.readLine(STALE_PID_TEXT_BYTES).trimmed());
    return true;
}

int CORVToolsLinuxServiceManager::getServiceStatus()
{
    if (!QFileInfo::exists(installedScript()))
        return SERVICE_NOT_INSTALLED;
    qint64 pid = 0;
    const PidFileState pidFile = readPidFile(pid);
    if (pidFile == PidFileState::NamesService || pidFile == PidFileState::Unreadable) {
        if (!m_stopRequested)
            return SERVICE_RUNNING;
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVZELT Stop service request pending"));
        return SERVICE_STOP_PENDING;
    }
    if (!m_startRequested)
        return SERVICE_STOPPED;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVZELT Start service request pending"));
    return SERVICE_START_PENDING;
}

bool CORVToolsLinuxServiceManager::startService()
{
    // Started directly with its argument, no shell between: the command text is for the log. The
    // service gets a fixed environment, umask and working folder, never the caller's.
    const QString executable = fixed(EXECUTABLE_DIR) + QLatin1String(EXECUTABLE_NAME);
    const QString argument = QLatin1String(SERVICE_ARGUMENT);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVZELT service attempted to start using command = [%1]\n")
                             .arg(QStringLiteral("%1 %2 &").arg(executable, argument)));
    qint64 pid = 0;
    const bool started =
        QFileInfo(executable).isFile() && CGlobal::startServiceProcess(executable, QStringList() << argument, pid);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Starting ORVZELT as service status = %1\n").arg(started ? 0 : FAILED_STATUS));
    if (!started)
        return true;
    m_startRequested = true;
    return false;
}

bool CORVToolsLinuxServiceManager::stopService()
{
    qint64 pid = 0;
    const PidFileState pidFile = readPidFile(pid);
    if (pidFile == PidFileState::Absent)
        return true;
    // SIGUSR1 ends any process that does not handle it: only the agent's service gets it.
    if (pidFile != PidFileState::NamesService || ::kill(static_cast<pid_t>(pid), SIGUSR1) != 0) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Stopping ORVZELT service failed with status = %1\n").arg(FAILED_STATUS));
        return true;
    }
    m_stopRequested = true;
    return false;
}

bool CORVToolsLinuxServiceManager::installService(QString executablePath)
{
    Q_UNUSED(executablePath);
    const QString shipped = fixed(SHIPPED_SCRIPT_DIR) + QLatin1String(SCRIPT_NAME);
    if (!QFileInfo::exists(shipped)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVZELT init script is not present in %1").arg(fixed(SHIPPED_SCRIPT_DIR)));
        return true;
    }
    // A failed copy keeps an earlier installed script, which then still counts as installed.
    replaceFile(shipped, installedScript());
    if (!QFileInfo::exists(installedScript())) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVZELT init script name orvzeltd copy to /etc/init.d directory failed\n"));
        return true;
    }
    bool linked = true;
    for (const RunLevelLink& link : RUN_LEVEL_LINKS)
        linked = makeRunLevelLink(link, installedScript()) && linked;
    return !linked;
}

bool CORVToolsLinuxServiceManager::unInstallService()
{
    if (!QFileInfo::exists(installedScript()))
        return false;
    for (const RunLevelLink& link : RUN_LEVEL_LINKS) {
        ::unlink(QFile::encodeName(runLevelDir(link.level) + QLatin1String(link.name)).constData());
        ::unlink(QFile::encodeName(debianRunLevelDir(link.level) + QLatin1String(link.name)).constData());
    }
    ::unlink(QFile::encodeName(installedScript()).constData());
    if (QFileInfo::exists(installedScript())) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVZELT Failed to delete orvzeltd\n"));
        return true;
    }
    return false;
}
