#ifndef ORVZELT_STAGEDFILERECORD_H
#define ORVZELT_STAGEDFILERECORD_H

#include <QString>
#include <QStringList>

#include "requestidentity.h"

class CSafeFolder;

// The SHA-512 of every file STAGE staged, carried from STAGE to DEPLOY in the agent's own folder
// of the staging directory ("staged_files.sha512", mode 0600), which nobody else can enter: DEPLOY
// runs the engine only on the files STAGE staged, and a "Staged" request without it is staged
// again. One line per file, "<hex digest>  <path relative to the folder>".
// Beside it, "staged_request.json" (mode 0600) names the request the set was staged for
// (identityRecord): a set is used only for that very request. A record without it, or naming
// another request, is a set made for another request.
class CStagedFileRecord
{
public:
    static const QString NAME;
    static const QString REQUEST_NAME;
    // Records the regular files at the relative, "/"-separated `files` of the open folder, read
    // without following a link, and `madeFor` beside them: the request first, the record of the
    // files last, so that a write cut short leaves no record. False (logged at ERROR) when a file
    // cannot be read or named on a line, or either file cannot be written.
    static bool write(const CSafeFolder& folder, const QStringList& files, const RequestIdentity& madeFor);
    // Whether the folder holds a record naming at least one file, every file it names is still
    // there with the recorded digest, and the set was made for `request`; what differs is logged
    // at ERROR, as are a record that cannot be read (anything but a regular file in its place), a
    // record of no file ("... names no file") and a set made for another request.
    static bool matches(const CSafeFolder& folder, const RequestIdentity& request);
    // Whether the folder's set names `request` ("staged_request.json" read without following a
    // link); nothing is logged.
    static bool madeFor(const CSafeFolder& folder, const RequestIdentity& request);
    // Whether anything stands at the record's place in the folder (a staging finished there),
    // looked at without following a link: a record that stands but cannot be read still stands.
    static bool exists(const CSafeFolder& folder);
};

#endif
