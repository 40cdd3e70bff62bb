#include "heldlockfile.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/file.h>
#include <unistd.h>

#include "global.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "../common/src/heldlockfile";

namespace {
// Between two tries at a lock another process holds.
const int RETRY_STEP_MS = 50;
// Between two tries at a lock that only looks hold, and how long such looks are waited out at most:
// a look lasts a few microseconds; the ceiling is for a looking process stopped halfway.
const int LOOK_STEP_MS = 1;
const int LOOKS_CEILING_MS = 30000;
// The ceiling, which a test may set (ORVZELT_TEST_LOOKS_CEILING_MS).
int looksCeiling()
{
#ifdef ORVZELT_TEST_HOOKS
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("ORVZELT_TEST_LOOKS_CEILING_MS", &ok);
    if (ok && given >= 0)
        return given;
#endif
    return LOOKS_CEILING_MS;
}
// Tries at a lock file that was replaced while this process waited for it.
const int REPLACED_ATTEMPTS = 5;
// A line is short; anything longer is no line of the agent's.
const int LINE_LIMIT = 256;
const QString LINE_TIME_FORMAT = QStringLiteral("yyyy-MM-ddThh:mm:ss");

void pause(int ms)
{
    struct timespec step {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&step, &step) == -1 && errno == EINTR) {
    }
}

LockFileHolder readHolder(int fd, const QStringList& whats)
{
    LockFileHolder holder;
    char buffer[LINE_LIMIT];
    const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
    if (size <= 0 || size >= LINE_LIMIT)
        return holder;
    // What it is held for may hold a blank ("SET STAGINGDIRECTORY"): the process id and the time
    // are the last two fields.
    QStringList fields = QString::fromUtf8(buffer, static_cast<int>(size)).trimmed().split(QLatin1Char(' '));
    if (fields.size() < 2)
        return holder;
    const QString what = fields.mid(0, fields.size() - 2).join(QLatin1Char(' '));
    if (whats.contains(what))
        holder.what = what;
    fields = fields.mid(fields.size() - 2);
    bool number = false;
    const qint64 pid = fields[0].toLongLong(&number);
    if (number && pid > 0)
        holder.pid = pid;
    const QDateTime since = QDateTime::fromString(fields[1], LINE_TIME_FORMAT);
    if (since.isValid())
        holder.since = since.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return holder;
}

// Whether the processes that keep `fd`'s lock from this one only look at it (lockFileHeldElsewhere's
// shared holds) rather than hold it: a shared lock is granted beside them, never beside a holder.
bool onlyLooksHold(int fd)
{
    if (flockRetried(fd, LOCK_SH | LOCK_NB) != 0)
        return false;
    flockRetried(fd, LOCK_UN);
    return true;
}

// Takes `fd`'s lock exclusively, trying again while another process holds it for at most `waitMs`
// ms, and while only looks keep it from this one, until they have ended (at most the ceiling):
// a look is never taken for a holder; with LOCK_WAIT_UNBOUNDED blocked until it is had (a look
// only delays it). 0, or the errno of the last try (ECANCELED: `stillWanted` ended the wait;
// ETIMEDOUT: looks kept it past their ceiling).
int lockExclusively(int fd, const QString& path, int waitMs, const std::function<bool()>& stillWanted)
{
    if (waitMs == LOCK_WAIT_UNBOUNDED)
        return flockRetried(fd, LOCK_EX) == 0 ? 0 : errno;
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer looked;
    while (flockRetried(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return errno;
        if (stillWanted && !stillWanted())
            return ECANCELED;
        if (onlyLooksHold(fd)) {
            if (!looked.isValid()) {
                looked.start();
                ORVLOG(LOGTYPE_INFO, QStringLiteral("Another ORV ZELT process looks at %1: waiting until its look has ended")
                                         .arg(path));
            }
            if (looked.elapsed() >= looksCeiling())
                return ETIMEDOUT;
            pause(LOOK_STEP_MS);
        } else {
            if (waited.elapsed() >= waitMs)
                return EWOULDBLOCK;
            pause(RETRY_STEP_MS);
        }
    }
    return 0;
}
}  // namespace

QString LockFileHolder::describe() const
{
    if (pid <= 0)
        return QStringLiteral("process id not recorded yet");
    return since.isEmpty() ? QStringLiteral("process id %1").arg(pid)
                           : QStringLiteral("process id %1, since %2").arg(pid).arg(since);
}

LockFileTry lockHeldLockFile(const QString& path, int waitMs, const QStringList& whats,
                             const std::function<bool()>& stillWanted)
{
    LockFileTry tried;
    if (!inPrivateFolder(path)) {
        tried.why = QStringLiteral("its folder is not root's alone");
        return tried;
    }
    QElapsedTimer waited;
    waited.start();
    for (int attempt = 0; attempt < REPLACED_ATTEMPTS; ++attempt) {
        const int fd = openOwnLockFile(path);
        if (fd == -1) {
            tried.why = QStringLiteral("it cannot be made as a file of root's alone");
            return tried;
        }
        const int left = waitMs == LOCK_WAIT_UNBOUNDED
                             ? LOCK_WAIT_UNBOUNDED
                             : static_cast<int>(std::max<qint64>(0, waitMs - waited.elapsed()));
        const int failed = lockExclusively(fd, path, left, stillWanted);
        if (failed != 0) {
            tried.onlyLooks = failed == ETIMEDOUT;
            tried.busy = failed == EWOULDBLOCK || tried.onlyLooks;
            tried.abandoned = failed == ECANCELED;
            if (failed == EWOULDBLOCK)
                tried.holder = readHolder(fd, whats);
            else if (!tried.abandoned)
                tried.why = QStringLiteral("it cannot be locked");
            ::close(fd);
            return tried;
        }
        if (isOwnLockFileAt(fd, path)) {
            tried.fd = fd;
            return tried;
        }
        ::close(fd);  // a file no longer in use: its lock guards nothing
    }
    tried.why = QStringLiteral("it was replaced while it was waited for");
    return tried;
}

bool writeLockFileHolder(int fd, const QString& what)
{
    const QString prefix = what.isEmpty() ? QString() : what + QLatin1Char(' ');
    const QByteArray line = QStringLiteral("%1%2 %3\n")
                                .arg(prefix)
                                .arg(::getpid())
                                .arg(QDateTime::currentDateTime().toString(LINE_TIME_FORMAT))
                                .toUtf8();
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, line.constData(), static_cast<size_t>(line.size()), 0) == line.size();
}

void releaseHeldLockFile(int fd)
{
    // Emptied while still held: no reader finds an old line under a free lock.
    if (::ftruncate(fd, 0) != 0) {
        // The next holder writes its own line over it.
    }
    flockRetried(fd, LOCK_UN);
    ::close(fd);
}

LockLook lookAtLockFile(const QString& path, LockFileHolder& holder, const QStringList& whats)
{
    if (!inPrivateFolder(path))
        return LockLook::Untold;
    const int fd = openExistingLockFile(path);
    if (fd == -1)
        return LockLook::Untold;
    // A shared lock is granted only while no process holds the exclusive one.
    const bool free = flockRetried(fd, LOCK_SH | LOCK_NB) == 0;
    if (!free)
        holder = readHolder(fd, whats);
    ::close(fd);
    return free ? LockLook::Free : LockLook::HeldElsewhere;
}

bool lockFileHeldElsewhere(const QString& path, LockFileHolder& holder, const QStringList& whats)
{
    return lookAtLockFile(path, holder, whats) == LockLook::HeldElsewhere;
}
