#ifndef ORVZELT_ENGINEWORKFOLDER_H
#define ORVZELT_ENGINEWORKFOLDER_H

#include <QString>

#include <functional>
#include <optional>

#include "safefiles.h"

// The update engine's work folder "/tmp/ORVMAVO": the engine, which runs as root, keeps its
// database journals, its logs and, offline, its reports there, and the agent reads and sweeps
// them. The name is fixed below "/tmp", where any user may make it first: another user's folder
// would decide where root's engine writes and what the agent reads. So no engine runs before this
// check has passed in the command: the folder is made when missing (mode 0755), or taken only when
// it is a folder of root's (the agent's user's) that nobody else may write, reached from "/"
// without a link, every folder on its way root's or sticky (CSafeFolder::privateFolder). Anything
// else at the name (another user's folder, a link, a folder others may write) is replaced in one
// step, so that the name is never vacant for another user to take: the agent makes its own folder
// exclusively under a fresh name beside it ("ORVMAVO.new.<8 letters or digits>") and exchanges it
// with what stands there (or, when nothing does, renames it there, refusing to replace); what stood
// there is kept (never removed) under a name that says whose it was and named at WARN. What then
// stands at the name is taken only when it is the very folder made; a few tries. Only the check
// makes a CEngineWorkFolder. It holds the very folder it checked open, and every read below it goes
// through that open folder: what is missing there is missing, never looked up by its name again,
// where another user could have put it after the check.
class CEngineWorkFolder
{
public:
    // The folder, checked, or made and put in place, what stood there kept aside ("The engine's
    // work folder <path> (owner: <owner>) was not root's alone (<reason>): it is kept as
    // <path>.user-<uid>[-<name>].<8 letters or digits>, and ORV ZELT makes its own", WARN); no
    // value when it is refused (its way is not root's or sticky, or the agent's own could not be
    // made or put in place after a few tries), and then `refusal` says why,
    // naming the folder, its owner and what to do: "ORV MAVO is not run: its work folder <path>
    // (owner: <owner>) is refused: <reason>. Remove <path>, then run the command again; the agent
    // makes it anew as a folder of root's that nobody else may write." When another user owns it,
    // "While user <uid> (<name>) keeps <path>, the agent cannot run ORV MAVO: stop what that user
    // runs there, remove <path>, ..." in place of "Remove <path>, ..."; when its way is at fault,
    // "Make every folder on its way root's and writable by nobody else unless it is sticky (as
    // "/tmp"), then run the command again."
    static std::optional<CEngineWorkFolder> take(QString& refusal);

#ifdef ORVZELT_TEST_HOOKS
    // Test builds only: `hook` runs right before and right after each step that puts the agent's
    // own folder in place (another process acting at those moments); empty: none.
    static void setAroundPlacingForTests(std::function<void()> hook);
#endif

    CEngineWorkFolder(CEngineWorkFolder&& other) noexcept = default;
    CEngineWorkFolder& operator=(CEngineWorkFolder&& other) noexcept = default;
    CEngineWorkFolder(const CEngineWorkFolder&) = delete;
    CEngineWorkFolder& operator=(const CEngineWorkFolder&) = delete;

    // The open folder that passed.
    const CSafeFolder& folder() const { return m_folder; }
    QString path() const { return m_folder.path(); }
    // The engine's own report folder "localhost", opened below the open work folder on the same
    // terms (CSafeFolder::privateSubFolder): MISSING means the engine left no report there.
    CSafeFolder reportFolder(CSafeFolder::Walk& walk) const;

    // Where the folder is: "/tmp/ORVMAVO" (through the test root).
    static QString place();

private:
    explicit CEngineWorkFolder(CSafeFolder folder);

    CSafeFolder m_folder;
};

#endif
