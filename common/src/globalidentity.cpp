#include "global.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvtoolsconstants.h"
#include "processidentity.h"
#include "processlist.h"

static const char kOrvLogSource[] = "../common/src/global";

namespace {
const char AGENT_EXECUTABLE[] = "orvzelt";
const char SERVICE_ARGUMENT[] = "/svc";
const char ENGINE_EXECUTABLE[] = "orvmavo_bin_x64";
// The kernel's own process folder, never through the test root: a process judged by its number is
// the one a signal to that number would reach.
const char PROC_FOLDER[] = "/proc";
const char KERNEL_STAT_FILE[] = "/proc/stat";
// The record of the update engine the agent started, in the work folder, root's alone.
const char ENGINE_RECORD_FILE[] = "/opt/orv/orvzelt/orvmavo.process";
const int ENGINE_RECORD_MODE = 0600;
// The service's record beside its PID file, readable by all as the PID file is.
const int SERVICE_RECORD_MODE = 0644;
const qint64 RECORD_MAX_BYTES = 8192;
// How much later than its record an earlier version's process may seem to have started: the boot
// time is known to the second only, and the clock may have been slewed since.
const qint64 RECORD_TIME_GRACE_SECONDS = 2;

QByteArray readProcFile(qint64 pid, const char* name, bool& readable)
{
    QByteArray content;
    readable = readProcessFile(QString::fromLatin1(PROC_FOLDER), pid, name, content) == ProcessFileRead::Whole;
    return content;
}

bool isAgentWord(const QString& word)
{
    return QFileInfo(word).fileName() == QLatin1String(AGENT_EXECUTABLE);
}

// Whether the process runs as the agent's own user, really and effectively. Read from its status,
// not from who owns its /proc folder, which any process can make root's.
bool runsAsAgentUser(qint64 pid)
{
    bool readable = false;
    const QByteArray status = readProcFile(pid, "status", readable);
    quint64 realUid = 0;
    quint64 effectiveUid = 0;
    const quint64 agentUid = ::geteuid();
    return readable && parseProcessUids(status, realUid, effectiveUid) && realUid == agentUid
           && effectiveUid == agentUid;
}

bool startTimeOf(qint64 pid, quint64& startTime)
{
    bool readable = false;
    const QByteArray stat = readProcFile(pid, "stat", readable);
    return readable && parseProcessStartTime(stat, startTime);
}

// A record of the agent's that it can trust: a regular file of its own user that nobody else may
// write, read without following a link; its text and when it was last written.
bool readOwnRecord(const QString& fixedPath, QByteArray& text, QDateTime& written)
{
    const QByteArray path = QFile::encodeName(CGlobal::systemPath(fixedPath));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    text = QByteArray(RECORD_MAX_BYTES, Qt::Uninitialized);
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        got = ::read(fd, text.data(), static_cast<size_t>(text.size()));
    ::close(fd);
    if (got <= 0)
        return false;
    text.truncate(static_cast<int>(got));
    written = QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec);
    return true;
}

bool readEngineRecord(EngineProcessRecord& record)
{
    QByteArray text;
    QDateTime written;
    return readOwnRecord(QString::fromLatin1(ENGINE_RECORD_FILE), text, written) && parseEngineRecord(text, record);
}

// When the process started, in seconds since the epoch: the boot time and its start time after
// the boot, both to the second at most.
bool startSecondsOf(qint64 pid, qint64& seconds)
{
    QFile kernelStat(QString::fromLatin1(KERNEL_STAT_FILE));
    quint64 bootSeconds = 0;
    quint64 ticks = 0;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!kernelStat.open(QIODevice::ReadOnly) || !parseBootTime(kernelStat.readAll(), bootSeconds)
        || ticksPerSecond <= 0 || !startTimeOf(pid, ticks))
        return false;
    seconds = static_cast<qint64>(bootSeconds + ticks / static_cast<quint64>(ticksPerSecond));
    return true;
}

// The program the process runs: its executable, or the script its interpreter was given, by its
// absolute path, by a name relative to the process's working directory, or by a descriptor path of
// that folder ("/proc/self/fd/<n>/<name>", "/proc/<pid>/fd/<n>/<name>": the agent starts the engine
// by the folder it holds open, a path that only the process holding the descriptor resolves).
bool runsProgram(const QStringList& words, qint64 pid, const QString& program)
{
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (executable == program || words.contains(program))
        return true;
    const QString folder = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
    if (folder.isEmpty())
        return false;
    static const QRegularExpression descriptorPath(QStringLiteral("^/proc/(?:\\d+|self)/fd/\\d+/([^/]+)$"));
    for (const QString& word : words) {
        const QRegularExpressionMatch inFolder = descriptorPath.match(word);
        const QString name = inFolder.hasMatch() ? inFolder.captured(1) : word;
        if ((inFolder.hasMatch() || !word.startsWith(QLatin1Char('/')))
            && QDir::cleanPath(folder + QLatin1Char('/') + name) == program)
            return true;
    }
    return false;
}
}

bool CGlobal::readProcessIdentity(qint64 pid, QString& comm, QStringList& cmdline)
{
    if (pid <= 0)
        return false;
    bool readable = false;
    QByteArray name = readProcFile(pid, "comm", readable);
    if (!readable)
        return false;
    const QByteArray words = readProcFile(pid, "cmdline", readable);
    if (!readable)
        return false;
    if (name.endsWith('\n'))
        name.chop(1);
    comm = QFile::decodeName(name);
    cmdline = parseArgumentWords(words);
    return true;
}

bool CGlobal::isAgentServiceProcess(qint64 pid)
{
    if (pid <= 0 || pid == static_cast<qint64>(::getpid()))
        return false;
    QString comm;
    QStringList words;
    // Another user's process may carry any name and words: it is never the service.
    if (!readProcessIdentity(pid, comm, words) || words.isEmpty() || !runsAsAgentUser(pid))
        return false;
    // A script's process is named after its file; a renamed process may still say in its first word.
    if (comm != QLatin1String(AGENT_EXECUTABLE) && !isAgentWord(words.first()))
        return false;
    for (int i = 0; i + 1 < words.size(); ++i) {
        if (isAgentWord(words.at(i)))
            return words.at(i + 1).contains(QLatin1String(SERVICE_ARGUMENT), Qt::CaseInsensitive);
    }
    return false;
}

bool CGlobal::processStartTime(qint64 pid, quint64& startTime)
{
    return pid > 0 && startTimeOf(pid, startTime);
}

bool CGlobal::isRecordedProcess(qint64 pid, std::optional<quint64> startTime, const QDateTime& recordWritten)
{
    if (pid <= 0 || !runsAsAgentUser(pid))
        return false;
    if (startTime) {
        quint64 started = 0;
        return startTimeOf(pid, started) && started == *startTime;
    }
    // A record without a start time: a process that started after it was written is not the one
    // it names.
    qint64 startedSeconds = 0;
    return recordWritten.isValid() && startSecondsOf(pid, startedSeconds)
           && startedSeconds <= recordWritten.toSecsSinceEpoch() + RECORD_TIME_GRACE_SECONDS;
}

void CGlobal::recordServiceProcess()
{
    ProcessStamp stamp;
    stamp.pid = ::getpid();
    if (!startTimeOf(stamp.pid, stamp.startTime)
        || !replaceFile(systemPath(SERVICE_PROCESS_RECORD), formatProcessStamp(stamp), SERVICE_RECORD_MODE))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to record the service's start time in %1; the PID file is judged "
                                             "by its own time")
                                  .arg(systemPath(SERVICE_PROCESS_RECORD)));
}

bool CGlobal::isRecordedServiceProcess(qint64 pid)
{
    if (!isAgentServiceProcess(pid))
        return false;
    QByteArray text;
    QDateTime written;
    ProcessStamp stamp;
    if (readOwnRecord(SERVICE_PROCESS_RECORD, text, written) && parseProcessStamp(text, stamp) && stamp.pid == pid)
        return isRecordedProcess(pid, stamp.startTime, written);
    // No record names this number: an earlier version wrote the PID file alone.
    const QFileInfo pidFile(systemPath(SERVICE_PID_FILE));
    return isRecordedProcess(pid, std::nullopt, pidFile.lastModified());
}

void CGlobal::recordEngineProcess(qint64 pid, const QString& program)
{
    EngineProcessRecord record;
    record.pid = pid;
    record.program = program;
    // An engine that has already ended has no start time: 0 matches no process.
    startTimeOf(pid, record.startTime);
    if (!replaceFile(systemPath(QString::fromLatin1(ENGINE_RECORD_FILE)), formatEngineRecord(record),
                     ENGINE_RECORD_MODE))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to record the update engine's process %1").arg(pid));
}

bool CGlobal::processStartSeconds(qint64 pid, qint64& seconds)
{
    return startSecondsOf(pid, seconds);
}

qint64 CGlobal::recordedEngineProcess(quint64* startTime)
{
    EngineProcessRecord record;
    if (!readEngineRecord(record))
        return 0;
    if (startTime)
        *startTime = record.startTime;
    return record.pid;
}

bool CGlobal::isUpdateEngineProcess(qint64 pid)
{
    QString comm;
    QStringList words;
    if (!readProcessIdentity(pid, comm, words) || words.isEmpty() || !runsAsAgentUser(pid))
        return false;
    // The engine this agent started: that very process, by its start time, running the program.
    EngineProcessRecord record;
    if (readEngineRecord(record) && record.pid == pid)
        return isRecordedProcess(pid, record.startTime, QDateTime()) && runsProgram(words, pid, record.program);
    // Started by an agent that kept no record: known by its name alone.
    const QLatin1String engine(ENGINE_EXECUTABLE);
    if (comm.contains(engine))
        return true;
    for (const QString& word : words) {
        if (word.contains(engine))
            return true;
    }
    return false;
}
