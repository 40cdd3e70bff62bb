/*
 * Turns the kernel's per-process and boot texts into numbers and argument words, and writes and
 * reads back two one-line records: a process stamp and the engine record. Every reader gets the
 * whole text as an argument and checks each number through the same digits-only helper. Outputs
 * are written only after every check has passed, so a failed read leaves the caller's values as
 * they were. Each format function makes a line that its paired parse function takes back.
 */
#include "processidentity.h"

#include <QFile>
#include <QList>

#include <climits>

namespace {
// Field 22 of the stat line, counted from field 3, the first after the name.
const int START_TIME_AFTER_NAME = 22 - 3;
const QByteArray UID_LINE = "Uid:";
const QByteArray BOOT_TIME_LINE = "btime";

// A decimal number of ASCII digits only, fitting 64 bits.
bool readNumber(const QByteArray& text, quint64& value)
{
    // An empty field is refused here, so an empty value can never come out as zero.
    if (text.isEmpty())
        return false;
    // Only the characters 0 to 9 pass, so a sign or a blank makes the field invalid.
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    // Digits alone can still overflow: 99999999999999999999 passes the loop, but the conversion
    // reports failure.
    const quint64 number = text.toULongLong(&ok, 10);
    if (!ok)
        return false;
    value = number;
    return true;
}
}  // namespace

bool parseProcessStartTime(const QByteArray& stat, quint64& startTime)
{
    // The last ')' ends the name even when the name holds ')': in "12 (a) b) S 1 ...", nameEnd is
    // the ')' after b.
    const int nameEnd = stat.lastIndexOf(')');
    // An opening '(' must come before that ')'; text with neither, or with them reversed, is no
    // stat line.
    if (nameEnd < 0 || stat.indexOf('(') < 0 || stat.indexOf('(') > nameEnd)
        return false;
    // fields[0] is the state, field 3, so field 22 lands at index 19; trimmed also drops the final
    // line break.
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).trimmed().split(' ');
    if (fields.size() <= START_TIME_AFTER_NAME)
        return false;
    return readNumber(fields.at(START_TIME_AFTER_NAME), startTime);
}

bool parseProcessUids(const QByteArray& status, quint64& realUid, quint64& effectiveUid)
{
    // Only the first "Uid:" line counts: a malformed one fails at once, without looking further.
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith(UID_LINE))
            continue;
        // simplified turns the tabs between the ids into single blanks, and the first two ids are
        // the real and the effective one.
        const QList<QByteArray> ids = line.mid(UID_LINE.size()).simplified().split(' ');
        quint64 real = 0;
        quint64 effective = 0;
        if (ids.size() < 2 || !readNumber(ids.at(0), real) || !readNumber(ids.at(1), effective))
            return false;
        realUid = real;
        effectiveUid = effective;
        return true;
    }
    return false;
}

QStringList parseArgumentWords(const QByteArray& cmdline)
{
    QStringList words;
    // The split yields one more piece than there are zero bytes: "a\0b\0" gives a, b and an empty
    // last piece.
    for (const QByteArray& word : cmdline.split('\0'))
        words << QFile::decodeName(word);
    // That empty last piece is dropped. Without a closing zero the last piece is a real, open word
    // and stays. An empty text splits into one empty piece, which is dropped too.
    if (cmdline.endsWith('\0') || cmdline.isEmpty())
        words.removeLast();
    return words;
}

bool parseBootTime(const QByteArray& stat, quint64& bootSeconds)
{
    // After simplified, the wanted line is exactly "btime <seconds>". A line with more fields or
    // another key is skipped, and the first btime line decides.
    for (const QByteArray& line : stat.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 2 && fields.at(0) == BOOT_TIME_LINE)
            return readNumber(fields.at(1), bootSeconds);
    }
    return false;
}

QByteArray formatProcessStamp(const ProcessStamp& stamp)
{
    // For pid 42 and start time 900 the line is "42 900\n".
    return QByteArray::number(stamp.pid) + ' ' + QByteArray::number(stamp.startTime) + '\n';
}

bool parseProcessStamp(const QByteArray& text, ProcessStamp& stamp)
{
    QByteArray line = text;
    // Only one trailing line end is dropped: a second one, or a trailing blank, leaves a field
    // that readNumber refuses.
    if (line.endsWith('\n'))
        line.chop(1);
    const QList<QByteArray> fields = line.split(' ');
    quint64 pid = 0;
    quint64 startTime = 0;
    // Exactly two fields, and the pid must lie in 1..INT_MAX: "0 5" and "2147483648 5" both fail.
    if (fields.size() != 2 || !readNumber(fields.at(0), pid) || pid < 1 || pid > static_cast<quint64>(INT_MAX)
        || !readNumber(fields.at(1), startTime))
        return false;
    stamp.pid = static_cast<qint64>(pid);
    stamp.startTime = startTime;
    return true;
}

QByteArray formatEngineRecord(const EngineProcessRecord& record)
{
    return QByteArray::number(record.pid) + ' ' + QByteArray::number(record.startTime) + ' '
           + QFile::encodeName(record.program) + '\n';
}

bool parseEngineRecord(const QByteArray& text, EngineProcessRecord& record)
{
    QByteArray line = text;
    if (line.endsWith('\n'))
        line.chop(1);
    // Only the first two blanks split the line, so the program keeps its own blanks: "7 300
    // /opt/my tool" gives the program "/opt/my tool".
    const int first = line.indexOf(' ');
    const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
    if (second < 0)
        return false;
    quint64 pid = 0;
    quint64 startTime = 0;
    const QByteArray program = line.mid(second + 1);
    // A line break still inside the program, after the single chop, fails the parse, as does a
    // relative path.
    if (!readNumber(line.left(first), pid) || pid < 1 || pid > static_cast<quint64>(INT_MAX)
        || !readNumber(line.mid(first + 1, second - first - 1), startTime) || !program.startsWith('/')
        || program.contains('\n') || program.contains('\0'))
        return false;
    record.pid = static_cast<qint64>(pid);
    record.startTime = startTime;
    record.program = QFile::decodeName(program);
    return true;
}
