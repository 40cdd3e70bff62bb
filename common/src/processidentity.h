#ifndef ORVZELT_PROCESSIDENTITY_H
#define ORVZELT_PROCESSIDENTITY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Readers of what tells one process from another: the kernel's /proc/<pid>/stat and
// /proc/<pid>/status texts, and the record the agent keeps of the update engine it started. Pure
// functions: they take the text and read nothing themselves.

// The start time of the process (field 22 of /proc/<pid>/stat, clock ticks after the boot). The
// second field, the process's name, is in parentheses and may hold blanks and ")": the fields
// after it are counted from the last ")". False, `startTime` unchanged, for any other text.
bool parseProcessStartTime(const QByteArray& stat, quint64& startTime);

// The real and effective user ids of the process (the first two numbers of the "Uid:" line of
// /proc/<pid>/status). False, outputs unchanged, without such a line.
bool parseProcessUids(const QByteArray& status, quint64& realUid, quint64& effectiveUid);

// The argument words of /proc/<pid>/cmdline: each ends with a zero byte; a process that rewrote
// its arguments may leave the last one open. No words for an empty text (a zombie, a kernel thread).
QStringList parseArgumentWords(const QByteArray& cmdline);

// The time of the last boot in seconds since the epoch: the "btime" line of /proc/stat. False,
// `bootSeconds` unchanged, without such a line.
bool parseBootTime(const QByteArray& stat, quint64& bootSeconds);

// A process as a record of the agent's names it beside its number: its process id and its start
// time (as above), which no later process with that number shares.
struct ProcessStamp {
    qint64 pid = 0;
    quint64 startTime = 0;
};

// One line: "<pid> <start time>\n".
QByteArray formatProcessStamp(const ProcessStamp& stamp);
// The stamp of such a line (a line end after it is allowed): a pid of 1 or more and a start time.
// False, `stamp` unchanged, for anything else.
bool parseProcessStamp(const QByteArray& text, ProcessStamp& stamp);

// The update engine the agent started: its process id, its start time (as above) and its program.
struct EngineProcessRecord {
    qint64 pid = 0;
    quint64 startTime = 0;
    QString program;
};

// One line: "<pid> <start time> <program>\n", the program's path to the end of the line.
QByteArray formatEngineRecord(const EngineProcessRecord& record);
// The record of such a line (a line end after it is allowed): a pid of 1 or more, a start time,
// and an absolute program path without a line break. False, `record` unchanged, for anything else.
bool parseEngineRecord(const QByteArray& text, EngineProcessRecord& record);

#endif
