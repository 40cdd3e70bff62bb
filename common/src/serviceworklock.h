#ifndef ORVZELT_SERVICEWORKLOCK_H
#define ORVZELT_SERVICEWORKLOCK_H

#include <QString>

#include <functional>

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

    // Held for the life of the guard: the exclusive lock (heldlockfile.h) with this process's line
    // in it, waited for while an on-demand look holds it for its moment and while another process
    // holds it, at most an hour (shortened with the test time scale), asking `stillWanted` between
    // the tries. Another holder is logged at INFO when the wait begins ("The service's work lock
    // <path> is held by another process (<process id, since>): waiting for it"); one still there at
    // the end of the wait at WARN ("... is held by another process (...) past the wait: no automatic
    // run this turn; the next turn tries again"), and the guard is refused(); so is a wait that
    // `stillWanted` ended. A lock that cannot be had at all (no file of the agent's own) is no
    // refusal: the run goes on without it, as the constructor's ERROR line said.
    class Held
    {
    public:
        explicit Held(CServiceWorkLock& lock, const std::function<bool()>& stillWanted = {});
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

        // Another process holds the lock past the wait, or `stillWanted` ended the wait: no run.
        bool refused() const { return m_refused; }

    private:
        int m_fd = -1;
        bool m_refused = false;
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
