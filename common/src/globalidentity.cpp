#include "global.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
// The record of the update engine the agent started, in the work folder, root's alone.
const char ENGINE_RECORD_FILE[] = "/opt/orv/orvzelt/orvmavo.process";
const int ENGINE_RECORD_MODE = 0600;
const qint64 ENGINE_RECORD_MAX_BYTES = 8192;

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

// The engine's record, when there is one the agent can trust: a regular file of its own user that
// nobody else may write, read without following a link.
bool readEngineRecord(EngineProcessRecord& record)
{
    const QByteArray path = QFile::encodeName(CGlobal::systemPath(QString::fromLatin1(ENGINE_RECORD_FILE)));
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    QByteArray text(ENGINE_RECORD_MAX_BYTES, Qt::Uninitialized);
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        got = ::read(fd, text.data(), static_cast<size_t>(text.size()));
    ::close(fd);
    return got > 0 && parseEngineRecord(text.left(static_cast<int>(got)), record);
}

// The program the process runs: its executable, or the script its interpreter was given.
bool runsProgram(const QStringList& words, qint64 pid, const QString& program)
{
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return executable == program || words.contains(program);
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
    if (!readProcessIdentity(pid, comm, words) || words.isEmpty())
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

bool CGlobal::isUpdateEngineProcess(qint64 pid)
{
    QString comm;
    QStringList words;
    if (!readProcessIdentity(pid, comm, words) || words.isEmpty() || !runsAsAgentUser(pid))
        return false;
    // The engine this agent started: that very process, by its start time, running the program.
    EngineProcessRecord record;
    if (readEngineRecord(record) && record.pid == pid) {
        quint64 startTime = 0;
        return startTimeOf(pid, startTime) && startTime == record.startTime && runsProgram(words, pid, record.program);
    }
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
