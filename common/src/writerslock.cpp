#include "writerslock.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <stdexcept>
#include <ctime>
#include <sys/file.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "../common/src/writerslock";

namespace {

// The process's hold: its descriptor, and whether a guard lives (held or not).
int g_fd = -1;
bool g_guarded = false;

// Between two tries at a lock another process holds.
const int RETRY_STEP_MS = 50;
// Tries at a lock file that was replaced while this process waited for it.
const int REPLACED_ATTEMPTS = 5;

QString lockPath()
{
    return CGlobal::systemPath(WRITERS_LOCK);
}

// The ceiling is not shortened with the other fixed waits: a test's agent processes that share the
// lock must never give up on it because the machine is slow.
int waitCeiling()
{
#ifdef ORVZELT_TEST_HOOKS
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("ORVZELT_TEST_WRITERS_LOCK_WAIT_MS", &ok);
    if (ok && given >= 0)
        return given;
#endif
    return CWritersLock::WAIT_CEILING_MS;
}

void pause(int ms)
{
    struct timespec step {ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&step, &step) == -1 && errno == EINTR) {
    }
}

// Locks the agent's own lock file at `path` within `ceiling` ms: its descriptor, or -1 with the
// reason in `why`.
int lockWithin(const QString& path, int ceiling, QString& why)
{
    if (!inPrivateFolder(path)) {
        why = QStringLiteral("its folder is not root's alone");
        return -1;
    }
    QElapsedTimer waited;
    waited.start();
    for (int attempt = 0; attempt < REPLACED_ATTEMPTS; ++attempt) {
        const int fd = openOwnLockFile(path);
        if (fd == -1) {
            why = QStringLiteral("it cannot be made as a file of root's alone");
            return -1;
        }
        bool locked = flockRetried(fd, LOCK_EX | LOCK_NB) == 0;
        while (!locked && errno == EWOULDBLOCK && waited.elapsed() < ceiling) {
            pause(RETRY_STEP_MS);
            locked = flockRetried(fd, LOCK_EX | LOCK_NB) == 0;
        }
        if (!locked) {
            ::close(fd);
            why = QStringLiteral("another ORV ZELT process has held it for %1 minutes")
                      .arg(CWritersLock::WAIT_CEILING_MS / 60000);
            return -1;
        }
        if (isOwnLockFileAt(fd, path))
            return fd;
        ::close(fd);  // a file no longer in use: its lock guards nothing
    }
    why = QStringLiteral("it was replaced while it was waited for");
    return -1;
}
}  // namespace

CWritersLock::CWritersLock()
{
    if (g_guarded)
        throw std::logic_error("the writers' lock was taken beneath a hold of this process: pass the hold instead");
    g_guarded = true;
    const QString path = lockPath();
    QString why;
    g_fd = lockWithin(path, waitCeiling(), why);
    if (g_fd == -1) {
        m_refusal = QStringLiteral("The lock of the agent's pages %1 could not be taken (%2): nothing is written. "
                                   "Check with STATUS and ps that no other ORV ZELT process hangs, then run the "
                                   "command again.")
                        .arg(path, why);
        ORVLOG(LOGTYPE_ERROR, m_refusal);
        return;
    }
    m_held = true;
}

CWritersLock::~CWritersLock()
{
    g_guarded = false;
    if (!m_held)
        return;
    flockRetried(g_fd, LOCK_UN);
    ::close(g_fd);
    g_fd = -1;
}
