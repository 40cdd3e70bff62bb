/*
 * Stages the fake update engine for one test and reads back what it did, all through files in a
 * state folder that the running engine shares with this helper. Both constructors create that
 * folder and export its path in ORVMAVO_FAKE_HOME until the helper is destroyed; the two-argument
 * one also copies the program into the staging directory. Tests steer the engine by rewriting
 * scenario.json, where set and holdUntil read, merge and rewrite the whole file. They inspect it
 * through calls.jsonl, /proc and the input copies it leaves. The static helpers copy programs and
 * poll for process exit without needing an instance.
 */
#include "fakeengine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "global.h"
#include "testsupport.h"

namespace orvtest {

namespace {
const char kEngineSource[] = ORVZELT_TEST_DOUBLES_DIR "/engine/orvmavo_bin_x64";
const char kGatherLogsSource[] = ORVZELT_TEST_DOUBLES_DIR "/engine/gatherlogs.sh";
// Owner read, write and execute; group and others read and execute: mode 0755.
const QFileDevice::Permissions kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther;

// Copies a double's program to `path` (folders made, mode 0755).
void copyProgram(const QString& source, const QString& path)
{
    // The folder is made first so the copy has somewhere to land, and any old copy is removed so
    // writeBytes creates a fresh file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    const QByteArray program = readBytes(source);
    writeBytes(path, program);
    // An empty source, a copy that reads back different, or a failed chmod each mark the test
    // failed, but the test goes on.
    if (program.isEmpty() || readBytes(path) != program || !QFile::setPermissions(path, kExecutable))
        ADD_FAILURE() << "cannot install " << source.toStdString() << " at " << path.toStdString();
}

// How often `text` stands in `content`, counted as the engine counts it: without overlaps.
int timesIn(const QByteArray& content, const QByteArray& text)
{
    // Matches are counted without overlap: "aaaa" holds "aa" twice here (at 0 and 2), not three
    // times.
    int times = 0;
    for (int at = content.indexOf(text); at >= 0; at = content.indexOf(text, at + text.size()))
        ++times;
    return times;
}

// Whether a process is gone or left as a zombie.
bool hasEnded(qint64 pid)
{
    // Signal 0 only tests existence; ESRCH means the process is gone, while any other outcome
    // falls through to /proc.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    const QByteArray stat = readBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    // The stat line is "pid (comm) state ...", and comm may itself hold spaces or ')', so the
    // state letter is taken two characters after the last ')'; an unreadable file counts as ended.
    const int end = stat.lastIndexOf(')');
    return stat.isEmpty() || (end >= 0 && stat.mid(end + 2, 1) == "Z");
}
}  // namespace

FakeEngine::FakeEngine(const TestRoot& root, const QString& stagingDir)
    : m_root(root.path()), m_stagingDir(stagingDir), m_home(root.file(QStringLiteral("/fake_engine")))
{
    QDir().mkpath(m_home);
    m_env.reset(new ScopedEnv("ORVMAVO_FAKE_HOME", QFile::encodeName(m_home)));
    installAt(programPath());
}

// m_stagingDir stays empty here, so engineFolder is "/x64" and programPath is
// "/x64/orvmavo_bin_x64".
FakeEngine::FakeEngine(const TestRoot& root) : m_root(root.path()), m_home(root.file(QStringLiteral("/fake_engine")))
{
    QDir().mkpath(m_home);
    m_env.reset(new ScopedEnv("ORVMAVO_FAKE_HOME", QFile::encodeName(m_home)));
}

FakeEngine::~FakeEngine() = default;

QString FakeEngine::sourcePath()
{
    return QString::fromUtf8(kEngineSource);
}

void FakeEngine::installAt(const QString& path)
{
    copyProgram(sourcePath(), path);
}

QString FakeEngine::placeGatherLogs(const QString& folder)
{
    const QString path = folder + QStringLiteral("/gatherlogs.sh");
    copyProgram(QString::fromUtf8(kGatherLogsSource), path);
    return path;
}

bool FakeEngine::waitForExit(qint64 pid, int msecs)
{
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms; the clock is checked before each sleep, so false comes only after more
    // than msecs have passed, and an already ended pid returns true at once.
    while (!hasEnded(pid)) {
        if (clock.elapsed() > msecs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QJsonObject FakeEngine::scenario() const
{
    // A missing or unparsable file yields an empty object, which leaves every knob at the engine's
    // default.
    return QJsonDocument::fromJson(readBytes(m_home + QStringLiteral("/scenario.json"))).object();
}

void FakeEngine::setScenario(const QJsonObject& scenario)
{
    // QSaveFile writes a temporary file and renames it on commit, so an engine reading at the same
    // time sees the old scenario or the new one, never half of one.
    QSaveFile file(m_home + QStringLiteral("/scenario.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(scenario).toJson()) < 0 || !file.commit())
        ADD_FAILURE() << "cannot write the fake engine's scenario";
}

void FakeEngine::set(const QString& form, const QString& key, const QJsonValue& value)
{
    // Read, merge, rewrite: set("version", "output", ...) on {"install": {...}} keeps the install
    // object and adds version.output.
    QJsonObject all = scenario();
    QJsonObject knobs = all.value(form).toObject();
    knobs.insert(key, value);
    all.insert(form, knobs);
    setScenario(all);
}

void FakeEngine::holdUntil(const QString& form, const QString& file, const QString& text)
{
    // Without text the gate is only {"file": file}, and the engine waits for the file to exist.
    // With text, "counted" records how often the file already holds it: if the text is there twice
    // now, counted is 2, and the run stays held until the text appears more often than that.
    QJsonObject gate{{QStringLiteral("file"), file}};
    if (!text.isEmpty()) {
        gate.insert(QStringLiteral("holds"), text);
        // A run already held counts from here, before the test can write the text.
        gate.insert(QStringLiteral("counted"), timesIn(readBytes(file), text.toUtf8()));
    }
    set(form, QStringLiteral("hold_until"), gate);
}

void FakeEngine::holdInstallationUntilWaitedFor(const QString& agentLog)
{
    // Logged by DEPLOYFINISH on each turn of its wait while the engine runs.
    holdUntil(QStringLiteral("install"), agentLog, QStringLiteral("Waiting for ORVMAVO to exit"));
}

QList<QJsonObject> FakeEngine::calls() const
{
    QList<QJsonObject> result;
    for (const QByteArray& line : finishedLines(m_home + QStringLiteral("/calls.jsonl"))) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // A line that is not an object is reported but still appended, as an empty object, so the
        // list keeps one entry per line read.
        if (!document.isObject())
            ADD_FAILURE() << "fake engine: a call record is not a JSON object: " << line.constData();
        result << document.object();
    }
    return result;
}

QList<QJsonObject> FakeEngine::calls(const QString& form) const
{
    QList<QJsonObject> result;
    for (const QJsonObject& call : calls()) {
        // A record without "form" reads as "", so calls("") also returns those records.
        if (call.value(QStringLiteral("form")).toString() == form)
            result << call;
    }
    return result;
}

QList<QJsonObject> FakeEngine::unexpectedCalls() const
{
    QList<QJsonObject> result;
    for (const QJsonObject& call : calls()) {
        // A missing "unexpected" reads as false.
        if (call.value(QStringLiteral("unexpected")).toBool())
            result << call;
    }
    return result;
}

QList<qint64> FakeEngine::runningPids() const
{
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QString comm;
        QStringList words;
        // A process counts only when programPath is one whole word among its arguments. Entries
        // that are not numbers, or whose identity cannot be read, are skipped.
        if (numeric && CGlobal::readProcessIdentity(pid, comm, words) && words.contains(programPath()))
            found << pid;
    }
    return found;
}

QByteArray FakeEngine::inputCopy(const QJsonObject& call) const
{
    const QString name = call.value(QStringLiteral("input_copy")).toString();
    // An absent or empty "input_copy" gives an empty array without touching the disk.
    return name.isEmpty() ? QByteArray() : readBytes(m_home + QLatin1Char('/') + name);
}

void FakeEngine::clearCalls()
{
    // Only the call log goes; the scenario and any input copies stay.
    QFile::remove(m_home + QStringLiteral("/calls.jsonl"));
}

}  // namespace orvtest
