#ifndef ORVZELT_STAGINGFOLDER_H
#define ORVZELT_STAGINGFOLDER_H

#include <QString>
#include <QStringList>

#include "safefiles.h"

// The staging directory that the agent's "StagingDirectory" setting names. The setting comes from
// the controller, an import or a baseline image, and the agent runs as root: it stages into,
// empties, removes and runs from that folder only while the folder is its own. Each use checks
// the folder as it is at that moment:
// - the path holds no control character (pathValueFault), since the folder is opened part by part
//   as C strings and a NUL would cut it where the checks below never looked;
// - the path is absolute, no system folder the folder guard protects (CGlobal::isClearableFolder)
//   and outside the agent's own tree (the work directory, the executable's folder and the install
//   prefix above a "bin" folder), the default "stagingdirectory" of the work directory excepted;
// - the path is written in its one form (isCanonicalPath): what is checked is what is used, and
//   the kernel resolves no ".." after a link the check never saw;
// - walked from "/" without following a link, every folder on the way belongs to root or the
//   agent's user and is writable by nobody else unless it is sticky, and the folder itself
//   belongs to the agent's user and is writable by nobody else (CSafeFolder::privateFolder).
// A refusal is logged at ERROR with its reason. A command reads the setting once, checks it in
// one object and takes every path into the folder from that object (path()), never from the
// setting read again; it copies into the folder, has it verified and clears it through the folder
// that object holds open (folder()), never looking its name up again. What passed verification
// is the verification's value (CVerifiedStaging), not a property of this object.
//
// The agent marks a folder it made, or found empty and took on, with a file of its own
// (MARKER_NAME, hidden, at the top). It empties only a folder that carries the mark (or the default
// folder, which is always the agent's); a folder that holds anything visible without the mark is
// left as it is (logged at ERROR). It removes a folder only when it made it (or it is the default
// folder): each folder it makes is recorded at once in MADE_RECORD of its work folder (root's
// alone, replaced whole), by its path and its device and inode; a folder it took on (it stood
// there, empty or marked) is only emptied of what the agent put there (CStagingLayout), the mark
// included, and left standing with what others put there.
class CStagingFolder
{
public:
    enum Outcome { DONE, EMPTIED, NOT_THE_AGENTS, FAILED };

    // Checks the folder at `path`; a missing folder (and, with MAKE_FOLDER_AND_PARENTS, missing
    // folders on its way) is made as `make` says, mode 0755, marked and recorded as made.
    explicit CStagingFolder(const QString& path, CSafeFolder::MakeMissing make = CSafeFolder::MAKE_NOTHING);

    // How the check of the folder went: OPENED (the folder is the agent's to use), MISSING,
    // REFUSED, NOT_MADE.
    CSafeFolder::Walk::Outcome status() const { return m_status; }
    bool isReady() const { return m_status == CSafeFolder::Walk::OPENED; }
    QString path() const { return m_path; }
    // The open folder (open only when ready).
    const CSafeFolder& folder() const { return m_folder; }

    bool isDefault() const;
    bool isMarked() const;
    // Whether the folder holds no visible entry.
    bool isEmpty() const;
    // Whether the agent made this very folder (its record names the path with the open folder's
    // device and inode).
    bool isMadeByTheAgent() const;
    // Whether the folder holds visible entries without the mark and is not the default folder:
    // the agent never empties it.
    bool holdsUnmarkedFiles() const;
    // What the user can do about a folder the agent will not use, naming it: one whose path holds
    // a control character (shown escaped), one whose path is not written as isCanonicalPath asks,
    // or one that holdsUnmarkedFiles ("empty it or name another folder"). Empty for any other
    // folder.
    QString advice() const;
    // Marks the folder as the agent's; false when the mark cannot be made.
    bool mark() const;
    // Empties the folder (CSafeFolder::removeContents: hidden entries at the top, the mark among
    // them, stay) when it is the agent's: the default folder, a marked one, or an empty one,
    // which is marked then. DONE, NOT_THE_AGENTS or FAILED.
    Outcome clear() const;
    // Done with the folder, when it is the agent's (as clear): one the agent made, and the default
    // folder, is removed whole (DONE; hidden entries at its top other than the mark keep it,
    // FAILED); one it took on is emptied of what the agent put there (CStagingLayout, the files
    // the record of the staged files names), its mark removed too, and left standing with
    // whatever others put there (EMPTIED; their visible entries at the top, or the top folders
    // that hold them, in `othersLeft`). NOT_THE_AGENTS or FAILED otherwise.
    Outcome remove(QStringList* othersLeft = nullptr) const;
    // Why the check refused the folder (its path, or what the walk found): empty for a folder
    // that is ready or missing.
    QString refusal() const { return m_refusal; }

    // The default staging directory: "stagingdirectory" in the work directory.
    static QString defaultPath();
    // The checks of the path alone (absolute, no system folder, its one form, outside the agent's
    // tree but for the default folder); a refusal is logged at ERROR with its reason.
    static bool isAcceptablePath(const QString& path);
    // The same checks without a log line: why the path can name no staging directory, or empty.
    static QString pathRefusal(const QString& path);
    // Whether `path` is one absolute path without "." or ".." parts and without repeated or
    // trailing "/" (FORM_RULE).
    static bool isCanonicalPath(const QString& path);

    static const QString MARKER_NAME;
    // The record of the folders the agent made, in its work folder.
    static const QString MADE_RECORD;
    // How a staging directory is written: "one absolute path without ...".
    static const QString FORM_RULE;

private:
    bool isTheAgents() const;
    // remove's way with a folder the agent took on.
    Outcome emptyOfTheAgents(QStringList* othersLeft) const;
    // Records this folder, just made, as the agent's; false (logged at ERROR) when it cannot.
    bool recordAsMade() const;

    QString m_path;
    CSafeFolder::Walk::Outcome m_status = CSafeFolder::Walk::REFUSED;
    bool m_badForm = false;  // refused for the way its path is written
    QString m_refusal;
    CSafeFolder m_folder;
};

#endif
