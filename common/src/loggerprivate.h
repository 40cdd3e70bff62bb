#ifndef ORVZELT_LOGGERPRIVATE_H
#define ORVZELT_LOGGERPRIVATE_H

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QStringList>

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
    void writetoBuffer(QString text, int auditType);

    bool hasFile(const QString& key) const { return m_files.contains(key); }
    // The buffered bytes of audit type 1, 2 or 3; empty for any other type.
    QByteArray auditBuffer(int auditType) const;

    int m_columns[2] = {33, 90};
    int m_format = 3;

    static QString formatTime(const QDateTime& time);
    static const char* const VERSION_TEXT;

private:
    QHash<QString, QFile*> m_files;
    CAuditLog* m_auditLog = nullptr;
    QString m_banner;
    QByteArray m_auditBuffers[3];

    friend class CLogger;
};

#endif
