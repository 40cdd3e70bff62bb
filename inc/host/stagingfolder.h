#ifndef ORVZELT_STAGINGFOLDER_H
#define ORVZELT_STAGINGFOLDER_H

#include <QString>
#include <QStringList>

#include <memory>

#include "safefiles.h"
#include "stagingrecord.h"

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
// What the agent put into the folder is on its record (CStagingRecord), written as each thing is
// made: the folder hands every helper the record (CSafeFolder::keepRecord), so every file and
// folder made through folder() is recorded. Emptying and leaving a named folder remove only what
// the record names, each still the very thing made, and the folder itself only when the agent
// made it and nothing is left in it; everything else stays and is named. The default folder in
// the work directory is the agent's whole.
class CStagingFolder
{
public:
    enum Outcome { DONE, EMPTIED, FAILED };

    // Checks the folder at `path`; a missing folder (and, with MAKE_FOLDER_AND_PARENTS, missing
    // folders on its way) is made as `make` says, mode 0755, the folder itself on the record.
    explicit CStagingFolder(const QString& path, CSafeFolder::MakeMissing make = CSafeFolder::MAKE_NOTHING);

    // How the check of the folder went: OPENED (the folder is the agent's to use), MISSING,
    // REFUSED, NOT_MADE.
    CSafeFolder::Walk::Outcome status() const { return m_status; }
    bool isReady() const { return m_status == CSafeFolder::Walk::OPENED; }
    QString path() const { return m_path; }
    // The open folder (open only when ready); what is made through it goes on the record.
    const CSafeFolder& folder() const { return m_folder; }

    bool isDefault() const;
    // Whether the folder holds no visible entry.
    bool isEmpty() const;
    // Whether the folder holds visible entries at its top that are not on the agent's record and
    // is not the default folder: it is not taken as a new staging directory.
    bool holdsOthersFiles() const;
    // What the user can do about a folder the agent will not use, naming it: one whose path holds
    // a control character (shown escaped), one whose path is not written as isCanonicalPath asks,
    // or one that holdsOthersFiles ("empty it or name another folder"). Empty for any other folder.
    QString advice() const;
    // Empties the folder of what the agent put there (the default folder of everything but the
    // hidden entries at its top): DONE, or FAILED when a removal failed. What stays is in `kept`
    // (keptText names it).
    Outcome clear(QStringList* kept = nullptr) const;
    // Done with the folder: its content goes as clear says, and then the folder itself when the
    // agent made it (or it is the default folder) and nothing is left in it (DONE); a folder left
    // standing is EMPTIED, what stays in `kept`. FAILED when a removal failed.
    Outcome remove(QStringList* kept = nullptr) const;
    // "Staging directory <path> keeps what ORV ZELT did not put there: <kept>".
    static QString keptText(const QString& path, const QStringList& kept);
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

    // The mark an earlier version put at the folder's top: it decides nothing.
    static const QString MARKER_NAME;
    // How a staging directory is written: "one absolute path without ...".
    static const QString FORM_RULE;

private:
    // clear's way with a folder of the agent's record.
    bool removeRecorded(QStringList& kept) const;
    // A folder an earlier version marked, without a record: only the staged files whose digests
    // match the record of the staged files go.
    bool removeStagedOfEarlierVersion(QStringList& kept) const;
    // What stays at the folder's top after a removal.
    QStringList leftAtTop() const;

    QString m_path;
    CSafeFolder::Walk::Outcome m_status = CSafeFolder::Walk::REFUSED;
    bool m_badForm = false;  // refused for the way its path is written
    QString m_refusal;
    CSafeFolder m_folder;
    std::shared_ptr<CStagingRecord> m_record;
};

#endif
