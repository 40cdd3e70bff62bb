/*
 * Guards the service's automatic runs with an exclusive lock file and lets an on-demand run look
 * at it. The constructor only makes sure the file exists in a private folder. Held takes the lock,
 * first without waiting, then with a scaled wait that `stillWanted` may end; it writes this
 * process's line into the file, and its destructor releases the lock. mayBeAtWork only looks and
 * takes nothing.
 */
#include "serviceworklock.h"

#include <unistd.h>

#include "global.h"
#include "heldlockfile.h"
#include "orvtoolsconstants.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "../common/src/serviceworklock";

namespace {
// The service waits for an on-demand run's look, which holds the lock for a moment only.
const int LOCK_WAIT_MS = 60 * 60 * 1000;

QString workLockPath()
{
    return CGlobal::systemPath(SERVICE_WORK_LOCK);
}
}  // namespace

CServiceWorkLock::CServiceWorkLock() : m_path(workLockPath())
{
    // When the folder is not private, no file is made.
    const int fd = inPrivateFolder(m_path) ? openOwnLockFile(m_path) : -1;
    if (fd == -1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to create %1: on-demand runs count the service as at work on the "
                                             "request")
                                  .arg(m_path));
        return;
    }
    ::close(fd);
}

CServiceWorkLock::Held::Held(CServiceWorkLock& lock, const std::function<bool()>& stillWanted)
{
    // The zero-wait try comes first, so the INFO line is logged only while another process really
    // holds the lock.
    LockFileTry tried = lockHeldLockFile(lock.m_path, 0);
    if (tried.busy) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("The service's work lock %1 is held by another process (%2): waiting for it")
                   .arg(lock.m_path, tried.holder.describe()));
        tried = lockHeldLockFile(lock.m_path, CGlobal::scaledWait(LOCK_WAIT_MS), {}, stillWanted);
    }
    if (tried.busy)
        ORVLOG(LOGTYPE_WARN, QStringLiteral("The service's work lock %1 is held by another process (%2) past the wait: "
                                            "no automatic run this turn; the next turn tries again")
                                 .arg(lock.m_path, tried.holder.describe()));
    // A descriptor of -1 alone does not refuse: only a holder past the wait, or a wait that
    // `stillWanted` abandoned, does.
    m_refused = tried.busy || tried.abandoned;
    m_fd = tried.fd;
    // Named in it, so that a second service process can say whose it is.
    if (m_fd != -1)
        writeLockFileHolder(m_fd);
}

CServiceWorkLock::Held::~Held()
{
    if (m_fd != -1)
        releaseHeldLockFile(m_fd);
}

bool CServiceWorkLock::mayBeAtWork()
{
    LockFileHolder holder;
    // Any state other than Free counts as at work, so a missing or foreign file errs towards busy.
    return lookAtLockFile(workLockPath(), holder) != LockLook::Free;
}
