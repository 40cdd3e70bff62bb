#ifndef ORVZELT_SETTERS_H
#define ORVZELT_SETTERS_H

#include <QList>
#include <QString>

#include "retcode.h"
#include "setcommandexecutor.h"
#include "setvaluerules.h"

class CHIntent;

// What a setter answers for one value, as a value: taken into the working copy, with the lines SET
// reports after its writes; held (the page holds it already), told at once, and written again only
// when `written`; or refused, told at once as an error with its code, the working copy as it was.
struct SetOutcome {
    enum class Kind { Taken, Held, Refused };
    Kind kind;
    QString text;
    RetCode code = OK;
    bool written = false;

    static SetOutcome taken(const QString& report) { return {Kind::Taken, report}; }
    static SetOutcome held(const QString& told, bool written) { return {Kind::Held, told, OK, written}; }
    // An empty text is told as "Failed to set <KEY>".
    static SetOutcome refused(const QString& told = QString(), RetCode code = INVALID_PARAMETER_VALUE)
    {
        return {Kind::Refused, told, code};
    }
};

// Whether a change of "Mode" from `current` to `newMode` puts the service in place (REGISTER), or
// takes it away (DEREGISTER). A "Mode" that names no mode (a page SET mends) is no automatic one,
// and from it the service an earlier mode registered goes too.
bool modeChangeRegisters(const QString& current, const QString& newMode);
bool modeChangeDeregisters(const QString& current, const QString& newMode);

// SET's setters: each applies one value to a working copy of its key's page and answers its
// outcome. Current values come from the cache as SET's gates read it, never from the working
// copies; nothing is written to the controller. The SET key table (setkeys.h) names each key's.
class CSetters
{
public:
    explicit CSetters(CSetCommandExecutor& set) : m_set(set) {}

    SetOutcome setPollingInterval(int minutes, CHIntent& ns);
    // The mode given again is held ("Mode already set to <mode>"), unless its service is to be
    // registered again (CSetCommandExecutor::registersAgain): then taken, the page unchanged. A
    // change sets one of the two flags when it registers or takes away the service. Its lines end
    // without a line break: a line of the next parameter follows on.
    SetOutcome setMode(QString newMode, CHIntent& ns, bool& registerService, bool& deregisterService);
    // From the working copy's current folder (an earlier parameter may have changed it); a broken
    // member names no folder and no staged set of the agent's to move (the run's `mended`).
    SetOutcome applyStagingDirectory(const QString& target, CSetCommandExecutor::Run& run);
    // Refused, with its line: a target beginning with a backslash; one holding a control character
    // ("Target directory <shown> holds a control character (U+....): name a folder whose path
    // holds no control character", pathValueFault); an absolute one not written as
    // CStagingFolder::FORM_RULE says; one that is no absolute path or that CStagingFolder refuses;
    // one inside the current directory or holding it; one whose creation (one level) fails. What
    // the target holds besides refuses nothing. The current directory named again is held and
    // written again, or refused with CStagingFolder::advice. In "Staged" the agent's own folder of
    // the current directory, and nothing else of it, is copied into the target first
    // (CStagingFolder::copyOwnInto; "Copy operation Failed" when it cannot, nothing set); SET then
    // removes the one in the current directory once the new setting is written, or the copy when it
    // is not. `ownSetToMove` false: `current` holds no staged set of the agent's own, and nothing is
    // copied whatever the request's state.
    SetOutcome setStagingDirectory(QString current, QString target, CHIntent& ns, bool& directoryChanged,
                                   bool ownSetToMove = true);
    SetOutcome setInstallationOptions(QString options, CHIntent& ns);
    SetOutcome setIgnoreWarnings(QString value, CHIntent& ns);
    SetOutcome setSaveLogs(QString value, CHIntent& ns);
    SetOutcome setTpmByPassFlag(QString value, CHIntent& ns);
    SetOutcome setOptionalComponents(QString components, CHIntent& ns);
    // One of action, message (non-empty) and delay (0 or more) is given.
    SetOutcome setRebootOptions(QString action, QString message, int delay, CHIntent& ns);
    // `makePending`: the state is to become "Pending" (not from an import, not already pending).
    SetOutcome setUriBaseline(QString uri, CHIntent& ns, bool& makePending);
    SetOutcome setStageRetryCount(int count, CHIntent& ns);
    // The internal setters: no text; the namespace's validity rules judge the values at the write.
    SetOutcome setOperationRequestor(QString value, CHIntent& ns);
    SetOutcome setIsSelfUpdate(QString value, CHIntent& ns);
    SetOutcome setORVMAVOPID(QString value, CHIntent& ns);
    // Keeps a state that names one of the request's states for the request's one writer (SET's
    // writeRequest); another is refused ("Failed to set RequestStatus: <value> names none of the
    // request's states").
    SetOutcome setRequestStatus(QString value, CSetCommandExecutor::Run& run);
    SetOutcome setBaselineVersion(QString value, CHIntent& ns);

    // The options of `words` that `list` names set true in the object `object` of `ns`, on a copy
    // stored whole: false, `ns` as it was, when a store fails.
    static bool setOptions(const QString& list, const QString& object, const QList<OptionWord>& words, CHIntent& ns);

    // After a changed staging directory is written, the agent's own folder in the previous one
    // removed whole (CStagingFolder::removeOwn), the folder itself left, told: "Previous staging
    // directory <path> left in place, without ORV ZELT's own folder" (INFO; "... left in place" when
    // there was none); "... left in place: <why>, so ORV ZELT removes nothing from it" (WARN) for a
    // folder that can be no staging directory or that the check refuses; "Failed to remove ORV
    // ZELT's folder from the previous staging directory <path>" (ERROR) when a removal failed.
    void removePreviousStagingDirectory(const CSetCommandExecutor::Run& run);
    // When it is not written, the agent's own folders of `run.stagedCopies` removed whole: a copy
    // that cannot be is named at WARN and left to the next command's settle (CStagingFolder::settle).
    static void removeStagedCopies(const CSetCommandExecutor::Run& run);

private:
    // setStagingDirectory's checks of the target before anything is made: refused with its line.
    static std::optional<SetOutcome> stagingTargetRefusal(const QString& current, const QString& target);
    static SetOutcome setBooleanMember(const QString& member, const QString& value, CHIntent& ns);
    static SetOutcome setRangedInteger(const QString& member, int value, int lowest, int highest, CHIntent& ns);

    CSetCommandExecutor& m_set;
};

// The SET key table's setter column (setkeys.h): applies a value to the run's working copy of its
// key's page.
using Setter = SetOutcome (*)(CSetters& setters, const QString& value, CSetCommandExecutor::Run& run);

#endif
