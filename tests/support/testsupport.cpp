/*
 * Test helpers for the agent on Linux: a temporary root that the program's fixed paths are sent
 * into through ORVZELT_TEST_ROOT, readers that parse the logger's file back into tagged, timed
 * messages, and scoped objects that change process-wide state (environment variables, the wait
 * hook, the executable's folder, the file-size limit) and undo it in their destructors. Other
 * helpers start child processes (a flock holder, a signal-blocking sleeper, commands run as user
 * 65534 through setpriv) and lay out fake /proc entries below the root. GlobalLog, ScopedBinDir
 * and the simulated-process helpers rely on a TestRoot being made first, because they go through
 * the variable it sets.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include "global.h"
#include "loggerprivate.h"

namespace orvtest {

TestRoot::TestRoot()
{
    // Both the set flag and the old value are kept, so the destructor can tell a variable that was
    // unset from one that was set to an empty value.
    m_hadRoot = qEnvironmentVariableIsSet("ORVZELT_TEST_ROOT");
    m_previousRoot = qgetenv("ORVZELT_TEST_ROOT");
    qputenv("ORVZELT_TEST_ROOT", QFile::encodeName(m_dir.path()));
    // The folders are made up front so that code writing below the root, such as a PID file under
    // "/var/run", finds its parent folder.
    for (const char* folder : {"/opt/orv", "/var/run", "/tmp", "/media", "/proc", "/sys/block", "/etc"})
        QDir().mkpath(m_dir.path() + QLatin1String(folder));
}

TestRoot::~TestRoot()
{
    if (m_hadRoot)
        qputenv("ORVZELT_TEST_ROOT", m_previousRoot);
    else
        qunsetenv("ORVZELT_TEST_ROOT");
}

void TestRoot::write(const QString& fixedPath, const QByteArray& content) const
{
    const QString target = file(fixedPath);
    // The parent folders are made first, so write("/proc/5000000/comm") works on a fresh root.
    QDir().mkpath(QFileInfo(target).absolutePath());
    writeBytes(target, content);
}

GlobalLog::GlobalLog(const QString& logFileName)
{
    // Without a test root the log would be the machine's own, in "/opt/orv/orvzelt".
    if (qEnvironmentVariableIsEmpty("ORVZELT_TEST_ROOT")) {
        // An empty variable counts as missing too; the logger is then left untouched and the test
        // is marked failed but goes on.
        ADD_FAILURE() << "A log fixture needs an orvtest::TestRoot made before it";
        return;
    }
    CGlobal::setAppSettings(logFileName);
}

GlobalLog::~GlobalLog()
{
    // This runs even when the constructor returned early without setting up the logger.
    CGlobal::cleanUp();
}

QString GlobalLog::filePath() const
{
    // The path comes from the logger's global state as set up in the constructor, not from the
    // path a plain LogFile holds.
    return CGlobal::g_gLogFilepath;
}

QString LogFile::text() const
{
    return QString::fromUtf8(readBytes(filePath()));
}

QList<LogFile::Entry> LogFile::entries() const
{
    // An entry is its head, the message's pieces each followed by "\n" (every piece after the
    // first indented unless empty), and one more "\n".
    // Header boxes (lines of stars) may stand between entries.
    QList<Entry> result;
    // Each head's match marks where an entry starts; the body runs from the end of that head to
    // the start of the next, or to the end of the text.
    const QString all = text();
    // The pattern is the tag in brackets (or UNKNOWN), the timestamp, an optional bracketed field,
    // an optional thread id, then " :: "; multiline so "^" matches at each line start. Static, so
    // it is compiled once.
    static const QRegularExpression head(
        QStringLiteral("^(\\[[A-Z]+\\]|UNKNOWN) :: ([A-Z][a-z]{2}-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} [ap]m)"
                       "(?: :: \\[[^\\]\\n]*\\])?(?: :: Thread id: -?\\d+)? :: "),
        QRegularExpression::MultilineOption);
    QList<QRegularExpressionMatch> heads;
    QRegularExpressionMatchIterator it = head.globalMatch(all);
    while (it.hasNext())
        heads << it.next();
    for (int i = 0; i < heads.size(); ++i) {
        const int from = heads.at(i).capturedEnd();
        const int to = i + 1 < heads.size() ? heads.at(i + 1).capturedStart() : all.size();
        QString body = all.mid(from, to - from);
        const int box = body.indexOf(QStringLiteral("\n*****"));
        // Keeping the newline before the stars lets the "\n\n" check still apply: "msg\n\n*****"
        // finds the stars at index 4, keeps "msg\n\n", and the chop leaves "msg".
        if (box >= 0)
            body = body.left(box + 1);
        if (body.endsWith(QStringLiteral("\n\n")))
            body.chop(2);
        // Removing the indent after each line feed turns "a\n<indent>b" into "a\nb", the form that
        // asWritten produces for comparison.
        body.replace(QStringLiteral("\n") + QLatin1String(CLoggerPrivate::CONTINUATION_INDENT), QStringLiteral("\n"));
        Entry entry;
        entry.tag = heads.at(i).captured(1);
        // The C locale makes the month name and am/pm parse the same on any machine; a stamp that
        // does not fit the format gives an invalid QDateTime.
        entry.time = QLocale::c().toDateTime(heads.at(i).captured(2), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
        entry.message = body;
        result << entry;
    }
    return result;
}

QStringList LogFile::messages() const
{
    QStringList result;
    for (const Entry& entry : entries())
        result << entry.message;
    return result;
}

QString LogFile::asWritten(const QString& message)
{
    QStringList pieces;
    // Each line of the message is cut on its own, so a line feed always starts a new piece.
    for (const QString& part : message.split(QLatin1Char('\n'))) {
        QString rest = part;
        // do-while gives an empty line one empty piece instead of dropping it; a 250-character
        // line gives pieces of 100, 100 and 50 characters, each trimmed.
        do {
            pieces << rest.left(100).trimmed();
            rest = rest.mid(100);
        } while (!rest.isEmpty());
    }
    return pieces.join(QLatin1Char('\n'));
}

QList<QDateTime> LogFile::timesOf(const QString& message) const
{
    const QString written = asWritten(message);
    QList<QDateTime> times;
    // Every matching entry adds its time, so a message logged three times gives three times in log
    // order.
    for (const Entry& entry : entries()) {
        if (entry.message == written)
            times << entry.time;
    }
    return times;
}

QString LogFile::levelOf(const QString& message) const
{
    const QString written = asWritten(message);
    // Only the first match counts; an empty result cannot be told apart from an entry whose tag
    // was empty.
    for (const Entry& entry : entries()) {
        if (entry.message == written)
            return entry.tag;
    }
    return QString();
}

bool waitUntil(const std::function<bool()>& condition, int capMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tried before any sleep, so one that already holds returns at once; after
    // the cap a last failed try returns false, so the condition is called at least once.
    while (!condition()) {
        if (timer.elapsed() > capMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

ScopedWaitHook::ScopedWaitHook(std::function<void(int msecs)> hook)
{
    // The destructor clears the hook rather than putting back an earlier one.
    CGlobal::setWaitHookForTests(std::move(hook));
}

ScopedWaitHook::~ScopedWaitHook()
{
    CGlobal::setWaitHookForTests(nullptr);
}

WaitsEndOn::WaitsEndOn(std::function<bool(int wait)> until)
    : m_until(std::move(until)), m_hook([this](int msecs) {
          // Waits are numbered from 1: the third wait of 500 ms sleeps 500 ms and then polls
          // until(3).
          const int wait = ++m_waits;
          if (msecs > 0)
              QThread::msleep(static_cast<unsigned long>(msecs));
          // The result of waitUntil is dropped: once the ceiling passes, the wait simply ends.
          waitUntil([&] { return m_until(wait); });
      })
{
}

LockHolder::LockHolder(const QString& lockFile) : m_process(new QProcess)
{
    // The lock's waiters show in /proc/locks as "-> FLOCK ... <device>:<inode> ...".
    const char script[] = "inode=$(stat -c %i \"$1\") && touch \"$2\" || exit 1\n"
                          "until grep -q -- \"-> FLOCK .*:$inode \" /proc/locks; do sleep 0.05; done\n"
                          "date +%s%3N >\"$3\"\n";
    // flock holds the lock while the shell runs; "holder" becomes $0, so $1 is the lock file, $2
    // the "held" marker and $3 the "released" file. The shell exits after some waiter shows in
    // /proc/locks, which lets flock drop the lock.
    m_process->start(QStringLiteral("flock"),
                     {lockFile, QStringLiteral("sh"), QStringLiteral("-c"), QLatin1String(script),
                      QStringLiteral("holder"), lockFile, m_dir.filePath(QStringLiteral("held")),
                      m_dir.filePath(QStringLiteral("released"))});
    // waitForFinished(1) is a short poll that also stops the wait when the holder ends early; the
    // final check then makes a holder that quit before touching "held" count as not holding.
    m_holding = m_process->waitForStarted(kCeilingMs) && waitUntil([this] {
                    return QFile::exists(m_dir.filePath(QStringLiteral("held"))) || m_process->waitForFinished(1);
                })
                && QFile::exists(m_dir.filePath(QStringLiteral("held")));
}

LockHolder::~LockHolder()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kCeilingMs);
    }
}

qint64 LockHolder::releasedAtMs()
{
    if (m_process->state() != QProcess::NotRunning)
        m_process->waitForFinished(kCeilingMs);
    // A missing or empty "released" file reads as 0, matching "never" in the header.
    return readBytes(m_dir.filePath(QStringLiteral("released"))).trimmed().toLongLong();
}

SignalWitness::SignalWitness(const QString& program) : m_process(new QProcess)
{
    // A child starts with its parent's mask of blocked signals and keeps it through exec.
    sigset_t noted;
    sigset_t previous;
    // The signals are blocked in this thread only around the start, because a child inherits the
    // mask at fork and keeps it through exec.
    sigemptyset(&noted);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&noted, signal);
    pthread_sigmask(SIG_BLOCK, &noted, &previous);
    // "600" keeps the default sleep program alive for ten minutes.
    m_process->start(program, {QStringLiteral("600")});
    const bool started = m_process->waitForStarted(kCeilingMs);
    // The old mask is put back right after the start, so the test's own thread handles these
    // signals as before.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // m_pid stays 0 when the start failed; signalled() then reads a status file that does not
    // exist and returns false.
    if (started)
        m_pid = m_process->processId();
}

SignalWitness::~SignalWitness()
{
    m_process->kill();
    m_process->waitForFinished(kCeilingMs);
}

bool SignalWitness::signalled() const
{
    // "SigPnd" (for the thread) and "ShdPnd" (for the process): a hex mask of pending signals.
    for (const QByteArray& line : readBytes(QStringLiteral("/proc/%1/status").arg(m_pid)).split('\n')) {
        // Both prefixes are seven characters long, so mid(7) leaves just the hex mask; any set bit
        // means a signal is pending.
        if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
            && line.mid(7).trimmed().toULongLong(nullptr, 16) != 0)
            return true;
    }
    return false;
}

QByteArray captureStdout(const std::function<void()>& action)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stdout"));
    // Flushing before the switch keeps earlier buffered output on the real stdout; the flush in
    // restore pushes the action's buffered output into the file before descriptor 1 is put back.
    std::fflush(stdout);
    // The saved duplicate is what restore puts back on descriptor 1.
    const int saved = ::dup(1);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
    const auto restore = [saved] {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    };
    try {
        action();
    } catch (...) {
        restore();   // an exception that leaves the action must not take the test's output with it
        throw;
    }
    restore();
    return readBytes(path);
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QList<QByteArray> finishedLines(const QString& path)
{
    QByteArray content = readBytes(path);
    // lastIndexOf gives -1 without a line feed, so truncate(0) empties the content; "a\nb\nhal"
    // keeps "a\nb\n".
    content.truncate(content.lastIndexOf('\n') + 1);
    QList<QByteArray> lines;
    for (const QByteArray& line : content.split('\n')) {
        if (!line.trimmed().isEmpty())
            lines << line;
    }
    return lines;
}

QJsonObject json(const QByteArray& text)
{
    // Text that fails to parse, or parses to an array, gives an empty object.
    return QJsonDocument::fromJson(text).object();
}

QJsonObject jsonFile(const QString& path)
{
    return json(readBytes(path));
}

void writeBytes(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A file that cannot be opened is skipped without notice.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

int runAsLocalUser(const QString& program, const QStringList& arguments)
{
    const QString id = QString::number(kLocalUser);
    QProcess process;
    process.start(QStringLiteral("setpriv"),
                  QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                              QStringLiteral("--clear-groups"), program}
                      + arguments);
    // A timeout or a crash both give -1, so a real exit code of -1 cannot be told apart from them.
    if (!process.waitForFinished(kCeilingMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

void openToLocalUsers(const TestRoot& root)
{
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    for (const char* folder : {"/tmp", "/var/tmp"}) {
        QDir().mkpath(root.file(QLatin1String(folder)));
        ::chmod(QFile::encodeName(root.file(QLatin1String(folder))).constData(), 01777);
    }
}

bool giveToLocalUser(const QString& path)
{
    // lchown changes a link itself, not what it points to.
    return ::lchown(QFile::encodeName(path).constData(), kLocalUser, kLocalUser) == 0;
}

ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        qputenv(m_name.constData(), m_old);
    else
        qunsetenv(m_name.constData());
}

QString whyNoOtherUser()
{
    // Root is checked first, so a machine lacking both reports that root is missing.
    if (::geteuid() != 0)
        return QStringLiteral("acting as another user (setpriv) needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return QStringLiteral("acting as another user needs setpriv");
    return QString();
}

QString shellQuote(const QString& value)
{
    QString quoted = value;
    // Each quote becomes close-quote, escaped quote, reopen: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

int runAsNobody(const QString& command, QByteArray* errors)
{
    QProcess user;
    // Separate channels keep standard error apart from output so that it alone can be handed back.
    user.setProcessChannelMode(QProcess::SeparateChannels);
    user.start(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                QStringLiteral("--clear-groups"), QStringLiteral("sh"), QStringLiteral("-c"), command});
    if (!user.waitForStarted(kCeilingMs) || !user.waitForFinished(kCeilingMs)) {
        // A run that did not start or did not end is killed and reaped before returning -1.
        user.kill();
        user.waitForFinished();
        return -1;
    }
    if (errors)
        *errors = user.readAllStandardError();
    return user.exitStatus() == QProcess::NormalExit ? user.exitCode() : -1;
}

QString usersLinkedStagingValue(const TestRoot& root, const QString& copyOf)
{
    openToLocalUsers(root);
    const QString users = root.file(QStringLiteral("/tmp/u"));
    // The kernel resolves "<root>/tmp/u/lnk" to "<root>/tmp/u/a/b/c"; three ".." steps climb back
    // to "<root>/tmp/u", and the rest leads to kUsersLinkedFolder, which this command creates as
    // that user.
    QString steps = QStringLiteral("mkdir -p '%1/a/b/c' '%2' && ln -s a/b/c '%1/lnk' && echo user > '%2/packages'")
                        .arg(users, root.file(kUsersLinkedFolder));
    if (!copyOf.isEmpty())
        steps += QStringLiteral(" && cp -R '%1/.' '%2'").arg(copyOf, root.file(kUsersLinkedFolder));
    if (runAsNobody(steps) != 0)
        return QString();
    return users + QStringLiteral("/lnk/../../../opt/orv/orvzelt/stagingdirectory");
}

QString nobodysFolder(const TestRoot& root, const QString& fixedPath)
{
    const QString folder = root.file(fixedPath);
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    if (::chown(QFile::encodeName(folder).constData(), kNobody, kNobody) != 0)
        return QString();
    return folder;
}

qint64 startNamesake(QProcess& process, const QString& folder, const QString& argument, bool asNobody)
{
    const QString script = folder + QStringLiteral("/orvzelt");
    // The script reads standard input until it ends, so it idles as long as the QProcess keeps the
    // pipe open.
    writeBytes(script, "#!/bin/sh\nwhile read line; do :; done\n");
    ::chmod(QFile::encodeName(script).constData(), 0755);
    if (asNobody)
        process.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--reuid=%1").arg(kNobody), QStringLiteral("--regid=%1").arg(kNobody),
                       QStringLiteral("--clear-groups"), script, argument});
    else
        process.start(script, {argument});
    if (!process.waitForStarted(kCeilingMs))
        return 0;
    const qint64 pid = process.processId();
    // Between fork and exec the child still carries the test's name, so its comm is polled until
    // it reads "orvzelt" or the process stops.
    const auto named = [pid] { return readBytes(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "orvzelt"; };
    waitUntil([&] { return named() || process.state() != QProcess::Running; });
    return named() ? pid : 0;
}

bool ageFile(const QString& path, int seconds)
{
    struct timespec times[2];
    // Access and modification times are both set to whole seconds; flags 0 follows a link to its
    // target.
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

ScopedToolPath::ScopedToolPath(const QByteArray& path) : m_path("PATH", path), m_agentPath("ORVZELT_TEST_PATH", path) {}

QByteArray hostToolsPath()
{
    // The macro is a string literal, so it joins "/hosttools:" at compile time before the system
    // folders are appended.
    return QByteArray(ORVZELT_TEST_DOUBLES_DIR "/hosttools:") + kSystemToolFolders;
}

namespace {
// Simulated processes are numbered above the kernel's largest process number (2^22).
const qint64 kFirstSimulatedPid = 5000000;

// Only all-digit folder names count, so other entries under "<root>/proc" are neither numbered nor
// removed.
QStringList simulatedPids(const TestRoot& root)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    return QDir(root.file(QStringLiteral("/proc"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(number);
}
}  // namespace

qint64 simulateProcess(const TestRoot& root, const QString& commandLine, const QString& name, qint64 uid)
{
    // The new number is the highest existing one plus one, never below the first: with 5000000 and
    // 5000003 laid out, the next is 5000004.
    qint64 pid = kFirstSimulatedPid;
    for (const QString& taken : simulatedPids(root))
        pid = std::max(pid, taken.toLongLong() + 1);
    const QStringList words = commandLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // "/usr/local/bin/averylongprogramname" gives "averylongprogra"; an empty command line without
    // a name gives an empty comm.
    const QString comm = name.isEmpty() ? QFileInfo(words.value(0)).fileName().left(15) : name;
    const QByteArray user = QByteArray::number(uid < 0 ? static_cast<qint64>(::geteuid()) : uid);
    QByteArray cmdline;
    for (const QString& word : words)
        cmdline += QFile::encodeName(word) + '\0';
    const QString folder = QStringLiteral("/proc/%1/").arg(pid);
    root.write(folder + QStringLiteral("comm"), QFile::encodeName(comm) + '\n');
    // The four Uid fields (real, effective, saved, file system) all carry the same user.
    root.write(folder + QStringLiteral("status"), "Name:\t" + QFile::encodeName(comm) + "\nUid:\t" + user + '\t' + user
                                                      + '\t' + user + '\t' + user + '\n');
    root.write(folder + QStringLiteral("cmdline"), cmdline);
    return pid;
}

qint64 simulateUnreadableProcess(const TestRoot& root, const QString& name)
{
    // The name also serves as the command line.
    const qint64 pid = simulateProcess(root, name, name);
    const QString status = root.file(QStringLiteral("/proc/%1/status").arg(pid));
    QFile::remove(status);
    // A folder where the status file was makes any read of that file fail.
    QDir().mkpath(status);
    return pid;
}

void clearSimulatedProcesses(const TestRoot& root)
{
    for (const QString& pid : simulatedPids(root))
        QDir(root.file(QStringLiteral("/proc/") + pid)).removeRecursively();
}

// SIGXFSZ is ignored, so a write past the limit fails with an error instead of ending the process;
// the previous handler is kept for the destructor.
FullDisk::FullDisk(unsigned long bytes) : m_soft(RLIM_INFINITY), m_handler(std::signal(SIGXFSZ, SIG_IGN))
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    m_soft = limit.rlim_cur;
    // Only the soft limit changes; the hard limit is read back and passed unchanged.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FullDisk::~FullDisk()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_soft;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_handler);
}

ScopedBinDir::ScopedBinDir(const QString& folder) : m_previous(CGlobal::g_zeltBinDir.path())
{
    const QString root = qEnvironmentVariable("ORVZELT_TEST_ROOT");
    // The path is cleaned before the check, so "<root>/../y" fails; the trailing "/" keeps
    // "<root>x" from passing. The check only marks the test failed: the folder is still set.
    if (root.isEmpty() || !QDir::cleanPath(folder).startsWith(root + QLatin1Char('/')))
        ADD_FAILURE() << "The agent's folder " << folder.toStdString() << " lies outside the test root ["
                      << root.toStdString() << "]: give it a folder inside the root";
    CGlobal::g_zeltBinDir = QDir(folder);
}

ScopedBinDir::~ScopedBinDir()
{
    CGlobal::g_zeltBinDir = QDir(m_previous);
}

QString strictJsonMismatch(const QByteArray& expected, const QByteArray& actual, const QString& member)
{
    QTemporaryDir dir;
    writeBytes(dir.filePath(QStringLiteral("expected.json")), expected);
    writeBytes(dir.filePath(QStringLiteral("actual.json")), actual);
    QStringList arguments{QStringLiteral("-IS"), QStringLiteral(ORVZELT_SOURCE_DIR "/tests/support/strictjson.py"),
                          dir.filePath(QStringLiteral("expected.json")), dir.filePath(QStringLiteral("actual.json"))};
    if (!member.isEmpty())
        arguments << member;
    QProcess python;
    // -IS runs Python isolated and without site set-up, leaving the helper unaffected by the
    // user's PYTHON* variables.
    python.start(QString::fromLatin1(kPython), arguments);
    // A failed start also makes waitForFinished return false, so it gives this same message.
    if (!python.waitForFinished(kCeilingMs) || python.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("python3 did not run");
    if (python.exitCode() == 0)
        return QString();
    // Both streams are joined, so the helper's report and any Python error text both reach the
    // test.
    return QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError()).trimmed();
}

}  // namespace orvtest
