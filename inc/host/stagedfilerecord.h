#ifndef ORVZELT_STAGEDFILERECORD_H
#define ORVZELT_STAGEDFILERECORD_H

#include <QString>
#include <QStringList>

class CSafeFolder;

// The SHA-512 of every file STAGE staged, carried from STAGE to DEPLOY in the agent's own folder
// of the staging directory ("staged_files.sha512", mode 0600), which nobody else can enter: DEPLOY
// runs the engine only on the files STAGE staged, and a "Staged" request without it is staged
// again. One line per file, "<hex digest>  <path relative to the folder>".
class CStagedFileRecord
{
public:
    static const QString NAME;
    // Records the regular files at the relative, "/"-separated `files` of the open folder, read
    // without following a link. False (logged at ERROR) when one cannot be read or named on a
    // line, or the record cannot be written.
    static bool write(const CSafeFolder& folder, const QStringList& files);
    // Whether the folder holds a record naming at least one file and every file it names is still
    // there with the recorded digest; what differs is logged at ERROR, as are a record that cannot
    // be read (anything but a regular file in its place) and a record of no file ("... names no file").
    static bool matches(const CSafeFolder& folder);
    // Whether anything stands at the record's place in the folder (a staging finished there),
    // looked at without following a link: a record that stands but cannot be read still stands.
    static bool exists(const CSafeFolder& folder);
};

#endif
