#ifndef ORVZELT_STAGINGFOLDER_H
#define ORVZELT_STAGINGFOLDER_H

#include <QString>
#include <QStringList>

#include "requestidentity.h"
#include "safefiles.h"

// The staging directory that the agent's "StagingDirectory" setting names, and the agent's own
// folder inside it. The setting comes from the controller, an import or a baseline image, and other
// programs may use the folder it names; the agent runs as root. So it works only inside a folder
// of its own that it made there itself: made exclusively under a fresh name ("orvzelt-staging."
// and eight random letters or digits), root's, mode 0700, so that nobody else can enter or change
// anything in it, and known by its identity (device, inode, birth time), which the work
// directory's record "staging_folder.json" (mode 0600) keeps with the named folder and its name,
// one entry for each named folder.
// Everything the agent and its engine make for staging lives there; to the engine that folder is
// the staging directory (ownPath()). Nothing else in the named folder is read, renamed, moved,
// removed or refused.
//
// The named folder is checked as it is at each use:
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
// A refusal is logged at ERROR with its reason. The folder of its own is taken only when it is the
// very one the record names, reached without a link; a folder found at the recorded place that is
// not that one is left alone (WARN), and makeOwn makes a new one. A command reads the setting once,
// checks it in one object and takes every path from that object, and works in the folder of its
// own as that object holds it open.
class CStagingFolder
{
public:
    // Checks the named folder at `path`; a missing folder (and, with MAKE_FOLDER_AND_PARENTS,
    // missing folders on its way) is made as `make` says, mode 0755. The folder of its own is
    // opened when it stands there; it is never made here.
    explicit CStagingFolder(const QString& path, CSafeFolder::MakeMissing make = CSafeFolder::MAKE_NOTHING);
    CStagingFolder(CStagingFolder&& other) noexcept = default;
    CStagingFolder& operator=(CStagingFolder&& other) noexcept = default;

    // How the check of the named folder went: OPENED (the agent may work in it), MISSING, REFUSED,
    // NOT_MADE.
    CSafeFolder::Walk::Outcome status() const { return m_status; }
    bool isReady() const { return m_status == CSafeFolder::Walk::OPENED; }
    // The named folder as the setting names it.
    QString path() const { return m_path; }
    // Why the check refused the folder (its path, or what the walk found): empty for a folder
    // that is ready or missing.
    QString refusal() const { return m_refusal; }
    // Why the folder is not ready: the refusal, or "it does not exist"; empty when ready.
    QString whyNotReady() const;
    // What the user can do about a folder whose path the agent will not use: one holding a control
    // character (shown escaped), or one not written as isCanonicalPath asks. Empty otherwise.
    QString advice() const;
    // The one text of a refused folder, told wherever it stops a command or stands in an advice:
    // advice() for a path written otherwise, else "Staging directory <path> is refused: <why>.
    // <what to do>" (refusedText). Empty for a folder that is ready, missing or could not be made.
    QString refusedAdvice() const;
    // "<why>. <what to do>" for a folder refused for `why`: name another folder with SET
    // STAGINGDIRECTORY, or (unless `forItsPath`: a system folder, the agent's own tree) make this
    // one root's alone.
    static QString refusedText(const QString& why, bool forItsPath);

    // ---- the folder of its own ------------------------------------------------------------------
    // Whether the folder the agent made in the named folder stands there (open: own()).
    bool hasOwn() const { return m_own.isOpen(); }
    // The folder of its own, made when there is none (made exclusively, 0700, recorded): false,
    // logged at ERROR, when the named folder is not ready or it cannot be made or recorded.
    bool makeOwn();
    // The open folder of its own (not open without one).
    const CSafeFolder& own() const { return m_own; }
    // Where it is: the named folder, "/" and its name; the named folder's path without one.
    QString ownPath() const;
    // Empties the folder of its own of everything, walked through its descriptor (nothing
    // followed), the record of its staged set first (CStagedFileRecord): one that stops partway
    // leaves no record beside part of a set. Without a folder of its own there is nothing to
    // empty. False when the named folder is not ready or a removal failed. `earlier` gets the
    // entries at the named folder's top that an earlier version of the agent staged there (by the
    // record of staged files that version left in the work directory); they stay. Once none of
    // them stands there, that record goes.
    bool clear(QStringList* earlier = nullptr) const;
    // Removes the folder of its own whole, marked as not whole on the record before the removal
    // begins, and then its entry; without one open, the folder the record names here (one not
    // whole, say) when it is the very one the agent made. The named folder stays. True when there
    // is none (any more); false, the entry kept, while the named folder is missing. In a named
    // folder refused since, nothing is removed: named once at WARN with what to do, the entry goes.
    bool removeOwn();
    // Copies the folder of its own whole into the ready named folder `target`, as a new folder of
    // its own there (in place of one an earlier staging left there), when the target has room for
    // it: recorded as not whole until the copy is complete, so a copy cut short is never taken for
    // the set. This one stays as it is. False, nothing left in the target, with `failure` saying
    // why; true without a folder of its own.
    bool copyOwnInto(CStagingFolder& target, QString& failure) const;
    // Whether the record asks for a settle against `named`, the folder the setting names (as a look
    // reads it): an entry not whole, or, while `named` is a folder to stage into, a folder of its
    // own in another named folder; either only while its named folder stands.
    static bool settleDue(const QString& named);
    // Settles the record against `named`, the folder the setting names, and `request`, the current
    // request: the staged set is the whole folder of its own in `named`, made for `request` (or
    // not finished: no record of staged files). A folder not whole, one in another named folder
    // and one whose set was made for another request are removed whole (INFO); only those not
    // whole with `setsStay` (an installation may run from a set) or while `named` is missing or
    // refused. While a named folder is missing, its entry stays for a later settle.
    static void settle(const QString& named, const RequestIdentity& request, bool setsStay);
    // An installation an earlier version started runs the engine it staged at the named folder's
    // top: copies of those engine files (the top's and "x64"'s) and of the signature pair, made in
    // the folder of its own (made when missing), where they are verified before any of them runs.
    // False when they could not all be copied.
    bool takeEarlierEngine();
    // "Staging directory <path> keeps what an earlier version of ORV ZELT staged there: <names>.
    // ..." for the entries clear gives.
    static QString earlierText(const QString& path, const QStringList& earlier);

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
    // How a staging directory is written: "one absolute path without ...".
    static const QString FORM_RULE;

private:
    // The record names a folder of its own in this named folder: open it when it is the very one.
    void openRecordedOwn();
    // In one hold of the record: the folder of its own that it names (another command beside this
    // one made it meanwhile), else a new one, made and recorded (as not whole with `partial`).
    // False while the record names one not whole here.
    bool makeOwnFolder(bool partial = false);
    // removeOwn without a folder of its own open: what the record names here.
    bool removeRecordedOwn();
    // Removes the open folder of its own `folder`, `name` here, whole, marked as not whole first;
    // its entry goes after.
    bool removeRecorded(const QString& name, const CSafeFolder& folder);

    QString m_path;
    CSafeFolder::Walk::Outcome m_status = CSafeFolder::Walk::REFUSED;
    bool m_badForm = false;    // refused for the way its path is written
    bool m_pathFault = false;  // refused for its path, whatever lies there
    QString m_refusal;
    CSafeFolder m_folder{QString(), false};
    CSafeFolder m_own{QString(), false};
    QString m_ownName;
};

#endif
