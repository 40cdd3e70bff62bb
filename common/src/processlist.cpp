/*
 * Lists the processes that run as the agent's own user by walking the process folder.
 * listProcessIds collects the folder names that are process ids, lookAt reads each process's files
 * in a fixed order, and readOwnProcesses keeps the processes it wants. Every file read goes
 * through readProcessFile, which sorts its result into whole, gone or failed. A process that is
 * gone is passed over, while any other failure voids the whole list, because the caller could then
 * no longer tell that a process does not run.
 */
#include "processlist.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "global.h"
#include "processidentity.h"

namespace {
const char PROC_FOLDER[] = "/proc";
const int READ_CHUNK_BYTES = 4096;

// A process folder's name: a process id, digits only.
bool isProcessId(const char* name, qint64& pid)
{
    // An empty name is no process id.
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    bool ok = false;
    // Digits alone can still exceed 64 bits, and then the conversion fails; "0" is refused as no
    // process.
    pid = QByteArray(name).toLongLong(&ok);
    return ok && pid > 0;
}

// The process ids in the folder; false when it could not be listed whole.
bool listProcessIds(const QString& procFolder, QList<qint64>& pids)
{
    DIR* dir = ::opendir(QFile::encodeName(procFolder).constData());
    if (!dir)
        return false;
    for (;;) {
        // A null readdir means either the end or a failure, and only errno tells the two apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        qint64 pid = 0;
        if (isProcessId(entry->d_name, pid))
            pids << pid;
    }
    const bool whole = errno == 0;
    ::closedir(dir);
    return whole;
}

// An error that tells the process ended.
bool meansGone(int error)
{
    // ENOENT: the folder was gone at the open. ESRCH: the process ended during the read.
    return error == ENOENT || error == ESRCH;
}

// What a look makes of one process.
enum class Verdict { Wanted, PassedOver, Unreadable };

Verdict verdictOf(ProcessFileRead read)
{
    // Called only for a read that did not come out Whole: Gone is passed over, Failed makes the
    // whole look unreadable.
    return read == ProcessFileRead::Gone ? Verdict::PassedOver : Verdict::Unreadable;
}

// Reads what the look needs of one process, in the order that reads no other user's arguments.
Verdict lookAt(const QString& procFolder, const QString& name, ListedProcess& process)
{
    // Without a name to match, comm is never read and process.name stays empty.
    if (!name.isEmpty()) {
        QByteArray comm;
        const ProcessFileRead read = readProcessFile(procFolder, process.pid, "comm", comm);
        if (read != ProcessFileRead::Whole)
            return verdictOf(read);
        // comm ends with a line break, which would otherwise spoil the exact comparison.
        if (comm.endsWith('\n'))
            comm.chop(1);
        process.name = QFile::decodeName(comm);
        if (process.name != name)
            return Verdict::PassedOver;
    }
    QByteArray status;
    const ProcessFileRead statusRead = readProcessFile(procFolder, process.pid, "status", status);
    if (statusRead != ProcessFileRead::Whole)
        return verdictOf(statusRead);
    quint64 realUid = 0;
    quint64 effectiveUid = 0;
    if (!parseProcessUids(status, realUid, effectiveUid))
        return Verdict::Unreadable;
    // Both ids must equal the agent's effective uid, so a process of another user, or one whose
    // real and effective ids differ, is passed over before its cmdline is read.
    const quint64 agentUid = ::geteuid();
    if (realUid != agentUid || effectiveUid != agentUid)
        return Verdict::PassedOver;
    QByteArray cmdline;
    const ProcessFileRead wordsRead = readProcessFile(procFolder, process.pid, "cmdline", cmdline);
    if (wordsRead != ProcessFileRead::Whole)
        return verdictOf(wordsRead);
    process.words = parseArgumentWords(cmdline);
    return Verdict::Wanted;
}
}  // namespace

ProcessFileRead readProcessFile(const QString& procFolder, qint64 pid, const char* name, QByteArray& content)
{
    // Cleared first, so content is empty on every outcome but Whole.
    content.clear();
    const QByteArray path = QFile::encodeName(procFolder) + '/' + QByteArray::number(pid) + '/' + name;
    // O_NOFOLLOW refuses a link in the file's place, and O_NONBLOCK keeps a file that is not a
    // regular file from stalling the open.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return meansGone(errno) ? ProcessFileRead::Gone : ProcessFileRead::Failed;
    // The kernel's files tell no size: read until the end.
    char chunk[READ_CHUNK_BYTES];
    ProcessFileRead outcome = ProcessFileRead::Whole;
    for (;;) {
        // Reads in chunks until read returns zero, because the size these files report says
        // nothing about their content.
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            content.append(chunk, static_cast<int>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            outcome = meansGone(errno) ? ProcessFileRead::Gone : ProcessFileRead::Failed;
        break;
    }
    ::close(fd);
    // Partial content from a failed or interrupted read is discarded rather than returned.
    if (outcome != ProcessFileRead::Whole)
        content.clear();
    return outcome;
}

bool readOwnProcesses(const QString& name, QList<ListedProcess>& processes)
{
    processes.clear();
    // The folder comes from CGlobal::systemPath, which maps "/proc" to the folder actually read.
    const QString procFolder = CGlobal::systemPath(QString::fromLatin1(PROC_FOLDER));
    QList<qint64> pids;
    if (!listProcessIds(procFolder, pids))
        return false;
    for (const qint64 pid : pids) {
        ListedProcess process;
        process.pid = pid;
        const Verdict verdict = lookAt(procFolder, name, process);
        // One unreadable process ends the look with an empty list rather than a partial one.
        if (verdict == Verdict::Unreadable) {
            processes.clear();
            return false;
        }
        if (verdict == Verdict::Wanted)
            processes << process;
    }
    return true;
}
