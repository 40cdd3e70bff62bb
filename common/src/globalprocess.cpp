#include "global.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QSharedPointer>

#include <cerrno>
#include <csignal>
#include <ctime>

static const char kOrvLogSource[] = "../common/src/global";

namespace {
const int START_TIMEOUT_MS = 30000;

// The one place where the agent starts a child process and waits for it. A child still running
// when the process object goes is killed and reaped by QProcess. Standard input is the null
// device. Outputs are written only on success.
bool runChild(const QString& workDir, const QString& program, const QStringList& arguments, int startMsecs,
              int finishMsecs, QByteArray* out, QByteArray* err, int* exitCode)
{
    QSharedPointer<QProcess> process(new QProcess());
    if (!process)
        return false;
    process->setWorkingDirectory(workDir);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Nobody ever types into a child: one that asks for input reads the end of it at once
    // instead of waiting out its time-out (with the REST tool's lock held all the while).
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, arguments, QIODevice::ReadOnly);
    if (startMsecs >= 0 && !process->waitForStarted(startMsecs))
        return false;
    if (!process->waitForFinished(finishMsecs))
        return false;
    // A child that crashed has no exit code to report: that is not a finished run.
    if (process->exitStatus() != QProcess::NormalExit)
        return false;
    if (out)
        *out = process->readAllStandardOutput().trimmed();
    if (err)
        *err = process->readAllStandardError().trimmed();
    if (exitCode)
        *exitCode = process->exitCode();
    return true;
}
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList arguments, QByteArray& out, QByteArray& err,
                         int& exitCode, int msecs)
{
    return runChild(workDir, program, arguments, START_TIMEOUT_MS, msecs, &out, &err, &exitCode);
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList arguments, QByteArray& out, QByteArray& err,
                         int msecs)
{
    return runChild(workDir, program, arguments, START_TIMEOUT_MS, msecs, &out, &err, nullptr);
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList arguments, QByteArray& out, int msecs)
{
    return runChild(workDir, program, arguments, START_TIMEOUT_MS, msecs, &out, nullptr, nullptr);
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList arguments, int msecs)
{
    return runChild(workDir, program, arguments, START_TIMEOUT_MS, msecs, nullptr, nullptr, nullptr);
}

bool CGlobal::runProcessDetached(QString workDir, QString program, QStringList arguments, qint64& pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workDir);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 childPid = 0;
    if (!process.startDetached(&childPid))
        return false;
    pid = childPid;
    return true;
}

bool CGlobal::execCmdWithOutput(const QString& command, QByteArray& out)
{
    ORVLOG(LOGTYPE_DEBUG, QStringLiteral("exec command: %1").arg(command));
    // 5 s in all, start included.
    QByteArray output;
    int exitCode = 0;
    if (!runChild(QString(), QStringLiteral("sh"), QStringList() << QStringLiteral("-c") << command, -1, 5000,
                  &output, nullptr, &exitCode)) {
        ORVLOG(LOGTYPE_WARN, QStringLiteral("Warning: Failed to exec %1.").arg(command));
        return false;
    }
    out = output;
    return true;
}

QString CGlobal::shellQuote(const QString& value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString CGlobal::argumentPath(const QString& path)
{
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

bool CGlobal::execute(QString command, QByteArray& out, QString outFile, QStringList arguments, bool removeOutFile)
{
    Q_UNUSED(arguments);
    const bool removable = removeOutFile && !outFile.endsWith(QStringLiteral("/dev/null"));
    if (removable && QFile::exists(outFile))
        QFile::remove(outFile);

    // The command is the caller's shell text; the output file is a path and goes in as one word.
    int exitCode = -1;
    const bool finished = runChild(QString(), QStringLiteral("/bin/sh"),
                                   QStringList() << QStringLiteral("-c")
                                                 << command + QStringLiteral(" > ") + shellQuote(outFile),
                                   START_TIMEOUT_MS, -1, nullptr, nullptr, &exitCode);

    QFile file(outFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Could not open the file : ") + outFile);
        return false;
    }
    out = file.readAll();
    file.close();
    if (removable)
        QFile::remove(outFile);
    // A command that failed is not reported as done.
    return finished && exitCode == 0;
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
