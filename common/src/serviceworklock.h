#ifndef ORVZELT_SERVICEWORKLOCK_H
#define ORVZELT_SERVICEWORKLOCK_H

#include <QString>

// Whether the service is at work on the request or waits between its turns. The service holds an
// exclusive flock on SERVICE_WORK_LOCK ("/var/run/orvzeltd.lock", through CGlobal::systemPath) for
// the whole of each automatic run; an on-demand run looks at that lock without waiting. The file is
// a lock file of the agent's own (safefiles.h) in a folder only root may write; the service makes
// it when it starts and leaves it in place.
class CServiceWorkLock
{
public:
    // The service's side: opens the lock file, made when missing. When it cannot (the folder is
    // not root's alone, or the file cannot be made) an ERROR line says so, the service works
    // without it, and on-demand runs count the service as at work.
    CServiceWorkLock();
    CServiceWorkLock(const CServiceWorkLock&) = delete;
    CServiceWorkLock& operator=(const CServiceWorkLock&) = delete;

    // Held for the life of the guard: the exclusive lock (heldlockfile.h), waited for while an
    // on-demand look holds it for its moment; a file replaced meanwhile is opened afresh. When it
    // cannot be had, the run goes on without it.
    class Held
    {
    public:
        explicit Held(CServiceWorkLock& lock);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        int m_fd;
    };

    // An on-demand run's look: false only when the lock file is the agent's own, in a folder only
    // root may write, and nobody holds its lock; true otherwise (held, or it cannot be told: no
    // file, as a service of an earlier version leaves, or one that is not the agent's own).
    // Makes nothing and never waits.
    static bool mayBeAtWork();

private:
    QString m_path;
};

#endif
