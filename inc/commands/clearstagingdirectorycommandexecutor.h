#ifndef ORVZELT_CLEARSTAGINGDIRECTORYCOMMANDEXECUTOR_H
#define ORVZELT_CLEARSTAGINGDIRECTORYCOMMANDEXECUTOR_H

#include "commandexecutor.h"
#include "kvrinterface.h"

class CStagingFolder;

// CLEARSTAGING: empties the agent's own folder in the staging directory that "StagingDirectory"
// of "ORVZELT" names (CStagingFolder) and keeps both folders. Changes no setting and no request
// state.
//
// Every read goes through a copy of the settings cache taken when the executor is built (held by
// value: the cached namespaces deeply copied, the adapter shared). What the process's cache loads
// or writes afterwards never reaches the copy; a namespace the copy lacks it loads itself at its
// first read. So the instance that STAGE owns keeps seeing the request state from before STAGE
// wrote "Staging", and its later runs (after a failed verification) pass the gate.
//
// Gate, on "RequestStatus" of "Settings" (case ignored): "Staging" and "Installing" refuse;
// "Staged" refuses unless `internalUse` (STAGE's own instance); every other state allows. A
// request that cannot be read refuses (unreadText told, its code kept). The command (not STAGE's instance, whose
// STAGE asked already) then refuses while an update engine runs (engineAllows, deploygate.h): an
// installation's engine installs from the folder whatever the request's state reads by now.
//
// execute asks the gate first, so that a refused command never waits; then it holds the agent's own
// folder (CStagingAtWork "CLEARSTAGING") for its whole run, so that no other work starts in it while
// it is emptied: another process's hold past the wait refuses (CStagingAtWork::refusalText, ERROR;
// GENERAL_FAILURE (1)); under it the gate reads the request again from the controller, so that one
// staged since the command began keeps its staged set. It takes no step's claim.
// execute:
//   gate refuses           "Current deploy status is <status as read>. Staging directory cannot
//                          be cleared in this state." (INFO)                                    GENERAL_FAILURE (1)
//   an engine runs         "An instance of ORV MAVO is already running. Staging directory cannot
//                          be cleared" (INFO)                                                    GENERAL_FAILURE (1)
//   then INFO log "Clearing staging directory <path>", and:
//   a folder CStagingFolder refuses (empty, relative, "/", system folders, the agent's own tree
//   but for the default folder, outside the test root in a test build; a path with "." or ".."
//   parts, repeated or trailing "/"; a link on the way, a folder on the way that others may
//   change, a folder not the agent's user's or that others may write), logged at ERROR with the
//   reason:                "Failed to clear staging directory" (ERROR), nothing removed; after
//                          CStagingFolder::advice (ERROR) for a path written another way        GENERAL_FAILURE (1)
//   no folder at the path  "Clear staging: Staging directory <path> does not exist" (ERROR),
//                          nothing made                                                         OK (0)
//   the agent's own folder in it emptied whole (none: nothing to empty); nothing else in the
//   folder touched         "Cleared Staging directory" (INFO), after CStagingFolder::earlierText
//                          (WARN) when files an earlier version staged at the folder's top
//                          stay                                                                 OK (0)
//   a removal failed       "Failed to clear staging directory" (ERROR); what went stays gone      GENERAL_FAILURE (1)
// A "RequestStatus" or "StagingDirectory" that is absent or not text throws out of execute.
class CClearStagingDirectoryCommandExecutor : public CCommandExecutor
{
public:
    CClearStagingDirectoryCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool internalUse);
    ~CClearStagingDirectoryCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;
    // STAGE's use: the gate as execute's, then the folder STAGE checked (never the setting read
    // again), with execute's outcomes after the gate.
    RetCode clear(const CStagingFolder& staging);

private:
    friend class CCommandExecutorTestPeer;

    RetCode clearStagingDirectory(const CStagingFolder& staging);

    CKVRInterface m_settings;  // the copy every read goes through; never refreshed
    bool m_internalUse;
    // "StagingDirectory" as the gate's look read it (execute).
    QString m_stagingDirectory;
    // How fresh the gate's look is: the copy's, or, for the command holding the folder, the
    // controller's.
    RequestReadFrom m_readFrom = RequestReadFrom::Cache;
};

#endif
