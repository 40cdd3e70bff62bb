#ifndef ORVZELT_TESTSUPPORT_H
#define ORVZELT_TESTSUPPORT_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QProcess;

#include <unistd.h>

namespace orvtest {

// How long a test waits for an event (a file, a log line, a process's end, a whole run of the
// agent) before it gives up. A ceiling for a busy machine, where one run of the agent can take
// minutes; a passing test never comes near it, and no test asserts how long anything took.
constexpr int kCeilingMs = 600000;

// The interpreter of every Python test double and helper (tests/CMakeLists.txt): the distribution's
// own, never the first "python3" on PATH, which may be a version manager's slow shim. "-IS" in
// front of a helper's arguments leaves out the site set-up and the PYTHON* variables, as the
// doubles' first lines do.
inline constexpr char kPython[] = ORVZELT_TEST_PYTHON;

// The folders of the host's own programs, the agent's fixed search path: what a test gives after
// its own folders when the agent's children need the host's tools (hostToolsPath).
inline constexpr char kSystemToolFolders[] = "/usr/sbin:/usr/bin:/sbin:/bin";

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

    QString path() const { return filePath(); }
    QString text() const;
    // The messages of the entries in order (the part after the last " :: " of each entry's first
    // line, with continuation lines joined by "\n", their indent left out).
    QStringList messages() const;
    // Whether an entry was written for this message (as the log writes it: cut into lines of at
    // most 100 characters, each trimmed).
    bool contains(const QString& message) const { return messages().contains(asWritten(message)); }
    // The level tag of the first entry written for this message, or "" when there is none.
    QString levelOf(const QString& message) const;
    // When the entries written for this message were logged (to the millisecond), in order.
    QList<QDateTime> timesOf(const QString& message) const;
    static QString asWritten(const QString& message);

protected:
    virtual QString filePath() const { return m_path; }

private:
    struct Entry {
        QString tag;
        QDateTime time;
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
bool waitUntil(const std::function<bool()>& condition, int capMs = kCeilingMs);

// For one scope, the fixed waits of the agent's code in this process (CGlobal::sleep,
// CORVTOOLSApplication::timeToWait) go to `hook` with their scaled length instead of the clock.
class ScopedWaitHook
{
public:
    explicit ScopedWaitHook(std::function<void(int msecs)> hook);
    ~ScopedWaitHook();
    ScopedWaitHook(const ScopedWaitHook&) = delete;
    ScopedWaitHook& operator=(const ScopedWaitHook&) = delete;
};

// For one scope, those waits end on an event as well as on the clock: the scope's n-th wait takes
// its scaled length and then lasts until `until(n)` holds (at most the ceiling). So a test orders
// what the agent sees after a wait against another process by a hand-shake, not by the wait's
// length.
class WaitsEndOn
{
public:
    explicit WaitsEndOn(std::function<bool(int wait)> until);

private:
    std::function<bool(int)> m_until;
    int m_waits = 0;
    ScopedWaitHook m_hook;
};

// The flock lock of a file, held by another process (`flock` running a shell) until some process
// waits for that lock, as /proc/locks shows: a test sees the agent wait for the lock without
// timing it. The holder is killed when this object goes.
class LockHolder
{
public:
    // Starts the holder and waits until it holds the lock (the file is made when missing).
    explicit LockHolder(const QString& lockFile);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool holding() const { return m_holding; }
    // Waits until the holder has let go; when it did, in milliseconds since the epoch (0: never).
    qint64 releasedAtMs();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    bool m_holding = false;
};

// A live process, a child of the test, that takes note of a signal sent to it instead of ending:
// `program` (a copy of `sleep` where a test needs another name) sleeping with SIGHUP, SIGINT,
// SIGTERM, SIGUSR1 and SIGUSR2 blocked, so that such a signal stays pending, where signalled()
// sees it at once. Killed when this object goes.
class SignalWitness
{
public:
    explicit SignalWitness(const QString& program = QStringLiteral("sleep"));
    ~SignalWitness();
    SignalWitness(const SignalWitness&) = delete;
    SignalWitness& operator=(const SignalWitness&) = delete;

    qint64 pid() const { return m_pid; }
    bool signalled() const;

private:
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
};

// Runs `action` with standard output sent to a file and gives back what it printed.
QByteArray captureStdout(const std::function<void()>& action);

QByteArray readBytes(const QString& path);
void writeBytes(const QString& path, const QByteArray& content);
// The lines of a call log that its writers have finished, each ended by a line feed (empty ones
// left out): a record that a double is appending at this instant is not read half.
QList<QByteArray> finishedLines(const QString& path);

// The JSON object of a text, or of a file's content; empty when it holds none.
QJsonObject json(const QByteArray& text);
QJsonObject jsonFile(const QString& path);

// Empty when `actual` (or its member `member`) is strict JSON that carries `expected`'s values,
// integers as integers, as python's json module reads them (tests/support/strictjson.py);
// otherwise the first difference.
QString strictJsonMismatch(const QByteArray& expected, const QByteArray& actual, const QString& member = QString());

// The hidden file by which an earlier version of the agent marked a staging directory as its own.
inline const QString kStagingMark = QStringLiteral(".orvzelt-staging");

// The password that tests put into the addresses they hand the agent (the baseline images' URLs
// among them). The agent must show it nowhere: AgentRunner fails a test whose agent printed it or
// logged it, as it is or percent-encoded. It holds "#", "?" and "/", which end an address's
// authority, as an administrator may paste it; an address the agent must take carries it
// percent-encoded (kSeededPasswordInUrl), since a URL reads a raw "#" as its fragment.
inline const QString kSeededPassword = QStringLiteral("Seeded#pa55?w/rd");
inline const QString kSeededPasswordInUrl = QStringLiteral("Seeded%23pa55%3Fw%2Frd");

// A local user of the machine without privileges (user and group 65534, no other groups), for the
// steps such a user takes in a test; taking on that identity needs root (ORVTEST_SKIP_UNLESS_ROOT).
constexpr unsigned kLocalUser = 65534;
// Runs `program` with `arguments` as that user (setpriv): its exit code, -1 when it did not run to
// its end.
int runAsLocalUser(const QString& program, const QStringList& arguments);
// Lets local users into the test root as into a machine's root: the root's folder may be entered
// by all, and its "/tmp" and "/var/tmp" are sticky folders everyone may write into.
void openToLocalUsers(const TestRoot& root);
// Gives the file or folder at `path` (not a link's target) to the local user.
bool giveToLocalUser(const QString& path);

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

// The folders where programs are looked for, for one scope: PATH for the test's own children and
// ORVZELT_TEST_PATH, which in a build with test hooks takes the place of the agent's fixed search
// path for every child it runs (the doubles are found there, or, for a folder without a tool,
// nothing is).
class ScopedToolPath
{
public:
    explicit ScopedToolPath(const QByteArray& path);

private:
    ScopedEnv m_path;
    ScopedEnv m_agentPath;
};
// The fake host tools' folder first, then the host's own (kSystemToolFolders).
QByteArray hostToolsPath();

// ---- simulated processes ------------------------------------------------------------------------
// The agent reads the host's process list from "/proc" through its test root: "<root>/proc" holds
// the processes a test lays out there, each a folder "<pid>" with "comm" (its name), "status" (its
// "Uid:" line) and "cmdline" (its words, each ended by a zero byte) as the kernel writes them. A
// root's process list starts empty. (A process judged by its number, such as the one a PID file
// names, is a real one: those reads never go through the root.)
//
// Adds a process that runs the blank-separated `commandLine` as `uid` (-1: the test's own user),
// named `name`, else the file name of its first word cut to 15 characters, as the kernel names it;
// its number, above every real one the test could meet.
qint64 simulateProcess(const TestRoot& root, const QString& commandLine, const QString& name = QString(),
                       qint64 uid = -1);
// Adds a process named `name` whose status cannot be read (a folder stands in its place), so that
// a list holding it cannot be read whole; its number.
qint64 simulateUnreadableProcess(const TestRoot& root, const QString& name);
// Removes every process laid out in the root.
void clearSimulatedProcesses(const TestRoot& root);

// ---- another local user ------------------------------------------------------------------------
// The unprivileged user that plays another user of the machine (65534, "nobody"). Its commands
// run through `setpriv --reuid=65534 --regid=65534 --clear-groups`, which only root may do.
inline constexpr unsigned kNobody = 65534;
// Why another user cannot act in this run (not root, or no setpriv), or empty when it can. A test
// skips with this text.
QString whyNoOtherUser();
// Runs the shell command line `command` (sh -c) as that user: its exit code, or -1 when it did not
// run or did not end within the ceiling. Its standard error goes to `errors` when given.
int runAsNobody(const QString& command, QByteArray* errors = nullptr);
// Quotes a value as one word of such a command line.
QString shellQuote(const QString& value);
// Lets that user reach the test root (the root folder becomes 0755) and gives it a folder of its
// own there, "<root><fixedPath>", made with its parents; the folder's path.
QString nobodysFolder(const TestRoot& root, const QString& fixedPath);
// A staging directory value with that user's trap in it:
// "<root>/tmp/u/lnk/../../../opt/orv/orvzelt/stagingdirectory". Written clean it names the default
// staging directory; the kernel resolves it through the user's link "<root>/tmp/u/lnk" -> "a/b/c"
// into the user's own folder (kUsersLinkedFolder below the root), which the user makes with a file
// "packages" in it and, when `copyOf` is given, a copy of that folder's content. Local users are
// let into the root first (openToLocalUsers). Empty when the user could not make it.
inline const QString kUsersLinkedFolder = QStringLiteral("/tmp/u/opt/orv/orvzelt/stagingdirectory");
QString usersLinkedStagingValue(const TestRoot& root, const QString& copyOf = QString());
// A process the kernel names "orvzelt", as the agent's, that idles until its input ends: a script
// "<folder>/orvzelt" run with `argument` in `process`, by that user when `asNobody`. Its pid once
// it bears the name, 0 when it could not start.
qint64 startNamesake(QProcess& process, const QString& folder, const QString& argument, bool asNobody);

// Sets the modification time of the file at `path` `seconds` before now.
bool ageFile(const QString& path, int seconds);

// A full disk for this process: every file it writes may hold at most `bytes` (RLIMIT_FSIZE), so a
// longer write fails as on a disk without room (the signal the kernel sends then is ignored).
// Child processes would inherit it: nothing may be started meanwhile. Restored when it goes.
class FullDisk
{
public:
    explicit FullDisk(unsigned long bytes);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    unsigned long m_soft;
    void (*m_handler)(int);
};

// The executable's folder as the agent's in-process code sees it (CGlobal::g_zeltBinDir), set
// for one scope: the settings backups, the installation backup and the link to the registry file
// start from it. It must lie inside the test root (made before it), or the test fails. A test
// that sets none finds a folder of its own outside every root that its agent may not write into
// (testmain.cpp): no test reads or writes another test's backups.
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

// A test that acts as a local user needs root to take on that user's identity.
#define ORVTEST_SKIP_UNLESS_ROOT()                                                                                     \
    do {                                                                                                               \
        if (::geteuid() != 0)                                                                                          \
            GTEST_SKIP() << "acting as a local user needs root; the tests do not run as root";                         \
    } while (0)

#endif
