#ifndef ORVZELT_MOUNTTABLE_H
#define ORVZELT_MOUNTTABLE_H

#include <QList>
#include <QString>
#include <QStringList>

// One line of the mount table as `mount` prints it: "<source> on <mount point> type <type>
// (<options>)".
struct MountTableEntry {
    QString source;
    QString mountPoint;
    QString type;         // empty when the line names none
    QStringList options;  // the words between the parentheses, split at ","
    bool isReadOnly() const { return options.contains(QStringLiteral("ro")); }
    // A FUSE file system ("fuse", "fuse.<subtype>"): any user may mount one and name its source.
    bool isUserFileSystem() const { return type == QLatin1String("fuse") || type.startsWith(QLatin1String("fuse.")); }
};

// The entries of `mount`'s output. Lines end at every carriage return and line feed; empty lines
// are dropped. Each line is split at single blanks, empty fields kept, as the table writes them:
// the first field is the source, the third the mount point; a line whose mount point is missing
// or empty gives no entry. The type is the fifth field after a fourth "type", the options the
// sixth field when it is held in parentheses; either is empty otherwise.
QList<MountTableEntry> parseMountTable(const QString& text);

#endif
