#ifndef ORVZELT_WRITERSLOCK_H
#define ORVZELT_WRITERSLOCK_H

#include <QString>
#include <QtGlobal>

// The one lock of every change to the agent's pages on the controller. Whichever agent process
// writes (the service's runs and on-demand commands alike) holds it from a read taken inside it to
// the write, so that no other process writes between the two. It is an exclusive flock on
// WRITERS_LOCK ("/var/run/orvzelt-writers.lock", through CGlobal::systemPath), a lock file of the
// agent's own (safefiles.h: made exclusively, mode 0600, never through a link) in a folder only
// root may write.
//
// Held for the life of a guard. The process holds at most one: a guard made while another of this
// process lives is a fault of the code (std::logic_error), since a hold is a value that is passed
// to whatever reads and writes inside it (CPagesHold, pageshold.h), never taken again beneath it.
// Never held across a wait: an engine, an operator's answer, copies, an image, a reboot's hand-over.
struct LockFileHolder;

class CWritersLock
{
public:
    // How long a hold waits for another process's: up to the ceiling; briefly (BRIEF_WAIT_MS, a
    // step past a wait whose outcome must not linger, as a reboot counting down); not at all (one
    // try: a command that only reads).
    enum class Wait { UpToCeiling, Briefly, NotAtAll };

    // The run of one command begins: its holds wait as `wait` allows at most (a command that only
    // reads never waits), and a run that once waited its whole ceiling in vain never waits again.
    static void beginRun(Wait wait);

    // Another process's hold, looked at without waiting: true and `holder` filled while one holds
    // the lock; false when none does, when this process holds it, or when it cannot be told.
    static bool heldElsewhere(LockFileHolder& holder);
    // Whether a guard of this process holds the lock now (a CPagesHold lives and had it), and
    // whether one lives at all, held or not: while one does, no other may be made.
    static bool heldHere();
    static bool guardedHere();

    // Takes the lock, waiting as `wait` and the run allow (the ceiling: WAIT_CEILING_MS, or with
    // the test hooks ORVZELT_TEST_WRITERS_LOCK_WAIT_MS; the test time scale does not apply). While
    // held, the lock file names this process and since when. When it cannot be had, the guard holds
    // nothing: held() is false, an ERROR line says who holds it and what to do (refusal()), and the
    // caller writes nothing.
    explicit CWritersLock(Wait wait = Wait::UpToCeiling);
    ~CWritersLock();
    CWritersLock(const CWritersLock&) = delete;
    CWritersLock& operator=(const CWritersLock&) = delete;

    bool held() const { return m_held; }
    // What the user is told when the lock could not be had; empty while held.
    QString refusal() const { return m_refusal; }

    // What a command says of the lock held by another process (`holder`), after waiting `waitedMs`:
    // who holds it, that nothing is written, and how to get on; with `looksOnly`, that other
    // processes' looks kept it past their ceiling, and to run the command again.
    static QString busyText(const QString& path, const LockFileHolder& holder, int waitedMs, bool looksOnly = false);

    // How long a writer waits for another's hold: far longer than the few REST tool runs, each
    // with its retries, that a hold spans.
    static const int WAIT_CEILING_MS = 30 * 60 * 1000;
    // A brief wait: a few of those runs.
    static constexpr int BRIEF_WAIT_MS = 20 * 1000;

private:
    bool m_held = false;
    QString m_refusal;
};

#endif
