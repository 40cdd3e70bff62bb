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
    const int fd = inPrivateFolder(m_path) ? openOwnLockFile(m_path) : -1;
    if (fd == -1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to create %1: on-demand runs count the service as at work on the "
                                             "request")
                                  .arg(m_path));
        return;
    }
    ::close(fd);
}

CServiceWorkLock::Held::Held(CServiceWorkLock& lock) : m_fd(lockHeldLockFile(lock.m_path, LOCK_WAIT_MS).fd) {}

CServiceWorkLock::Held::~Held()
{
    if (m_fd != -1)
        releaseHeldLockFile(m_fd);
}

bool CServiceWorkLock::mayBeAtWork()
{
    LockFileHolder holder;
    return lookAtLockFile(workLockPath(), holder) != LockLook::Free;
}
