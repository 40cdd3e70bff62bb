#ifndef ORVZELT_STAGINGRECORD_H
#define ORVZELT_STAGINGRECORD_H

#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include "safefiles.h"

// What the agent put into one staging directory, on a record of its own in its work directory:
// "staging_records/<SHA-256 of the folder's path>.jsonl" (mode 0600, in a folder of root's that
// nobody else may write), one JSON object a line. An entry is written and flushed before the thing
// is made ("making"), and again with the made thing's device, inode and birth time right after
// ("made"); the latest line of a path holds. Every line is written under an flock of the records'
// folder, and a removal writes the record anew, whole, with what is left on it.
//
// The agent removes from a staging directory only what its record names, and only while it is
// still that very thing: a link, another inode, another owner's entry, an entry never confirmed as
// made and a recorded folder that still holds anything stay (removalVerdict). The folder itself is
// on the record under the path "" when the agent made it.
class CStagingRecord : public CMadeEntries
{
public:
    struct Entry {
        QString path;  // below the staging directory, "/"-separated; "" for the folder itself
        CSafeFolder::Kind kind = CSafeFolder::REGULAR_FILE;
        bool made = false;  // confirmed with its identity
        CSafeFolder::Identity identity;
    };
    enum Verdict {
        REMOVE,       // the recorded, very thing: it goes
        GONE,         // nothing stands there any more
        UNRECORDED,   // not on the record (or never confirmed as made): someone else's
        LINK,         // a link stands at a recorded name
        SWAPPED,      // another file or folder stands at a recorded name
        OTHER_OWNER,  // it belongs to another user now
        NOT_EMPTY,    // a recorded folder that still holds something
    };
    // The rule of removal for what stands at one name: `recorded` is the record's entry for that
    // name (null when there is none), `found` what stands there now, `holdsEntries` whether a
    // folder found there holds anything, `agent` the agent's user.
    static Verdict removalVerdict(const Entry* recorded, const CSafeFolder::Entry& found, bool holdsEntries,
                                  uid_t agent);
    // Why a verdict keeps an entry, worded to follow its name; empty for REMOVE and GONE.
    static QString keptBecause(Verdict verdict);

    // `whole`: the folder is the agent's whole (the default folder), where what the helpers
    // remove goes by name.
    explicit CStagingRecord(const QString& folderPath, bool whole = false);

    bool willMake(const QString& relative, CSafeFolder::Kind kind) override;
    void made(const QString& relative, const CSafeFolder::Entry& entry) override;
    // Removes what the record names at `name` and below it, as removeRecorded; what stays is
    // named at WARN.
    bool removeMade(const CSafeFolder& folder, const QString& prefix, const QString& name, bool whole) override;

    // Whether the folder has a record at all.
    bool exists() const;
    // The record's entries, the latest line of each path, in path order.
    QList<Entry> entries() const;
    // The entry of `relative`, when the record has one.
    bool find(const QString& relative, Entry& entry) const;
    // Removes from the open `folder` what the record names (deepest first) as removalVerdict
    // allows, and writes the record anew with what is left on it. `kept` gets, for each recorded
    // entry that stays, "<path> (<why>)". False when a removal failed or the record could not be
    // read (nothing is removed then) or written.
    // With `under`, only the entry at that path and those below it are looked at; `folder` is
    // then the one at `prefix` below the staging directory.
    bool removeRecorded(const CSafeFolder& folder, QStringList& kept, const QString& prefix = QString(),
                        const QString& under = QString());
    // Writes the record anew holding `entries` only; none removes it.
    bool rewrite(const QList<Entry>& entries);

    // The record's path for the staging directory `folderPath`.
    static QString recordPath(const QString& folderPath);

private:
    class LockedRecords;
    bool append(const Entry& entry);
    // The record's entries as entries() gives them; false (none) when a record stands that cannot
    // be read.
    bool readLocked(const LockedRecords& records, QList<Entry>& entries) const;
    bool rewriteLocked(const LockedRecords& records, const QList<Entry>& entries);

    QString m_folderPath;
    bool m_whole = false;
};

#endif
