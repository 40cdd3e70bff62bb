#ifndef ORVZELT_SETCOMMANDEXECUTOR_H
#define ORVZELT_SETCOMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <optional>

#include "commandexecutor.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "stepatwork.h"

struct SetGateRow;

class CHIntent;

// SET: changes the agent's settings ("ORVZELT": polling interval, mode, staging directory and the
// internal bookkeeping) and those of the current request ("Settings": baseline URI, options,
// reboot, logs, retries). The same executor, built with `fromImport`, applies the records of a
// configuration file for the imports and the settings restore. The internal keys 14 to 18 pass
// only in the self-update's own import (acceptSelfUpdateRecords) after ISSELFUPDATE=true, and in
// the restore of an installation's full backup (openInternalKeys). Any other file never changes
// the request's state, the engine's process id or the self-update flag: such a record that differs
// from the stored value is refused (COMMAND_NOT_ALLOWED, 14, "Failed to set <KEY>: a configuration
// file never changes <what>; it stays <stored> (the file holds <value>). Leave <KEY> out of the
// file: it is one of a self-update's own records."); an equal one, and the other internal keys,
// are passed over.
//
// The parameters are CommandParameter nodes (command.h) whose values passed the SET value rules
// before (the grammar, or the configuration-file reader). Each is gated by the request state,
// applied to a working copy of its namespace and reported in one of two texts (the request's and
// the agent's); refusals are printed at once. Then, in order: the "Settings" write, "Pending"
// after a new baseline URI (from the command line, or a file's that differs from the stored one,
// but for the imports that carry the request's own records), the "ORVZELT" write, the removal of the
// previous staging directory, REGISTER (ondemand -> automatic mode), the texts, DEREGISTER's
// removal of the service (back to ondemand; its stop runs before the writes), the settings backup.
// A page of the agent's that breaks its rules by a member one of the keys writes, and by no other
// (a page every other command leaves as it is, naming this SET), is read as the controller gave it,
// and this road runs over it unchanged: the key's write mends it (pageItMends); that key refused,
// nothing of the SET is written.
// Right before each whole write the namespace is read again and only the members this SET
// changed are put into it, so a state or value that another process wrote meanwhile survives.
//
// A parameter is refused by its key's request-state gate (COMMAND_NOT_ALLOWED, 14), by SET's own
// value test (INVALID_PARAMETER_VALUE, 15: BASELINEURI=None, "Argument value provided is invalid
// 10"; a REBOOTMESSAGE that CConfigFile::carriesValue refuses, "Failed to set RebootMessage:
// ..."), by REGISTER's checks when the mode change would run it (its code, 14 or 15, after its
// messages and "Failed to set Mode: ...; Mode stays <mode>."), or by its setter (15, its "Failed
// to set ..." line, or "Failed to set <KEY>" when it has none). Each refusal is told once, at
// ERROR, as the parameter is refused. A value the agent holds already (holdsAlready) passes
// every state gate: it changes nothing. A refused parameter changes nothing; the others are
// applied, written and reported as without it. Passed over instead, silently: the internal keys
// outside a self-update (the full backup holds them in every case) and an imported BASELINEURI
// "None" (the record of no baseline).
//
// execute():
//   a namespace read or write fails                 its code, "Failed to write into ORV ZELT
//                                                   settings namespace" / "... ORV ZELT namespace";
//                                                   a failed "Settings" write leaves "ORVZELT" alone
//   the service did not stop for DEREGISTER         its code, nothing written (stopBeforeTheMode)
//   REGISTER or DEREGISTER ran and failed           its result (the mode stays written)
//   some parameter refused                          the first refusal's code, after the texts and
//                                                   the backup below; refusedKeys() names them
//   otherwise                                       0
// Unless a write or REGISTER failed: the request text and the agent text are printed (after a
// mode change the agent text goes to the console even when silent and to the health log), then,
// unless DEREGISTER's removal failed, the settings backup is written. A member missing or of another
// type in the cache throws its std::runtime_error.
class CSetCommandExecutor : public CCommandExecutor
{
public:
    // `appFilePath` is not used. Contacts nothing.
    CSetCommandExecutor(bool silent, bool nested, CKVRInterface& interface, QList<QSharedPointer<CHIntent> > params,
                        QSharedPointer<CCommandExecutor> registerExecutor,
                        QSharedPointer<CCommandExecutor> deregisterExecutor, QSharedPointer<CCommandExecutor> backup,
                        QString appFilePath, bool fromImport);
    ~CSetCommandExecutor() override;

    RetCode execute() override;
    // The keys (their words, in parameter order) that the last execute refused when it ended with
    // a refusal's code; empty otherwise.
    QStringList refusedKeys() const { return m_refusedKeys; }
    // Whether the value of key `index` is what the agent holds already (the cache, as the gates
    // read it), so that applying it would change nothing: MODE the same mode (case ignored);
    // BASELINEURI the same address, and from the command line only while the request is
    // "Pending" (elsewhere it starts a new request); FORCE and OPTIONALCOMPONENTS options that
    // leave the stored object as it is; every other key the stored member, by its type (a boolean
    // word, a whole number, or the exact text). A key whose value changes nothing passes every
    // state gate.
    bool holdsAlready(int index, const QString& value);
    // Whether every one of these records (configuration-file records, as an import hands them over)
    // holds what the agent holds already, the internal keys counted only after ISSELFUPDATE=true and
    // an imported BASELINEURI "None" not at all.
    bool changesNothing(const QList<QSharedPointer<CHIntent> >& records);
    // Replaces the parameter list (the nodes are shared, not copied).
    void setParameterList(QList<QSharedPointer<CHIntent> > parameters) override;
    // The restore of an installation's full backup: its internal keys pass as after
    // ISSELFUPDATE=true, whatever it says of a self-update, so the request and its engine come
    // back as they were backed up.
    void openInternalKeys() { m_selfUpdateRequested = true; }
    // The self-update's own import of its image's file (IMPORTCONFIGFROMBRIX, which runs only while
    // that installation is in progress): ISSELFUPDATE=true opens the internal keys, and the gates
    // that yield to a self-update, for the records after it. In any other import it opens nothing.
    void acceptSelfUpdateRecords() { m_selfUpdateImage = true; }

    // The state of one execute: the working copies, the copies they started as, the two texts
    // and what the writes have to do.
    struct Run;
    // SET's own gate, by key and value; the virtual one without arguments stays the base's.
    using CCommandExecutor::isCommandAllowed;
    // The gate of one parameter: the SetGate row its key's row names (setkeys.cpp; the gates are
    // told at their table, kSetGateRows in src/commands/deploygate.cpp), read from the cache (never
    // the working copies), with its refusal printed; an unknown key (0, above 18) is refused without
    // a word.
    bool isCommandAllowed(int index, QString value);
    // False for BASELINEURI with a value that is not a baseline URL ("None" included), and for a
    // REBOOTMESSAGE that no configuration file would give back (CConfigFile::carriesValue).
    bool isArgumentsValueValid(int index, QString value);
    // The mode-change rule (modeChangeAllows), by the cached "Mode", "IsSelfUpdate" and
    // "RequestStatus" (the state is read only when the modes differ). A refusal prints "Mode cannot
    // be set from <current> to <new> in the <state> state" as an error.
    bool isModeChangeAllowed(QString newMode);

    struct Run {
        // The working copies start as the two pages as the command read them.
        explicit Run(const RequestFacts& facts);

        CORVToolsNS agent;
        CORVToolsNS agentAtStart;
        CORVToolsSettingsNS request;
        CORVToolsSettingsNS requestAtStart;
        QString agentText;
        QString requestText;
        bool agentChanged = false;
        bool requestChanged = false;
        bool modeGiven = false;
        bool makePending = false;
        QString importedState;  // an import's REQUESTSTATUS, written after the namespace
        bool registerService = false;
        bool deregisterService = false;
        bool directoryChanged = false;
        QString previousStagingDirectory;
        QList<const SetGateRow*> gates;  // the gates of the keys set, asked again under the lock
        // Held from a new staging directory's gate until the folder left is removed, before the
        // service starts: no step starts on the agent's own folder while it is copied or goes
        // (claimForStagingDirectory).
        // The agent's own folder, held outside that claim (CStagingAtWork).
        std::optional<CStagingAtWork> folder;
        std::optional<CStepAtWork::Claim> atWork;
        // The new staging directories a "Staged" request's set was copied into: removed again when
        // the new setting is not written (removeStagedCopies).
        QStringList stagedCopies;
        // The member of a page that breaks its rules that this SET writes anew (pageItMends): out of
        // the working copy from the start. Empty: none.
        QString mended;
        bool mendingRefused = false;  // a key that writes `mended` refused: nothing is written
        RetCode refusal = OK;     // the first refused parameter's code
        QStringList refusedKeys;  // the words of the refused parameters' keys
    };

private:
    friend class CCommandExecutorTestPeer;
    friend class CSetters;  // the setters read the request as the gates do

    // One record as execute reads it: its key (none when `keyed` is false), its value, and whether
    // there is a value to set (not empty, no imported BASELINEURI "None").
    struct Record {
        bool keyed = false;
        int index = 0;
        QString value;
        bool settable = false;
    };
    // Reads `node`. In the self-update's own import ISSELFUPDATE=true opens the internal keys, for
    // itself and the records after it: `selfUpdate` becomes true.
    Record readRecord(const QSharedPointer<CHIntent>& node, bool& selfUpdate) const;
    void applyParameter(const QSharedPointer<CHIntent>& node, Run& run);
    // The page that breaks its rules by a member one of this SET's keys writes (its first fault),
    // as a look finds it: execute reads it as the controller gave it (CKVRInterface::takeFault)
    // and runs its one road over it. None for an import, whose records mend no page, and for pages
    // that keep their rules or do not answer.
    std::optional<RequestUnread> pageItMends() const;
    // Notes a refused parameter: its key's word, and `code` when it is the first.
    static void refuse(Run& run, int index, RetCode code);
    static QString invalidValueText(int index);
    // An imported BASELINEURI "None": passed over, not refused.
    bool isNoBaselineRecord(int index, const QString& value) const;
    // For an internal key outside the self-update's own records: the refusal of a record that would
    // change the request's state, the engine's process id or the self-update flag; empty when it
    // holds what the agent holds already, or is another internal key (passed over).
    QString internalRecordRefusal(int index, const QString& value);
    // For a MODE that makes this SET run REGISTER: what REGISTER would refuse, with the staging
    // directory of the working copy (CRegisterCommandExecutor::refusal); for one that makes it run
    // DEREGISTER, what that would refuse (CDeregisterCommandExecutor::refusal); OK otherwise.
    RetCode registrationRefusal(int index, const QString& mode, const Run& run);
    // Whether `mode` is the agent's automatic mode already while its service does not run: SET of
    // it from the command line then registers the service as a change into it would (an import
    // changes nothing then).
    bool registersAgain(const QString& mode);
    RetCode deregistrationRefusal(const QString& mode);
    // For a MODE that makes this SET run DEREGISTER, before anything is written: the service stopped
    // (CDeregisterCommandExecutor::stopForRemoval, told with "SET MODE=<mode>"); refused, failed or
    // still at work, its code and "Failed to set Mode: the service did not stop, so nothing of this
    // SET is written; Mode stays <mode>." (ERROR), nothing written. OK otherwise.
    RetCode stopBeforeTheMode(const Run& run);
    // For a STAGINGDIRECTORY that changes the working copy's folder, before its setter moves or
    // SET later removes anything: the claim of the step at work, held in `run` until the folder left is removed
    // ("SET STAGINGDIRECTORY"; another process's step: 14, CStepAtWork::besideText told), and the
    // gate again on the request read afresh under it (a step begun and left since the first
    // gate: 14; an unread page: its code). OK otherwise, and for any other key.
    RetCode claimForStagingDirectory(int index, const QString& value, Run& run);
    // The writes, the removal of the previous staging directory and REGISTER after a mode change:
    // the first failure's code, or OK. Writes that fail remove the staged set's copies first.
    RetCode writeAndRegister(Run& run);
    // Both pages' changed members, each over one hold's fresh read: OK, or the first write's code
    // that did not happen, told.
    RetCode writeInHold(Run& run);
    // Inside the writes' hold, before anything is written: for a SET that writes only the agent's
    // page, 14 when the request as the hold reads it has become "Staging" or "Installing" since the
    // gates read it (the read's code when it could not be read, told); else OK. A SET that writes
    // the request makes that check on writeRequest's own read. A changed staging directory holds
    // the claim of the step at work already (claimForStagingDirectory).
    RetCode requestMovedMeanwhile(CPagesHold& hold, const Run& run);
    // Whether the request, `now` as the hold read it, has become "Staging" or "Installing" since
    // the gates read it ("The request became <state> while SET ran: ..." told at ERROR).
    bool stepBegunSinceTheGates(const Run& run, const QString& now);
    // The request's changed members over the hold's fresh read of "Settings", in one patch: with
    // a new state (a new request's "Pending", an import's REQUESTSTATUS) or a new baseline (a new
    // request, "Pending") through the request's one writer, only over a request its row starts
    // from; else only while no step began since the gates. OK, or what was not written told and
    // its code (never 0).
    RetCode writeRequest(CPagesHold& hold, Run& run);
    // The agent page's changed members over the hold's fresh read, in one patch: OK, or what was
    // not written told and its code.
    RetCode writeAgent(CPagesHold& hold, Run& run);
    // REGISTER or DEREGISTER after a mode change: its result; OK when none is due.
    RetCode handOver(const Run& run);
    void report(const Run& run);
    // The request as the typed read gives it (requestread.h). execute reads the state first and
    // ends there, nothing applied, when it cannot; a page that cannot be read later throws
    // std::runtime_error rather than reading as a state.
    QString requestStatus();
    RequestFacts requestFacts();

    QList<QSharedPointer<CHIntent> > m_parameterList;
    QSharedPointer<CCommandExecutor> m_registerExecutor;
    QSharedPointer<CCommandExecutor> m_deregisterExecutor;
    QSharedPointer<CCommandExecutor> m_backupExportExecutor;
    bool m_fromImport;
    bool m_selfUpdateImage = false;
    bool m_selfUpdateRequested = false;
    QStringList m_refusedKeys;
};

#endif
