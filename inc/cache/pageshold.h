#ifndef ORVZELT_PAGESHOLD_H
#define ORVZELT_PAGESHOLD_H

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <type_traits>
#include <utility>

#include "requestread.h"
#include "retcode.h"
#include "writerslock.h"

class CHIntent;
class CKVRInterface;
class CORVToolsSystemInventoryNS;
class CTaskSettingsNS;

// A hold of the writers' lock over the pages the agent writes, as a value: every write of
// "ORVZELT" and "Settings", of "SystemInventory" and of the two task lists, and every read a write
// is decided on, is made through a hold and answers CWriteAnswer, and a function that
// needs one says so by taking it (as a database transaction is passed to every read and write
// inside it). A process has at most one hold at a time: taking a second one while the first lives
// is a fault of the code (std::logic_error), so no function takes a hold of its own beneath a
// caller's. Never held across a wait (an engine, an operator's answer, copies, an image, a
// reboot's hand-over): a step's later writes take a new hold and compare its fresh read with the
// facts the step decided on (DecidedRequest, requestread.h).
//
// Reads inside a hold: each page is read from the controller at its first read in the hold; later
// reads in the same hold take that copy with this hold's own writes in it (no other agent process
// writes while the hold lives). A hold whose lock was not had answers every read unread
// (RequestUnread::Why::LockNotHad) and every write not written (NotWritten::Kind::LockNotHad), each
// with the lock's refusal.

// One member of a page as a write sends it: a bool, an int or a string as the member is stored,
// or an object (`node`).
struct PageMember {
    QString member;
    QVariant value;
    QSharedPointer<CHIntent> node = {};
};

// What was not written, and why: one kind each, made by its maker and told in one wording (text()).
struct NotWritten {
    enum class Kind {
        OtherRequest,  // the fresh read shows another request than the one the write was decided on
        Refused,       // the controller refused the write (its code)
        Unread,        // the fresh read could not be made, or the page breaks its rules
        LockNotHad,    // the writers' lock could not be had
        ApplianceChanged,  // the appliance's page holds another request than the one the agent works on
    };
    Kind kind;
    RetCode code;          // never OK and never Success: a write that did not happen is no success
    QString what;          // what was not written: "the request's state \"Staged\"", "the new baseline"
    QString difference;    // OtherRequest: how the request differs ("\"RequestStatus\" reads ...")
    RequestUnread read;    // Unread: the read that could not be made
    QString refusal;       // LockNotHad: the lock's refusal
    // "RequestStatus" as the page stands after the write that did not happen: the read made after
    // it, or, for a clear refusal (which changes nothing), the read before it; empty when unread.
    QString found;
    // What is left undone in place of the write, for a check that writes nothing itself ("no ORV
    // MAVO is started"); empty: `what` is not written.
    QString instead = {};
    // Refused after an answer that was lost or unclear, when the page (`page`) could not be read
    // again either: that read's code, and whether the controller took the write is not known. OK
    // otherwise.
    RetCode notReadAgain = OK;
    QString page = {};

    // The controller refused the write of `what` with `code` (OK and Success read as a failure).
    static NotWritten refused(const QString& what, RetCode code = GENERAL_FAILURE);
    // The read the write of `what` was decided on could not be made (`read`): a writers' lock not
    // had is told as such (lockNotHad), any other as the page unread.
    static NotWritten unread(const QString& what, const RequestUnread& read);
    // The fresh read shows another request: how it differs, and "RequestStatus" as found there.
    static NotWritten otherRequest(const QString& what, const QString& difference, const QString& found);
    static NotWritten lockNotHad(const QString& what, const QString& refusal);
    // The appliance's page holds another request than the one the agent works on (`difference`).
    static NotWritten applianceChanged(const QString& what, const QString& difference);

    // `instead`, or "<what> is not written".
    QString notDone() const;

    // The one wording of each kind: what was not written and why, then `wayOut` (what to do, a
    // sentence), or, when it is empty, the kind's own: check the request with STATUS
    // (OtherRequest); run the command again once the controller takes writes (Refused) or answers
    // (Unread); the lock's refusal says its own (LockNotHad).
    QString text(const QString& wayOut = QString()) const;
};

// What a write sent, for the read that settles an answer lost: its body as JSON text, and whether it
// replaced the page (a put) or was merged into it (a patch).
struct SentWrite {
    QString body;
    bool replaces = false;
};

// Whether `page`, read again after a write, holds what the write sent (`sent`, the JSON of its
// body): a put the whole body; a patch each member sent with its value, objects member by member,
// a list item by item in a list of the same length, where a null (a list item, or a member inside
// one, that the write leaves as it is) holds whatever stands there.
bool pageHoldsWrite(const QString& page, const SentWrite& sent);

// The answer of a write: written, or what was not written. Every caller handles both (visit), as
// it does the two answers of a read.
class [[nodiscard]] CWriteAnswer
{
public:
    static CWriteAnswer written() { return CWriteAnswer(std::nullopt); }
    static CWriteAnswer notWritten(const NotWritten& notWritten) { return CWriteAnswer(notWritten); }

    // Calls onWritten() or onNotWritten(const NotWritten&); both answer the same type.
    template <class OnWritten, class OnNotWritten>
    auto visit(OnWritten&& onWritten, OnNotWritten&& onNotWritten) const
    {
        static_assert(std::is_same<decltype(onWritten()),
                                   decltype(onNotWritten(std::declval<const NotWritten&>()))>::value,
                      "both branches of a write answer the same type");
        return m_notWritten ? std::forward<OnNotWritten>(onNotWritten)(*m_notWritten)
                            : std::forward<OnWritten>(onWritten)();
    }

private:
    explicit CWriteAnswer(std::optional<NotWritten> notWritten) : m_notWritten(std::move(notWritten)) {}

    std::optional<NotWritten> m_notWritten;  // none: written
};

class CPagesHold
{
public:
    // Takes the writers' lock, waiting as `wait` and the run allow, at most its ceiling
    // (CWritersLock): no command waits hours on another. A process that holds one already is a
    // fault of the code (std::logic_error).
    explicit CPagesHold(CKVRInterface& cache, CWritersLock::Wait wait = CWritersLock::Wait::UpToCeiling);
    ~CPagesHold();
    CPagesHold(const CPagesHold&) = delete;
    CPagesHold& operator=(const CPagesHold&) = delete;

    bool held() const { return m_lock.held(); }
    // What the user is told when the lock could not be had; empty while held.
    QString refusal() const { return m_lock.refusal(); }
    CKVRInterface& cache() const { return m_cache; }

    // "Settings" as this hold reads it (readRequestState's facts).
    CRequestStateRead readState();
    // Both pages as this hold reads them (readRequest's facts).
    CRequestRead readRequest();

    // The management appliance's page "OrvServerSettings" as this hold reads it: from the
    // controller at its first read in this hold, as read after that. Unread (its code) when the
    // page did not answer or the lock was not had.
    CApplianceRead readAppliance();
    // The same page read from the controller again, whatever this hold read before: the appliance
    // writes it without the writers' lock.
    CApplianceRead rereadAppliance();
    // The mirror of the agent's request in the appliance's page: its "InstallState" with `state`,
    // `messageId` and the present time, patched over this hold's read of the page.
    CWriteAnswer writeApplianceState(const QString& state, const QString& messageId, const QString& what);

    // One patch of `members` of one of the agent's pages (ORVTOOLS_NS or ORVTOOLS_SETTINGS_NS),
    // written over this hold's read of the page (read first when it was not read in this hold):
    // the controller keeps every member not sent, whoever wrote it; a member that already holds its
    // value is left out, and nothing to send is written. `what` names it for the user ("the
    // baseline's version"). Refused: the write's code; the page is then read again at its next
    // read in this hold. Over a page read with a fault SET took (CKVRInterface::takeFault), sent
    // only when the page keeps its rules with it (else Refused, 1): the faulty member never stays
    // unsent beside a write that passed.
    CWriteAnswer write(const QString& page, const QList<PageMember>& members, const QString& what);
    // The same for a page changed by hand from this hold's read of it (SET's working copies):
    // `members` of `changed` in one patch. One that fails the page's rules is not sent (Refused, 1).
    CWriteAnswer writePage(const CORVToolsNS& changed, const QStringList& members, const QString& what);
    CWriteAnswer writePage(const CORVToolsSettingsNS& changed, const QStringList& members, const QString& what);

    // ---- the other pages the agent writes --------------------------------------------------
    // "SystemInventory" replaced by `inventory` (put), an empty one included. Like every whole
    // write, one that would send what this process last read there or wrote is not sent.
    CWriteAnswer writeInventory(const CORVToolsSystemInventoryNS& inventory, const QString& what);
    // The agent's task list ("tasksettings") replaced by `tasks` (put); one that breaks the page's
    // rules is not sent (Refused, 1).
    CWriteAnswer writeTaskSettings(const CTaskSettingsNS& tasks, const QString& what);
    // "TaskSettings" of a task list, ORVTOOLS_TASKSETTINGS_NS (that member patched) or
    // OS_HXTASKSETTINGS_NS (the appliance's whole page patched with it), as `list` holds it: a
    // null item leaves the controller's item as it is. The page is loaded first when this process
    // has not read it (unread: Unread).
    CWriteAnswer writeTaskList(const QString& page, const QList<QSharedPointer<CHIntent> >& list, const QString& what);

private:
    // Reads `page` from the controller at its first read in this hold.
    RetCode readPage(const QString& page);
    // The answer of a write of `page` that sent `sent` and answered `written`; one lost or unclear
    // is settled by reading the page again (see above). Every write of a page ends here.
    CWriteAnswer answerOf(RetCode written, const QString& page, const SentWrite& sent, const QString& what);
    // writePage of either page: `valid` whether `changed` passes the page's rules.
    CWriteAnswer writeChanged(const QString& page, const CHIntent& changed, bool valid, const QStringList& members,
                              const QString& what);

    CWritersLock m_lock;
    CKVRInterface& m_cache;
    bool m_settingsRead = false;
    bool m_agentRead = false;
    bool m_applianceRead = false;
};

#endif
