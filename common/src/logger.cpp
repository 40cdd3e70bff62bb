/*
 * CLogger holds the logging settings and hands each file and entry to a CLoggerPrivate that it
 * creates in initialize. Until then, registerLogFile, unregisterLogFile, postLog and postLogsToQLB
 * do nothing, because each checks for the private part first. registerLogFile opens the file
 * descriptor itself and passes the finished QFile to the private part, which owns it from then on.
 * postLog builds the file:line, thread and masked-message texts and hands them to slot_logMessage,
 * which writes the entry and fills the audit buffers that postLogsToQLB flushes.
 */
#include "logger.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loggerprivate.h"
#include "logmask.h"

CLogger::CLogger(QString name, LogMode mode, bool withFileLine, bool withThreadId, LogFormat format)
    : m_name(name), m_mode(mode), m_format(format), m_withFileLine(withFileLine), m_withThreadId(withThreadId)
{
}

CLogger::CLogger() : m_name(QStringLiteral("General")) {}

// The copy gets no private part, so it must be initialized on its own before it logs anything.
CLogger::CLogger(const CLogger& other)
    : m_name(other.m_name), m_mode(other.m_mode), m_format(other.m_format), m_debugMode(other.m_debugMode),
      m_withFileLine(true), m_withThreadId(false)
{
    m_columns[0] = other.m_columns[0];
    m_columns[1] = other.m_columns[1];
}

// This copies only the name, mode and debug flag, and closes this logger's own private part. After
// an assignment the logger logs nothing until initialize runs again.
CLogger& CLogger::operator=(const CLogger& other)
{
    if (this == &other)
        return *this;
    m_name = other.m_name;
    m_mode = other.m_mode;
    m_debugMode = other.m_debugMode;
    QMutexLocker lock(&m_mutex);
    if (m_private) {
        m_private->slot_close();
        m_private = nullptr;
    }
    return *this;
}

// slot_close closes the files and schedules the private part for deleteLater, so its memory is
// freed by its thread's event loop, not here.
CLogger::~CLogger()
{
    if (m_private) {
        m_private->slot_close();
        m_private = nullptr;
    }
}

// The columns and format are copied at this point only; a later setColumnLength or setLogFormat
// call changes the CLogger's values, not the ones the entries use.
bool CLogger::initialize()
{
    m_private = new CLoggerPrivate();
    m_private->m_columns[0] = m_columns[0];
    m_private->m_columns[1] = m_columns[1];
    m_private->m_format = m_format;
    return true;
}

bool CLogger::registerLogFile(QString key, QString title)
{
    if (key.isEmpty())
        return false;
    QMutexLocker lock(&m_mutex);
    // A key that is already registered is refused before anything is opened, so the file already
    // under that key keeps its handle and header.
    if (!m_private || m_private->hasFile(key))
        return false;
    // The log carries controller answers: a new file is made away from other users, with its mode
    // given at creation, and a link in its place is never written through.
    const int fd = ::open(QFile::encodeName(key).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          LOG_FILE_MODE);
    if (fd < 0)
        return false;
    // A log an earlier version made with a wider mode is narrowed through the very file opened,
    // never by its name again; a narrower mode stays.
    struct stat info;
    // For example, a 0666 file gives 0666 & ~0640 = 0026, which is nonzero, so it is changed to
    // 0666 & 0640 = 0640; a 0600 file gives 0, so it stays as it is.
    if (::fstat(fd, &info) != 0
        || ((info.st_mode & 07777 & ~LOG_FILE_MODE) != 0 && ::fchmod(fd, info.st_mode & LOG_FILE_MODE) != 0)) {
        ::close(fd);
        return false;
    }
    // Because of AutoCloseHandle, closing the QFile also closes fd; if the open fails, the
    // descriptor is closed by hand.
    QFile* file = new QFile(key);
    if (!file->open(fd, QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return false;
    }
    if (m_ownerThread)
        file->moveToThread(m_ownerThread);
    // The private part owns the file from here on, and a duplicate key has already been refused
    // above.
    m_private->slot_addFile(key, title, file);
    return true;
}

void CLogger::unregisterLogFile(QString key)
{
    QMutexLocker lock(&m_mutex);
    if (m_private)
        m_private->slot_removeFile(key);
}

void CLogger::postLog(QString key, LogType level, QByteArray sourceFile, int line, QString message, int auditType)
{
    // Debug entries are dropped unless debug mode is on, before any text is built.
    if ((level == LOGTYPE_DEBUG && !m_debugMode) || !m_private)
        return;

    QString fileLine;
    if (m_withFileLine) {
        const QByteArray path(sourceFile.constData());   // up to the first zero byte
        const QString name = QFileInfo(QString::fromUtf8(path)).fileName();
        fileLine = QStringLiteral("%1:%2").arg(name).arg(line);
    }
    QString threadText;
    if (m_withThreadId) {
        const qint64 handle = static_cast<qint64>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
        threadText = QStringLiteral("Thread id: %1").arg(handle);
    }
    // The one door of every entry, the health log's included: shown and masked here, whoever posts.
    m_private->slot_logMessage(key, typeToString(level), QDateTime::currentDateTime(), fileLine, threadText,
                               loggedText(message), auditType);
}

void CLogger::setDebugMode(bool on) { m_debugMode = on; }
bool CLogger::getDebugMode() const { return m_debugMode; }

// An index other than 0 or 1 is ignored by the setter and reads as 0 in the getter.
void CLogger::setColumnLength(int index, int width)
{
    if (index == 0 || index == 1)
        m_columns[index] = width;
}

int CLogger::getColumnLength(int index) const
{
    return (index == 0 || index == 1) ? m_columns[index] : 0;
}

void CLogger::setLogFormat(LogFormat format) { m_format = format; }
CLogger::LogFormat CLogger::getLogFormat() const { return m_format; }

QString CLogger::typeToString(LogType level)
{
    switch (level) {
    case LOGTYPE_INFO: return QStringLiteral("[INFO]");
    case LOGTYPE_WARN: return QStringLiteral("[WARN]");
    case LOGTYPE_ERROR: return QStringLiteral("[ERROR]");
    case LOGTYPE_DEBUG: return QStringLiteral("[DEBUG]");
    default: return QStringLiteral("UNKNOWN");
    }
}

void CLogger::postLogsToQLB()
{
    if (!m_private)
        return;
    // The writer is created only once; if it is not set up, logToBlackBox returns and the buffers
    // keep their text.
    m_private->initializeAuditLogger();
    m_private->logToBlackBox();
}
