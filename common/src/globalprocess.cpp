#include "global.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QProcess>
#include <QSharedPointer>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "outsidevalues.h"

static const char kOrvLogSource[] = "../common/src/global";

namespace {
const int START_TIMEOUT_MS = 30000;
// Where every child is looked for, whatever PATH the caller of the agent had.
const char FIXED_SEARCH_PATH[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// The caller's environment with the fixed search path in place of its PATH.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), CGlobal::childSearchPath());
    return environment;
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

// The one place where the agent starts a child process and waits for it. A child still running
// when the process object goes is killed and reaped by QProcess. Standard input is the null
// device. Its output is read as it comes: past `outputCap` bytes (both streams together) the
// child is killed and the run fails, so that no cut output is ever taken for the whole. Outputs
// and the exit code are kept only for a child that exited.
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
    // Declared before the process: a child still running when the process object goes is read
    // to its end there.
    QByteArray standardOutput;
    QByteArray standardError;
    bool pastCap = false;
    QSharedPointer<QProcess> process(new QProcess());
    if (!process)
        return result;
    process->setWorkingDirectory(workDir);
    process->setProcessEnvironment(childEnvironment());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Nobody ever types into a child: one that asks for input reads the end of it at once
    // instead of waiting out its time-out (with the REST tool's lock held all the while).
    process->setStandardInputFile(QProcess::nullDevice());

    // Called from inside the waits below, as each piece of output arrives; once the process object
    // goes, nothing reaches it any more.
    const auto take = [&] {
        const QByteArray outPart = process->readAllStandardOutput();
        const QByteArray errPart = process->readAllStandardError();
        if (pastCap)
            return;
        if (standardOutput.size() + outPart.size() + standardError.size() + errPart.size() > outputCap) {
            pastCap = true;
            process->kill();
            return;
        }
        standardOutput += outPart;
        standardError += errPart;
    };
    QObject context;
    QObject::connect(process.data(), &QProcess::readyReadStandardOutput, &context, take);
    QObject::connect(process.data(), &QProcess::readyReadStandardError, &context, take);

    process->start(executable, arguments, QIODevice::ReadOnly);
    if (!process->waitForStarted(START_TIMEOUT_MS))
        return result;
    if (!process->waitForFinished(finishMsecs)) {
        result.end = ChildResult::End::TimedOut;
        return result;
    }
    take();
    if (pastCap) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("%1 wrote more than %2 bytes of output; it was stopped and its run "
                                             "counts as failed")
                                  .arg(QFileInfo(executable).fileName())
                                  .arg(outputCap));
        result.end = ChildResult::End::PastOutputCap;
        return result;
    }
    // A child that crashed has no exit code to report: that is not a finished run.
    if (process->exitStatus() != QProcess::NormalExit) {
        result.end = ChildResult::End::Crashed;
        result.signalNumber = process->exitCode();
        return result;
    }
    result.end = ChildResult::End::Exited;
    result.exitCode = process->exitCode();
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
