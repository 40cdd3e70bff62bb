#include "writerslock.h"

#include <stdexcept>

#include "global.h"
#include "heldlockfile.h"
#include "orvtoolsconstants.h"

static const char kOrvLogSource[] = "../common/src/writerslock";

namespace {

// The process's hold: its descriptor, and whether a guard lives (held or not).
int g_fd = -1;
bool g_guarded = false;
// How this run waits, as its command's row says, and whether it has waited its ceiling in vain.
CWritersLock::Wait g_runWait = CWritersLock::Wait::UpToCeiling;
bool g_waitedInVain = false;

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

// The longest wait of a hold asked with `wait` in this run.
int waitFor(CWritersLock::Wait wait)
{
    // A run that once waited its whole ceiling for another process does not wait a second time.
    if (g_runWait == CWritersLock::Wait::NotAtAll || wait == CWritersLock::Wait::NotAtAll || g_waitedInVain)
        return 0;
    if (wait == CWritersLock::Wait::Briefly)
        return qMin(waitCeiling(), CWritersLock::BRIEF_WAIT_MS);
    return waitCeiling();
}
}  // namespace

void CWritersLock::beginRun(Wait wait)
{
    g_runWait = wait;
    g_waitedInVain = false;
}

bool CWritersLock::heldElsewhere(LockFileHolder& holder)
{
    return !g_guarded && lockFileHeldElsewhere(lockPath(), holder);
}

bool CWritersLock::heldHere()
{
    return g_fd != -1;
}

bool CWritersLock::guardedHere()
{
    return g_guarded;
}

CWritersLock::CWritersLock(Wait wait)
{
    if (g_guarded)
        throw std::logic_error("the writers' lock was taken beneath a hold of this process: pass the hold instead");
    g_guarded = true;
    const QString path = lockPath();
    const int waitMs = waitFor(wait);
    LockFileTry tried = lockHeldLockFile(path, 0);
    // Said before the wait, so that the log tells why a command sits.
    if (tried.fd == -1 && tried.busy && !tried.onlyLooks && waitMs > 0) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("The lock of the agent's pages %1 is held by another process (%2): waiting "
                                            "for it")
                                 .arg(path, tried.holder.describe()));
        tried = lockHeldLockFile(path, waitMs);
    }
    if (tried.fd == -1) {
        if (tried.busy && waitMs >= waitCeiling())
            g_waitedInVain = true;
        m_refusal = tried.busy ? busyText(path, tried.holder, waitMs, tried.onlyLooks)
                               : QStringLiteral("The lock of the agent's pages %1 could not be taken (%2): nothing is "
                                                "written. Run the command again once %1 is a file of root's alone in "
                                                "a folder only root may write.")
                                     .arg(path, tried.why);
        ORVLOG(LOGTYPE_ERROR, m_refusal);
        return;
    }
    g_fd = tried.fd;
    if (!writeLockFileHolder(g_fd))
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Unable to note this process in %1").arg(path));
    m_held = true;
}

CWritersLock::~CWritersLock()
{
    g_guarded = false;
    if (!m_held)
        return;
    releaseHeldLockFile(g_fd);
    g_fd = -1;
}

QString CWritersLock::busyText(const QString& path, const LockFileHolder& holder, int waitedMs,
                               bool looksOnly)
{
    const QString waited = waitedMs >= 60000 ? QStringLiteral(" for %1 minutes").arg(waitedMs / 60000)
                                             : QString();
    const QString heldFor = waited.isEmpty() ? QString() : QStringLiteral(", which held it") + waited;
    if (looksOnly)
        return QStringLiteral("Other ORV ZELT processes kept looking at the lock of the agent's pages %1: nothing is "
                              "written. Run the command again.")
            .arg(path);
    // A holder of an earlier version keeps no line in the lock file.
    if (holder.pid <= 0)
        return QStringLiteral("The lock of the agent's pages %1 is held by another process that does not name itself "
                              "in it%2: nothing is written. Wait until that process has ended, or, when it hangs, "
                              "find it (ps shows the ORV ZELT processes) and end it; then run the command again.")
            .arg(path, heldFor);
    return QStringLiteral("The lock of the agent's pages %1 is held by another ORV ZELT process (%2)%3: nothing is "
                          "written. Wait until that process has ended, or, when it hangs, end it (kill %4); then run "
                          "the command again.")
        .arg(path, holder.describe(), heldFor)
        .arg(holder.pid);
}
