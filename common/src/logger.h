#ifndef ORVZELT_LOGGER_H
#define ORVZELT_LOGGER_H

#include <QByteArray>
#include <QMutex>
#include <QString>

class CLoggerPrivate;
class QThread;

// The agent's text logger: any number of log files, each registered under its path, one entry
// per postLog call, and three audit buffers for the controller's health log.
class CLogger
{
public:
    // Of a fixed type, so that a level outside these four, which an entry names "UNKNOWN", is still
    // a value of the type.
    enum LogType : int { LOGTYPE_INFO = 0, LOGTYPE_WARN = 1, LOGTYPE_ERROR = 2, LOGTYPE_DEBUG = 3 };
    enum LogFormat { LOGFORMAT_BOXED = 1, LOGFORMAT_BLOCK = 2, LOGFORMAT_LINE = 3 };
    enum LogMode { LOGMODE_LOCAL = 0, LOGMODE_GLOBAL = 1 };
    // Audit types: the health-log code types under which a buffered entry is sent.
    enum AuditType { AUDIT_NONE = 0, AUDIT_ONDEMAND = 1, AUDIT_SERVICE = 2, AUDIT_INSTALLER = 3 };

    CLogger(QString name, LogMode mode, bool withFileLine, bool withThreadId, LogFormat format);
    CLogger();
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger& other);
    ~CLogger();

    bool initialize();
    // Opens the log file at `key` for appending; a missing one is made with LOG_FILE_MODE (narrowed
    // by the process's umask only), never through a link; an existing one whose mode grants more
    // than LOG_FILE_MODE is narrowed to it through the open file (a 0644 log becomes 0640). False,
    // and nothing opened, when the file cannot be opened or narrowed.
    bool registerLogFile(QString key, QString title);
    static constexpr int LOG_FILE_MODE = 0640;
    void unregisterLogFile(QString key);
    // Writes one entry whose message is shown as loggedText shows it (unprintable characters
    // escaped, then masked), and buffers it for the health log with an audit type of 1 to 3.
    void postLog(QString key, LogType level, QByteArray sourceFile, int line, QString message, int auditType);
    void postLogsToQLB();

    void setDebugMode(bool on);
    bool getDebugMode() const;
    void setColumnLength(int index, int width);
    int getColumnLength(int index) const;
    void setLogFormat(LogFormat format);
    LogFormat getLogFormat() const;
    static QString typeToString(LogType level);

    // Test access to the private part (buffers, writer); null before initialize.
    CLoggerPrivate* privatePart() const { return m_private; }

private:
    CLoggerPrivate* m_private = nullptr;
    QThread* m_ownerThread = nullptr;
    QString m_name;
    LogMode m_mode = LOGMODE_LOCAL;
    LogFormat m_format = LOGFORMAT_LINE;
    int m_columns[2] = {33, 90};
    bool m_debugMode = false;
    bool m_withFileLine = true;
    bool m_withThreadId = false;
    QMutex m_mutex;
};

#endif
