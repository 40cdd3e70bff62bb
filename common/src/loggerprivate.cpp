/*
 * CLoggerPrivate owns the open log files keyed by path and writes each entry in one of three
 * layouts chosen by m_format. It also copies every entry with an audit type of 1 to 3 into one of
 * three buffers meant for the controller's health log. slot_addFile writes a starred header and
 * takes ownership of the QFile. Each layout writes and flushes the entry, then passes that same
 * text to writetoBuffer, which records which byte runs were encoded as UTF-8 so that auditText can
 * decode them back. logToBlackBox and checkWriteToBlackbox hand the decoded text to CAuditLog and
 * empty the buffer.
 */
#include "loggerprivate.h"

#include <QLocale>

#include "auditlog.h"
#include "global.h"

const char* const CLoggerPrivate::VERSION_TEXT = "1.6.5.0.\"4\".1562.x64";

CLoggerPrivate::CLoggerPrivate()
{
    // The banner is built before CLogger::initialize copies in its columns, so it uses the default
    // width: 33 + 90 - 1 = 122 characters, followed by a blank line.
    m_banner = QStringLiteral("%1: %2")
                   .arg(QStringLiteral("ORVZELT Version"), QString::fromLatin1(VERSION_TEXT))
                   .leftJustified(m_columns[0] + m_columns[1] - 1)
               + QStringLiteral("\n\n");
}

// Only the columns and format are copied; the copy starts with no files and empty audit buffers.
CLoggerPrivate::CLoggerPrivate(const CLoggerPrivate& other) : CLoggerPrivate()
{
    m_columns[0] = other.m_columns[0];
    m_columns[1] = other.m_columns[1];
    m_format = other.m_format;
}

CLoggerPrivate& CLoggerPrivate::operator=(const CLoggerPrivate& other)
{
    m_columns[0] = other.m_columns[0];
    m_columns[1] = other.m_columns[1];
    m_format = other.m_format;
    return *this;
}

CLoggerPrivate::~CLoggerPrivate()
{
    qDeleteAll(m_files);
    m_files.clear();
}

QString CLoggerPrivate::formatTime(const QDateTime& time)
{
    // The C locale keeps "Dec" and "pm" whatever the process locale is.
    return QLocale::c().toString(time, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

// For a duplicate key, the QFile passed in is deleted and the one already registered is kept.
void CLoggerPrivate::slot_addFile(QString key, QString title, QFile* file)
{
    if (key.isEmpty() || !file)
        return;
    if (m_files.contains(key)) {
        delete file;
        return;
    }
    const int width = m_columns[0] + m_columns[1];
    const QString stars = QString(width, QLatin1Char('*')) + QLatin1Char('\n');
    QString box = stars;
    // Each inner line is padded to width - 1 and closed with "*", which makes 123 characters with
    // the defaults; leftJustified never cuts, so a long title gives a longer line.
    box += QStringLiteral("*          %1").arg(title).leftJustified(width - 1) + QStringLiteral("*\n");
    box += QStringLiteral("*          %1").arg(formatTime(QDateTime::currentDateTime())).leftJustified(width - 1)
           + QStringLiteral("*\n");
    box += QStringLiteral("*          ORV ZELT Version: %1").arg(QString::fromLatin1(VERSION_TEXT)).leftJustified(width - 1)
           + QStringLiteral("*\n");
    box += stars;
    file->write(box.toUtf8());
    m_files.insert(key, file);
}

void CLoggerPrivate::slot_removeFile(QString key)
{
    QFile* file = m_files.take(key);
    if (!file)
        return;
    file->close();
    delete file;
}

// deleteLater means the object must not be used after this call; it is freed when its thread's
// event loop next runs.
void CLoggerPrivate::slot_close()
{
    for (QFile* file : qAsConst(m_files)) {
        file->close();
        delete file;
    }
    m_files.clear();
    deleteLater();
}

void CLoggerPrivate::slot_logMessage(QString key, QString tag, QDateTime time, QString fileLine, QString threadId,
                                     QString message, int auditType)
{
    QFile* file = m_files.value(key, nullptr);
    if (!file)
        return;
    // 1 gives the boxed layout and 2 the block layout; any other value gives the one-line layout.
    // An unknown key drops the entry without any trace.
    switch (m_format) {
    case 1: writeLogType1(file, tag, time, fileLine, threadId, message, auditType); break;
    case 2: writeLogType2(file, tag, time, fileLine, threadId, message, auditType); break;
    default: writeLogType3(file, tag, time, fileLine, threadId, message, auditType); break;
    }
}

// Each line of the text is cut into pieces of `take` characters and each piece is trimmed. Boxed
// pieces are padded and framed to exactly `width` characters. With width 33, boxed, a 40-character
// line gives two rows: 29 characters, then 11 characters padded. The do-while means an empty text
// still yields one row.
QStringList CLoggerPrivate::columnize(QString text, int width, bool boxed)
{
    QStringList result;
    const int take = boxed ? width - 4 : width;
    const QStringList parts = text.split(QLatin1Char('\n'));
    for (const QString& part : parts) {
        QString rest = part;
        do {
            const QString piece = rest.left(take).trimmed();
            if (boxed)
                result << QStringLiteral("| ") + piece.leftJustified(width - 4) + QStringLiteral(" |");
            else
                result << piece;
            rest = take > 0 ? rest.mid(take) : QString();
        } while (!rest.isEmpty());
    }
    return result;
}

QString CLoggerPrivate::continuationLine(const QString& piece)
{
    // Pieces are trimmed, so no continuation line begins with a blank of the message's own; an
    // empty one stays empty.
    return piece.isEmpty() ? piece : QLatin1String(CONTINUATION_INDENT) + piece;
}

void CLoggerPrivate::writeLogType1(QFile* file, QString tag, QDateTime time, QString fileLine, QString threadId,
                                   QString message, int auditType)
{
    const int c0 = m_columns[0];
    const int c1 = m_columns[1];
    QStringList left = columnize(tag, c0, true);
    left += columnize(formatTime(time), c0, true);
    // An empty file:line or thread id still takes one blank framed row, because columnize never
    // returns an empty list.
    left += columnize(fileLine, c0, true);
    left += columnize(threadId, c0, true);
    const QStringList right = columnize(message, c1, true);
    const QString emptyLeft = QStringLiteral("| ") + QString(c0 - 4, QLatin1Char(' ')) + QStringLiteral(" |");
    const QString emptyRight = QStringLiteral("| ") + QString(c1 - 4, QLatin1Char(' ')) + QStringLiteral(" |");
    QString all;
    // The shorter column is padded with empty framed cells, so every row is c0 + c1 characters
    // wide.
    const int rows = qMax(left.size(), right.size());
    for (int row = 0; row < rows; ++row) {
        const QString line = (row < left.size() ? left.at(row) : emptyLeft)
                             + (row < right.size() ? right.at(row) : emptyRight) + QLatin1Char('\n');
        file->write(line.toUtf8());
        all += line;
    }
    const QString rule = QString(c0 + c1, QLatin1Char('=')) + QLatin1Char('\n');
    file->write(rule.toUtf8());
    all += rule;
    file->flush();
    if (auditType > 0)
        writetoBuffer(all, auditType);
}

void CLoggerPrivate::writeLogType2(QFile* file, QString tag, QDateTime time, QString fileLine, QString threadId,
                                   QString message, int auditType)
{
    QString all = tag + QLatin1Char(' ') + formatTime(time) + QLatin1Char(' ') + fileLine + QStringLiteral("  ")
                  + threadId + QLatin1Char('\n');
    file->write(all.toUtf8());
    const QString heading = QStringLiteral("-- Message --\n");
    file->write(heading.toUtf8());
    all += heading;
    const QStringList pieces = columnize(message, 100, false);
    for (const QString& piece : pieces) {
        const QString line = continuationLine(piece) + QLatin1Char('\n');
        file->write(line.toUtf8());
        all += line;
    }
    file->write("\n");
    all += QLatin1Char('\n');
    file->flush();
    if (auditType > 0)
        writetoBuffer(all, auditType);
}

void CLoggerPrivate::writeLogType3(QFile* file, QString tag, QDateTime time, QString fileLine, QString threadId,
                                   QString message, int auditType)
{
    // This gives, for example, "[INFO] :: <time> :: [logger.cpp:42] :: text"; an empty file:line
    // or thread id leaves out its part.
    QString entry = tag + QStringLiteral(" :: ") + formatTime(time);
    if (!fileLine.isEmpty())
        entry += QStringLiteral(" :: [") + fileLine + QLatin1Char(']');
    if (!threadId.isEmpty())
        entry += QStringLiteral(" :: ") + threadId;
    entry += QStringLiteral(" :: ");
    const QStringList pieces = columnize(message, 100, false);
    // The first piece continues the header line and the later ones are indented; the whole entry
    // goes out in a single write.
    for (int i = 0; i < pieces.size(); ++i)
        entry += (i == 0 ? pieces.at(i) : continuationLine(pieces.at(i))) + QLatin1Char('\n');
    entry += QLatin1Char('\n');
    file->write(entry.toUtf8());
    file->flush();
    if (auditType > 0)
        writetoBuffer(entry, auditType);
}

void CLoggerPrivate::writetoBuffer(QString text, int auditType)
{
    if (auditType < 1 || auditType > 3)
        return;
    AuditBuffer& buffer = m_auditBuffers[auditType - 1];
    QByteArray bytes;
    // An empty buffer starts with the banner, and so does each buffer emptied by takeAuditText.
    if (buffer.bytes.isEmpty())
        bytes += CGlobal::toCString(m_banner);
    bytes += CGlobal::toCString(text);
    buffer.bytes += bytes;
    const bool utf8 = CGlobal::cStringCodecIsUtf8();
    // Appends with the same codec extend the last run; a change of codec starts a new run. For
    // example, 200 Latin-1 bytes followed by 60 UTF-8 bytes give runs ending at 200 (Latin-1) and
    // 260 (UTF-8).
    if (!buffer.runs.isEmpty() && buffer.runs.last().utf8 == utf8)
        buffer.runs.last().end = buffer.bytes.size();
    else
        buffer.runs.append(AuditBuffer::Run{buffer.bytes.size(), utf8});
}

QByteArray CLoggerPrivate::auditBuffer(int auditType) const
{
    if (auditType < 1 || auditType > 3)
        return QByteArray();
    return m_auditBuffers[auditType - 1].bytes;
}

QString CLoggerPrivate::auditText(int auditType) const
{
    if (auditType < 1 || auditType > 3)
        return QString();
    const AuditBuffer& buffer = m_auditBuffers[auditType - 1];
    // Decoding stops at the first zero byte. With runs ending at 200 and 260 and a zero byte at
    // 150, only bytes 0 to 149 are decoded, as Latin-1.
    int stop = buffer.bytes.indexOf('\0');
    if (stop < 0)
        stop = buffer.bytes.size();
    QString text;
    int start = 0;
    for (const AuditBuffer::Run& run : buffer.runs) {
        if (start >= stop)
            break;
        const QByteArray part = buffer.bytes.mid(start, qMin(run.end, stop) - start);
        text += run.utf8 ? QString::fromUtf8(part) : QString::fromLatin1(part);
        start = run.end;
    }
    return text;
}

QString CLoggerPrivate::takeAuditText(int auditType)
{
    const QString text = auditText(auditType);
    // Resetting the buffer also clears its runs, so the next write starts over at byte 0 with the
    // banner.
    m_auditBuffers[auditType - 1] = AuditBuffer();
    return text;
}

void CLoggerPrivate::initializeAuditLogger()
{
    // The writer lives as long as the process; the private part never deletes it.
    if (!m_auditLog)
        m_auditLog = new CAuditLog();
}

void CLoggerPrivate::logToBlackBox()
{
    // Without a set-up writer the buffers keep their text.
    if (!m_auditLog || !m_auditLog->isInitialized())
        return;
    for (int type = 1; type <= 3; ++type) {
        if (m_auditBuffers[type - 1].bytes.isEmpty())
            continue;
        // The buffer is emptied whatever the writer makes of its text.
        m_auditLog->writeLogger(takeAuditText(type), type);
    }
}

void CLoggerPrivate::checkWriteToBlackbox(int type)
{
    if (!m_auditLog || !m_auditLog->isInitialized() || type < 1 || type > 3)
        return;
    // A buffer is flushed early only once it holds more than 1024 bytes; smaller buffers wait for
    // logToBlackBox.
    if (m_auditBuffers[type - 1].bytes.size() > 1024)
        m_auditLog->writeLogger(takeAuditText(type), type);
}
