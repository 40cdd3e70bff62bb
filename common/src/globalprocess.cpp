#include "global.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outsidevalues.h"

static const char kOrvLogSource[] = "../common/src/global";

namespace {
// Where every child is looked for, whatever PATH the caller of the agent had.
const char FIXED_SEARCH_PATH[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// The caller's environment with the fixed search path in place of its PATH.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), CGlobal::childSearchPath());
    return environment;
}

// The same as the child's "NAME=value" entries, taken from the process's environment as its bytes
// stand: a value need not be text in the locale, and no decoding may change it.
QList<QByteArray> childEnvironmentEntries()
{
    QList<QByteArray> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const QByteArray variable(*entry);
        if (!variable.startsWith("PATH="))
            entries << variable;
    }
    entries << QByteArray("PATH=") + QFile::encodeName(CGlobal::childSearchPath());
    return entries;
}

// The program as the fixed search path finds it; a path is taken as it is. Empty when there is no
// such program: the caller's PATH is never searched, so a folder of the caller cannot stand in
// for a system tool.
QString programOnSearchPath(const QString& program)
{
    if (program.contains(QLatin1Char('/')))
        return program;
    return QStandardPaths::findExecutable(program,
                                          CGlobal::childSearchPath().split(QLatin1Char(':'), Qt::SkipEmptyParts));
}

// Why a child must not run with `arguments`, naming the first one that is not printable, or empty.
QString argumentsFault(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        const QString fault = argumentValueFault(argument);
        if (!fault.isEmpty())
            return QStringLiteral("its argument %1 %2").arg(shownValue(argument), fault);
    }
    return QString();
}

// The pipe's end `fd` read as far as it holds now, into `into`: false at its end or on an error,
// true while it may bring more.
bool readAvailable(int fd, QByteArray& into)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<int>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && errno == EAGAIN;
    }
}

// The child's exit, waited for without end.
int reaped(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A pipe whose reading end is the agent's (non-blocking) and whose writing end the child takes;
// both closed with the object.
struct OutputPipe {
    int fds[2] = {-1, -1};
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0 && ::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0; }
    void closeEnd(int end)
    {
        if (fds[end] >= 0)
            ::close(fds[end]);
        fds[end] = -1;
    }
    ~OutputPipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
};

// The one place where the agent starts a child process and waits for it. The child is spawned
// (the kernel starts it in the agent's memory until it runs its program, so no copy of the agent
// is made for it), with the caller's signal mask and SIGPIPE back to its default; a child still
// running at its time-out is killed and reaped. Standard input is the null device. Its output is
// read as it comes: past `outputCap` bytes (both streams together) the child is killed and the run
// fails, so that no cut output is ever taken for the whole. The run ends when the child does,
// with what its pipes hold then (a process it left behind may hold them open). Outputs and the
// exit code are kept only for a child that exited.
ChildResult startAndWait(const QString& workDir, const QString& program, const QStringList& arguments, int finishMsecs,
                         qint64 outputCap)
{
    ChildResult result;
    result.program = QFileInfo(program).fileName();
    result.refusal = argumentsFault(arguments);
    if (!result.refusal.isEmpty()) {
        result.end = ChildResult::End::Refused;
        return result;
    }
    const QString executable = programOnSearchPath(program);
    if (executable.isEmpty())
        return result;

    QList<QByteArray> words{QFile::encodeName(executable)};
    for (const QString& argument : arguments)
        words << QFile::encodeName(argument);
    QList<QByteArray> variables = childEnvironmentEntries();
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    OutputPipe out;
    OutputPipe err;
    if (!out.open() || !err.open())
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return result;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return result;
    }
    sigset_t defaulted;
    sigemptyset(&defaulted);
    sigaddset(&defaulted, SIGPIPE);
    const QByteArray folder = QFile::encodeName(workDir);
    bool prepared = ::posix_spawnattr_setsigdefault(&attributes, &defaulted) == 0
                    && ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0
                    && ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
                    && ::posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO) == 0
                    && ::posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO) == 0;
    if (prepared && !folder.isEmpty())
        prepared = ::posix_spawn_file_actions_addchdir_np(&actions, folder.constData()) == 0;
    pid_t pid = 0;
    const bool started =
        prepared && ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    out.closeEnd(1);
    err.closeEnd(1);
    if (!started)
        return result;

    // Woken by the child's end as by its output; without a process descriptor (an older kernel)
    // the wait looks for the end every 50 ms.
    const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    QElapsedTimer clock;
    clock.start();
    QByteArray standardOutput;
    QByteArray standardError;
    int status = 0;
    bool ended = false;
    const auto pastCap = [&] { return standardOutput.size() + standardError.size() > outputCap; };
    while (!ended && !pastCap()) {
        struct pollfd watched[3];
        nfds_t count = 0;
        for (int fd : {out.fds[0], err.fds[0], exitFd}) {
            if (fd >= 0)
                watched[count++] = {fd, POLLIN, 0};
        }
        int wait = -1;
        if (finishMsecs >= 0)
            wait = static_cast<int>(qMax<qint64>(0, finishMsecs - clock.elapsed()));
        if (exitFd < 0)
            wait = wait < 0 ? 50 : qMin(wait, 50);
        if (::poll(watched, count, wait) < 0 && errno != EINTR)
            break;
        if (out.fds[0] >= 0 && !readAvailable(out.fds[0], standardOutput))
            out.closeEnd(0);
        if (err.fds[0] >= 0 && !readAvailable(err.fds[0], standardError))
            err.closeEnd(0);
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        ended = waited == pid;
        if (!ended && finishMsecs >= 0 && clock.elapsed() >= finishMsecs)
            break;
    }
    if (exitFd >= 0)
        ::close(exitFd);
    if (!ended) {
        ::kill(pid, SIGKILL);
        status = reaped(pid);
    } else {
        // What the child wrote before its end.
        if (out.fds[0] >= 0)
            readAvailable(out.fds[0], standardOutput);
        if (err.fds[0] >= 0)
            readAvailable(err.fds[0], standardError);
    }
    if (pastCap()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("%1 wrote more than %2 bytes of output; it was stopped and its run "
                                             "counts as failed")
                                  .arg(QFileInfo(executable).fileName())
                                  .arg(outputCap));
        result.end = ChildResult::End::PastOutputCap;
        return result;
    }
    if (!ended) {
        result.end = ChildResult::End::TimedOut;
        return result;
    }
    // A child that crashed has no exit code to report: that is not a finished run.
    if (WIFSIGNALED(status)) {
        result.end = ChildResult::End::Crashed;
        result.signalNumber = WTERMSIG(status);
        return result;
    }
    result.end = ChildResult::End::Exited;
    result.exitCode = WEXITSTATUS(status);
    result.out = standardOutput.trimmed();
    result.err = standardError.trimmed();
    return result;
}

// Starts a child that outlives the agent, its output discarded.
bool startDetached(const QString& workDir, const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment, qint64& pid)
{
    // Qt's detached start goes on in the caller's folder when it cannot enter `workDir`: a program
    // named relative to a folder would then be another one. Only an absolute path, or a name the
    // fixed search path finds, is started.
    if (program.contains(QLatin1Char('/')) && !program.startsWith(QLatin1Char('/'))) {
        ORVLOG(
            LOGTYPE_ERROR,
            QStringLiteral("%1 is not started detached: it is not named by an absolute path").arg(shownValue(program)));
        return false;
    }
    const QString refused = argumentsFault(arguments);
    if (!refused.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("%1 was not run: %2").arg(QFileInfo(program).fileName(), refused));
        return false;
    }
    const QString executable = programOnSearchPath(program);
    if (executable.isEmpty())
        return false;
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setWorkingDirectory(workDir);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 childPid = 0;
    if (!process.startDetached(&childPid))
        return false;
    pid = childPid;
    return true;
}
}  // namespace

QString CGlobal::childSearchPath()
{
#ifdef ORVZELT_TEST_HOOKS
    const QString testPath = qEnvironmentVariable("ORVZELT_TEST_PATH");
    if (!testPath.isEmpty())
        return testPath;
#endif
    return QString::fromLatin1(FIXED_SEARCH_PATH);
}

QProcessEnvironment CGlobal::serviceEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), childSearchPath());
#ifdef ORVZELT_TEST_HOOKS
    // The test hooks and the doubles' knobs reach the service the tests start.
    const QProcessEnvironment caller = QProcessEnvironment::systemEnvironment();
    static const QStringList prefixes{QStringLiteral("ORVZELT_TEST_"), QStringLiteral("FAKE_"),
                                      QStringLiteral("ORVREST_"),      QStringLiteral("ORVMAVO_"),
                                      QStringLiteral("ASAN_"),         QStringLiteral("UBSAN_"),
                                      QStringLiteral("LSAN_")};
    for (const QString& name : caller.keys()) {
        for (const QString& prefix : prefixes) {
            if (name.startsWith(prefix))
                environment.insert(name, caller.value(name));
        }
    }
#endif
    return environment;
}

void CGlobal::takeAgentUmask()
{
    ::umask(AGENT_UMASK);
}

void CGlobal::settleServiceProcess()
{
    // Whatever the starter left: the fixed search path, files made no more open than 0644 and
    // 0755, and no working folder of the caller's held or used.
    qputenv("PATH", childSearchPath().toLocal8Bit());
    takeAgentUmask();
    if (::chdir("/") != 0)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to make \"/\" the working folder of the service"));
}

QString ChildResult::describe() const
{
    switch (end) {
    case End::Refused:
        return QStringLiteral("%1 was not run: %2").arg(program, refusal);
    case End::NotStarted:
        return QStringLiteral("%1 could not be started").arg(program);
    case End::TimedOut:
        return QStringLiteral("%1 did not finish in time and was stopped").arg(program);
    case End::Crashed:
        return QStringLiteral("%1 was ended by signal %2").arg(program).arg(signalNumber);
    case End::PastOutputCap:
        return QStringLiteral("%1 was stopped for writing too much output").arg(program);
    case End::Exited:
        break;
    }
    const QString exitLine = QStringLiteral("%1 exited with %2").arg(program).arg(exitCode);
    if (err.isEmpty())
        return exitLine;
    int budget = ERROR_OUTPUT_LOG_LIMIT;
    return exitLine + QStringLiteral(": ")
           + CGlobal::cutForLog(CGlobal::redactSecrets(CGlobal::fromCString(err)), budget);
}

ChildResult CGlobal::runChild(const QString& workDir, const QString& program, const QStringList& arguments, int msecs,
                              qint64 outputCap)
{
    return startAndWait(workDir, program, arguments, msecs, outputCap);
}

bool CGlobal::runProcessDetached(QString workDir, QString program, QStringList arguments, qint64& pid)
{
    return startDetached(workDir, program, arguments, childEnvironment(), pid);
}

bool CGlobal::startServiceProcess(const QString& program, const QStringList& arguments, qint64& pid)
{
    // The umask is the process's own and a child takes it over: set for the start only.
    const mode_t callers = ::umask(AGENT_UMASK);
    const bool started = startDetached(QStringLiteral("/"), program, arguments, serviceEnvironment(), pid);
    ::umask(callers);
    return started;
}

QString CGlobal::argumentPath(const QString& path)
{
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

bool CGlobal::isProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno != ESRCH;
}

void CGlobal::sleep(int msecs)
{
    msecs = scaledWait(msecs);
#ifdef ORVZELT_TEST_HOOKS
    if (waitTakenByTest(msecs))
        return;
#endif
    if (msecs <= 0)
        return;
    struct timespec request;
    request.tv_sec = msecs / 1000;
    request.tv_nsec = static_cast<long>(msecs % 1000) * 1000000L;
    ::nanosleep(&request, nullptr);
}

void CGlobal::initiateShutDown()
{
    if (QCoreApplication::instance())
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QEvent(static_cast<QEvent::Type>(SHUTDOWN_EVENT_TYPE)));
}
