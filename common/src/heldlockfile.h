#ifndef ORVZELT_HELDLOCKFILE_H
#define ORVZELT_HELDLOCKFILE_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The agent's inter-process locks (the writers' lock, the step at work, the REST tool's lock): an
// exclusive flock on a lock file of the agent's own (safefiles.h) in a folder only root may write.
// A lock that tells who holds it has its holder keep one line in it: what it holds it for (where
// the lock says), its process id and since when; the REST tool's lock, whose waiters are never
// told a holder, keeps none. The kernel drops the lock when the holder ends, however it ends, so a
// line under a free lock tells nothing; the holder empties it before it lets go.

// Who holds such a lock, as its line says.
struct LockFileHolder {
    QString what;    // what the line names before its process id, where the lock has it and it is known
    qint64 pid = 0;  // 0 when not recorded
    QString since;   // local time "yyyy-MM-dd hh:mm:ss", empty when not recorded

    // "process id <pid>, since <since>", or "process id not recorded yet".
    QString describe() const;
};

// The outcome of a try at such a lock.
struct LockFileTry {
    int fd = -1;           // the locked descriptor; -1 when not had
    bool busy = false;     // another process holds it (`holder` says who)
    bool onlyLooks = false;  // busy, though only other processes' looks kept it, past their ceiling
                             // (30 s): no holder
    LockFileHolder holder;
    QString why;           // why it could not be had at all, when not busy
    bool abandoned = false;  // the wait ended because `stillWanted` answered false
};

// A wait without a ceiling for lockHeldLockFile: blocked in the kernel until the holder lets go,
// for a lock taken briefly and often whose waiters are never refused (the REST tool's lock).
const int LOCK_WAIT_UNBOUNDED = -1;

// Locks the lock file at `path` (made when missing), trying again while another process holds
// it, for at most `waitMs` ms (0: one try; LOCK_WAIT_UNBOUNDED: until it is had, `stillWanted`
// not asked); a file replaced while this process waited is opened afresh. Another process's look
// (lookAtLockFile) is never taken for a hold: the lock is tried again until the look has ended,
// whatever `waitMs`. What a line may name before its process id:
// `whats`. `stillWanted`, when given, is asked between the tries: the wait ends, the lock not had
// (`abandoned`), once it answers false.
LockFileTry lockHeldLockFile(const QString& path, int waitMs, const QStringList& whats = {},
                             const std::function<bool()>& stillWanted = {});
// Writes the holder's line over the file's content: "[<what> ]<pid> <yyyy-MM-ddThh:mm:ss>".
bool writeLockFileHolder(int fd, const QString& what = QString());
// Empties the line while still held, then lets go and closes `fd`.
void releaseHeldLockFile(int fd);
// What a look at another process's hold finds, without waiting and without making anything: the
// lock free; held by another process (`holder` filled); or not to be told (no lock file, or one
// that is not the agent's own in a folder only root may write). The look holds a shared lock for
// its few microseconds, which a process taking the lock waits out.
enum class LockLook { Free, HeldElsewhere, Untold };
LockLook lookAtLockFile(const QString& path, LockFileHolder& holder, const QStringList& whats = {});
// The same look: true while another process holds it; false when none does or it cannot be told.
bool lockFileHeldElsewhere(const QString& path, LockFileHolder& holder, const QStringList& whats = {});

#endif
