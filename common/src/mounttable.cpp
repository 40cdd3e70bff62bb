/*
 * Turns the text that `mount` prints into one entry per line by splitting each line at single
 * blanks and reading fields at fixed places. For "/dev/sda1 on / type ext4 (rw,relatime)" the
 * fields are 0 "/dev/sda1", 1 "on", 2 "/", 3 "type", 4 "ext4" and 5 "(rw,relatime)". The second
 * field is never checked.
 */
#include "mounttable.h"

#include <QRegularExpression>

namespace {
const int SOURCE_FIELD = 0;
const int MOUNT_POINT_FIELD = 2;
const int TYPE_WORD_FIELD = 3;
const int TYPE_FIELD = 4;
const int OPTIONS_FIELD = 5;
}  // namespace

QList<MountTableEntry> parseMountTable(const QString& text)
{
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    QList<MountTableEntry> entries;
    for (const QString& line : text.split(lineEnd, Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // Three fields are the least a mount point needs; an empty third field comes from two
        // blanks in a row.
        if (fields.size() <= MOUNT_POINT_FIELD || fields.at(MOUNT_POINT_FIELD).isEmpty())
            continue;
        MountTableEntry entry;
        entry.source = fields.at(SOURCE_FIELD);
        entry.mountPoint = fields.at(MOUNT_POINT_FIELD);
        if (fields.size() > TYPE_FIELD && fields.at(TYPE_WORD_FIELD) == QLatin1String("type"))
            entry.type = fields.at(TYPE_FIELD);
        if (fields.size() > OPTIONS_FIELD) {
            const QString options = fields.at(OPTIONS_FIELD);
            // The size check keeps a lone "(" from counting as both ends. "()" gives an empty
            // list.
            if (options.size() >= 2 && options.startsWith(QLatin1Char('(')) && options.endsWith(QLatin1Char(')')))
                entry.options = options.mid(1, options.size() - 2).split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        entries << entry;
    }
    return entries;
}
