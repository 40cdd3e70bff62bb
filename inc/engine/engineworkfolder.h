#ifndef ORVZELT_ENGINEWORKFOLDER_H
#define ORVZELT_ENGINEWORKFOLDER_H

#include <QString>

#include <optional>

#include "safefiles.h"

// The update engine's work folder "/tmp/ORVMAVO": the engine, which runs as root, keeps its
// database journals, its logs and, offline, its reports there, and the agent reads and sweeps
// them. The name is fixed below "/tmp", where any user may make it first: another user's folder
// would decide where root's engine writes and what the agent reads. So no engine runs before this
// check has passed in the command: the folder is made when missing (mode 0755), or taken only when
// it is a folder of root's (the agent's user's) that nobody else may write, reached from "/"
// without a link, every folder on its way root's or sticky (CSafeFolder::privateFolder). Anything
// else at the name (another user's folder, a link, a folder others may write) is moved aside in
// its sticky folder, under a name that says whose it was, kept (never removed) and named at WARN,
// and the agent makes its own exclusively in its place; a few tries. Only the check makes a
// CEngineWorkFolder. It holds the very folder it checked open, and every read below it goes
// through that open folder: what is missing there is missing, never looked up by its name again,
// where another user could have put it after the check.
class CEngineWorkFolder
{
public:
    // The folder, made or checked, what stood in its way moved aside first ("The engine's work
    // folder <path> (owner: <owner>) was not root's alone (<reason>): it is kept as
    // <path>.user-<uid>[-<name>].<8 letters or digits>, and ORV ZELT makes its own", WARN); no
    // value when it is refused (its way is not root's or sticky, or nothing could be moved aside
    // or made after a few tries), and then `refusal` says why,
    // naming the folder, its owner and what to do: "ORV MAVO is not run: its work folder <path>
    // (owner: <owner>) is refused: <reason>. Remove <path>, then run the command again; the agent
    // makes it anew as a folder of root's that nobody else may write." When another user owns it,
    // "While user <uid> (<name>) keeps <path>, the agent cannot run ORV MAVO: stop what that user
    // runs there, remove <path>, ..." in place of "Remove <path>, ..."; when its way is at fault,
    // "Make every folder on its way root's and writable by nobody else unless it is sticky (as
    // "/tmp"), then run the command again."
    static std::optional<CEngineWorkFolder> take(QString& refusal);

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
