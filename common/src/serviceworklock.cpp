#include "serviceworklock.h"

#include <QFileInfo>

#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

#include "global.h"
#include "orvtoolsconstants.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "../common/src/serviceworklock";

namespace {
// Tries at locking the lock file at its path.
const int LOCK_ATTEMPTS = 5;

QString workLockPath()
{
    return CGlobal::systemPath(SERVICE_WORK_LOCK);
}
}  // namespace

CServiceWorkLock::CServiceWorkLock() : m_path(workLockPath())
{
    if (!open())
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to create %1: on-demand runs count the service as at work on the "
                                             "request")
                                  .arg(m_path));
}

CServiceWorkLock::~CServiceWorkLock()
{
    if (m_fd != -1)
        ::close(m_fd);
}

bool CServiceWorkLock::open()
{
    m_fd = inPrivateFolder(m_path) ? openOwnLockFile(m_path) : -1;
    return m_fd != -1;
}

bool CServiceWorkLock::lock()
{
    for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
        if (m_fd == -1 && !open())
            return false;
        if (flockRetried(m_fd, LOCK_EX) != 0)
            return false;
        if (isOwnLockFileAt(m_fd, m_path))
            return true;
        ::close(m_fd);  // releases the lock on the file no longer in use
        m_fd = -1;
    }
    return false;
}

void CServiceWorkLock::unlock()
{
    if (m_fd != -1)
        flockRetried(m_fd, LOCK_UN);
}

CServiceWorkLock::Held::Held(CServiceWorkLock& lock) : m_lock(lock), m_held(lock.lock()) {}

CServiceWorkLock::Held::~Held()
{
    if (m_held)
        m_lock.unlock();
}

bool CServiceWorkLock::mayBeAtWork()
{
    const QString path = workLockPath();
    if (!inPrivateFolder(path))
        return true;
    const int fd = openExistingLockFile(path);
    if (fd == -1)
        return true;
    // A shared lock is granted only while no exclusive one is held.
    const bool free = flockRetried(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}
