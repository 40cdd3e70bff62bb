#ifndef ORVZELT_TESTSUPPORT_H
#define ORVZELT_TESTSUPPORT_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace orvtest {

// A temporary root for every fixed system path of the program (ORVZELT_TEST_ROOT), with the usual
// folders made. The variable is restored when the root goes.
class TestRoot
{
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    QString path() const { return m_dir.path(); }
    // root + the fixed absolute path
    QString file(const QString& fixedPath) const { return m_dir.path() + fixedPath; }
    // Writes a file below the root, making its folders.
    void write(const QString& fixedPath, const QByteArray& content) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previousRoot;
    bool m_hadRoot = false;
};

// The entries of one log file as the logger writes them.
class LogFile
{
public:
    explicit LogFile(const QString& path = QString()) : m_path(path) {}
    virtual ~LogFile() = default;
    LogFile(const LogFile&) = default;
    LogFile& operator=(const LogFile&) = default;

    QString text() const;
    // The messages of the entries in order (the part after the last " :: " of each entry's first
    // line, with continuation lines joined by "\n").
    QStringList messages() const;
    // Whether an entry was written for this message (as the log writes it: cut into lines of at
    // most 100 characters, each trimmed).
    bool contains(const QString& message) const { return messages().contains(asWritten(message)); }
    // The level tag of the first entry written for this message, or "" when there is none.
    QString levelOf(const QString& message) const;
    static QString asWritten(const QString& message);

protected:
    virtual QString filePath() const { return m_path; }

private:
    struct Entry {
        QString tag;
        QString message;
    };
    QList<Entry> entries() const;

    QString m_path;
};

// Sets up the global logger as the program does, inside a test root, and reads its log back.
class GlobalLog : public LogFile
{
public:
    explicit GlobalLog(const QString& logFileName = QStringLiteral("orvzelt.log"));
    ~GlobalLog() override;
    GlobalLog(const GlobalLog&) = delete;
    GlobalLog& operator=(const GlobalLog&) = delete;

protected:
    QString filePath() const override;
};

// Waits, in steps of 20 ms, until `condition` holds; false when it did not within `capMs`.
bool waitUntil(const std::function<bool()>& condition, int capMs = 30000);

// Runs `action` with standard output sent to a file and gives back what it printed.
QByteArray captureStdout(const std::function<void()>& action);

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& content);

// The JSON object of a text, or of a file's content; empty when it holds none.
QJsonObject json(const QByteArray& text);
QJsonObject jsonFile(const QString& path);

// Empty when `actual` (or its member `member`) is strict JSON that carries `expected`'s values,
// integers as integers, as python's json module reads them (tests/support/strictjson.py);
// otherwise the first difference.
QString strictJsonMismatch(const QByteArray& expected, const QByteArray& actual, const QString& member = QString());

// A scoped environment variable.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();

private:
    QByteArray m_name;
    QByteArray m_old;
    bool m_had;
};

// The executable's folder as the agent's in-process code sees it (CGlobal::g_zeltBinDir), set
// for one scope: the settings backups and the link to the registry file start from it.
class ScopedBinDir
{
public:
    explicit ScopedBinDir(const QString& folder);
    ~ScopedBinDir();
    ScopedBinDir(const ScopedBinDir&) = delete;
    ScopedBinDir& operator=(const ScopedBinDir&) = delete;

private:
    QString m_previous;
};

}  // namespace orvtest

#endif
