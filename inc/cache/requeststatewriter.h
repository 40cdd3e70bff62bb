#ifndef ORVZELT_REQUESTSTATEWRITER_H
#define ORVZELT_REQUESTSTATEWRITER_H

#include <QList>
#include <QString>
#include <QVariant>

#include "lifecycle.h"
#include "retcode.h"

class CKVRInterface;

// The one writer of the request's state: every write of "RequestStatus" of "Settings" (a step's
// beginning, success and failed twin, SET's "Pending", an import's REQUESTSTATUS, the appliance's
// take-over and the failed request after it) goes through writeRequestState, as its writer's row
// of the life cycle (lifecycle.h) allows.
//
// A request is a fact on the controller, not in this process: while a step waits (an engine, the
// operator's answer, copies, the image, a reboot) another process may take a new request over or
// settle this one. So the state is read from the controller, not the cache, when a wait came since
// "Settings" was last read there (CKVRInterface::noteWait; a read made after the wait is used as
// it is), and written only while the request is still where its writer began
// (statesWrittenOver). Otherwise nothing is written: what the writer did beside the state stays as
// it is (results stay recorded in their namespaces and files), and its caller says what was found.

// A member of "ORVZELT" that belongs to a state: written with it, after it, or not at all.
struct StateCompanion {
    QString member;
    QVariant value;  // a bool, an int or a string, as the member is stored
};

struct RequestStateWrite {
    Step writer;
    // The text written: one of the states the writer's row writes (statesWrittenBy), as
    // deployStatusText spells it, or in the appliance's own spelling for a take-over.
    QString state;
    // Written first when not empty; empty leaves "MessageID" as it is.
    QString messageId;
    // The writer's step has written its row's first state: the request must still be in it.
    bool begun = false;
    // Resets that belong to this state ("IsSelfUpdate" false, "LastBootUptime" "None"): written
    // after the state in the same check and lock, only when the state is written.
    QList<StateCompanion> companions = {};
    // Records the state is read by ("LastBootUptime" of an installation that waits for its
    // reboot): written after the check and before "MessageID" and the state, in the same lock,
    // only when the request is still where its writer began.
    QList<StateCompanion> recordsFirst = {};
};

struct RequestStateOutcome {
    enum Kind {
        Written,  // "MessageID" (when given) and the state are on the controller (or already were)
        Changed,  // the request is no longer where its writer began: nothing written
        Unread,   // the request could not be read afresh, or the writers' lock not had: nothing written
        Refused,  // a write was refused: "MessageID" may be new while the state is old
    };
    Kind kind;
    // OK written; GENERAL_FAILURE changed; the failed read's or refused write's code.
    RetCode code;
    // "RequestStatus" as the check found it; empty when it could not be read.
    QString found;
};

// Writes `write` as described above, under the writers' lock (CWritersLock) from the check's read
// to the last write: the read is made inside the lock unless this process read "Settings" under
// the hold it is in, and only the members written are sent (single-member patches). A write that
// moves the request out of "Installing" also writes "ORVMAVOPID" 0 after the state (every road out
// of an installation ends its engine's hand-over); then `write.companions` (`write.recordsFirst`
// before "MessageID"). When the lock cannot
// be had: Unread with GENERAL_FAILURE, its refusal logged. A state its writer's row does not write
// throws
// std::logic_error; the cache's exceptions (a "RequestStatus" missing or of another type) pass.
RequestStateOutcome writeRequestState(CKVRInterface& cache, const RequestStateWrite& write);

// The check of writeRequestState alone, for a writer that must know before it writes anything
// else (SET, whose new baseline must not land under another request): Written when the request,
// read afresh after a wait (and, while this process holds the writers' lock, read under that
// hold), is still where `writer` began; Changed or Unread otherwise.
RequestStateOutcome checkRequestState(CKVRInterface& cache, Step writer, bool begun);

// What a writer says when it found the request changed: "RequestStatus" as found, where the
// writer began, and that `state` (or `notWritten`, when given: "the new baseline") was not written
// while what was done is kept.
QString changedRequestText(const RequestStateWrite& write, const RequestStateOutcome& outcome,
                           const QString& notWritten = QString());

#endif
