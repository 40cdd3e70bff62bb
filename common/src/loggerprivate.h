#ifndef ORVZELT_LOGGERPRIVATE_H
#define ORVZELT_LOGGERPRIVATE_H

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVector>

class CAuditLog;

// The private part of CLogger: the open log files, the entry formats and the audit buffers.
class CLoggerPrivate : public QObject
{
public:
    CLoggerPrivate();
    CLoggerPrivate(const CLoggerPrivate& other);
    CLoggerPrivate& operator=(const CLoggerPrivate& other);
    ~CLoggerPrivate() override;

    void slot_addFile(QString key, QString title, QFile* file);
    void slot_removeFile(QString key);
    void slot_close();
    void slot_logMessage(QString key, QString tag, QDateTime time, QString fileLine, QString threadId,
                         QString message, int auditType);

    void writeLogType1(QFile* file, QString tag, QDateTime time, QString fileLine, QString threadId,
                       QString message, int auditType);
    void writeLogType2(QFile* file, QString tag, QDateTime time, QString fileLine, QString threadId,
                       QString message, int auditType);
    void writeLogType3(QFile* file, QString tag, QDateTime time, QString fileLine, QString threadId,
                       QString message, int auditType);
    QStringList columnize(QString text, int width, bool boxed);
    // A line of an entry's message after the entry's first line, as the plain formats write it:
    // indented (CONTINUATION_INDENT) unless empty, so that no such line, whatever the message
    // holds at a cut or after a line break, reads as the first line of an entry ("[ERROR] :: ...").
    static QString continuationLine(const QString& piece);
    static constexpr char CONTINUATION_INDENT[] = "  ";
    void writetoBuffer(QString text, int auditType);

    bool hasFile(const QString& key) const { return m_files.contains(key); }
    // The buffered bytes of audit type 1, 2 or 3; empty for any other type.
    QByteArray auditBuffer(int auditType) const;
    // The text of buffer 1, 2 or 3 up to its first zero byte, each part read back with the codec
    // that encoded it.
    QString auditText(int auditType) const;

    // Flush of the audit buffers to the controller's health log.
    void initializeAuditLogger();
    void logToBlackBox();
    void checkWriteToBlackbox(int type);
    CAuditLog* auditLog() const { return m_auditLog; }

    int m_columns[2] = {33, 90};
    int m_format = 3;

    static QString formatTime(const QDateTime& time);
    static const char* const VERSION_TEXT;

private:
    QHash<QString, QFile*> m_files;
    CAuditLog* m_auditLog = nullptr;
    QString m_banner;
    // The bytes as they were buffered, with the codec of each run of them: a buffer filled
    // before and after the switch to UTF-8 holds both encodings.
    struct AuditBuffer {
        QByteArray bytes;
        struct Run {
            int end;
            bool utf8;
        };
        QVector<Run> runs;
    };
    AuditBuffer m_auditBuffers[3];
    QString takeAuditText(int auditType);

    friend class CLogger;
};

#endif
