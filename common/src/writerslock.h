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
class CWritersLock
{
public:
    // Takes the lock, waiting at most WAIT_CEILING_MS for another process to let it go (with the
    // test hooks, ORVZELT_TEST_WRITERS_LOCK_WAIT_MS replaces it; the test time scale does not
    // apply). When it cannot be had, the guard holds nothing: held() is false, an
    // ERROR line says what to do (refusal()), and the caller writes nothing.
    CWritersLock();
    ~CWritersLock();
    CWritersLock(const CWritersLock&) = delete;
    CWritersLock& operator=(const CWritersLock&) = delete;

    bool held() const { return m_held; }
    // What the user is told when the lock could not be had; empty while held.
    QString refusal() const { return m_refusal; }

    // How long a writer waits for another's hold: far longer than the few REST tool runs, each
    // with its retries, that a hold spans.
    static const int WAIT_CEILING_MS = 30 * 60 * 1000;

private:
    bool m_held = false;
    QString m_refusal;
};

#endif
