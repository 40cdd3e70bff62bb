#ifndef ORVZELT_PROCESSLIST_H
#define ORVZELT_PROCESSLIST_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The host's processes, read straight from the kernel's process folder, one process at a time.
// Each look reads only what it needs, in this order: the name where a name decides, then the
// user, and the argument words only of processes that run as the agent's own user. No other
// user's arguments are ever read, so no user can make a look long or fill it with words.
//
// A look that could not read the list whole cannot tell that a process does not run: the folder
// that cannot be listed, a process file that cannot be read for any other reason than that its
// process ended meanwhile (which is passed over), or a status without its user line.

// How reading one file of a process went.
enum class ProcessFileRead {
    Whole,   // the whole file is in `content`
    Gone,    // no such process any more: it ended before or while the file was read
    Failed,  // anything else
};

// Reads the file `name` ("comm", "status", "cmdline", "stat") of process `pid` below the process
// folder `procFolder` ("/proc"), without following a link in its place.
ProcessFileRead readProcessFile(const QString& procFolder, qint64 pid, const char* name, QByteArray& content);

// A process of the agent's own user as a look found it.
struct ListedProcess {
    qint64 pid = 0;
    QString name;       // its name ("comm"), when the look read it
    QStringList words;  // its argument words
};

// The processes that run as the agent's own user, really and effectively; with a `name`, only
// those whose name ("comm", the executable's file name cut to 15 characters) is exactly it. The
// process folder is CGlobal::systemPath("/proc"): in a test root "<root>/proc", where tests lay out
// simulated processes as folders "<pid>" holding "comm", "status" and "cmdline" files. False, with
// `processes` empty, when the list could not be read whole.
bool readOwnProcesses(const QString& name, QList<ListedProcess>& processes);

#endif
