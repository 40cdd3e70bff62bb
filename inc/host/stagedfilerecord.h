#ifndef ORVZELT_STAGEDFILERECORD_H
#define ORVZELT_STAGEDFILERECORD_H

#include <QString>
#include <QStringList>

class CSafeFolder;

// The SHA-512 of every file STAGE put into the staging directory, carried from STAGE to DEPLOY in
// the agent's work directory ("staged_files.sha512", mode 0600), where no setting, image or other
// user reaches it: DEPLOY runs the engine only on the files STAGE staged. One line per file,
// "<hex digest>  <path relative to the staging directory>".
class CStagedFileRecord
{
public:
    static QString path();
    // Records the regular files at the relative, "/"-separated `files` of the open staging
    // folder, read without following a link. False (logged at ERROR) when one cannot be read or
    // named on a line, or the record cannot be written.
    static bool write(const CSafeFolder& staging, const QStringList& files);
    // Whether there is a record naming at least one file and every file it names is still in the
    // staging folder with the recorded digest; what differs is logged at ERROR. The record is read
    // as a regular file, never through a link: anything else in its place (a link, a folder)
    // cannot be read and matches nothing ("The record <path> of the staged files cannot be read",
    // ERROR); nor does a record of no file ("... names no file").
    static bool matches(const CSafeFolder& staging);
    // The relative paths the record names, read as matches reads it; none without a record.
    static QStringList files();
    // Those of them that are in the staging folder with the recorded digest.
    static QStringList matchingFiles(const CSafeFolder& staging);
    // Whether anything stands at the record's place (a staging recorded it), looked at without
    // following a link: a record that exists but cannot be read still exists.
    static bool exists();
    static void remove();
};

#endif
