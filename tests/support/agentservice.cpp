#include "agentservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <unistd.h>

#include "global.h"

namespace orvtest {

AgentService::AgentService(const AgentRunner& agent) : m_agent(agent) {}

AgentService::~AgentService()
{
    // Processes are found by scanning /proc for the binary path, so agents started by the service
    // itself are killed too, not only m_process.
    for (const qint64 pid : agentProcesses())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (m_process)
        m_process->waitForFinished(kWaitCapMs);
}

bool AgentService::start(const QStringList& arguments)
{
    // The service closes its standard descriptors at once: what it says goes to its log.
    m_process.reset(new QProcess);
    // The output goes to the null device, and the runner still records that name among its
    // background outputs.
    m_agent.prepareBackground(*m_process, arguments, QProcess::nullDevice());
    m_process->start();
    return m_process->waitForStarted(kWaitCapMs);
}

qint64 AgentService::pid() const
{
    return m_process ? m_process->processId() : 0;
}

QString AgentService::pidFile() const
{
    return m_agent.environment().value(QStringLiteral("ORVZELT_TEST_ROOT")) + QStringLiteral("/var/run/orvzeltd.pid");
}

bool AgentService::waitForPidFile() const
{
    return waitUntil([this] { return !readBytes(pidFile()).isEmpty(); }, kWaitCapMs);
}

bool AgentService::waitForLog(const QString& message, int count) const
{
    const QString written = LogFile::asWritten(message);
    return waitUntil([&] { return m_agent.serviceLog().messages().count(written) >= count; }, kWaitCapMs);
}

bool AgentService::signal(int signal) const
{
    // The pid() > 0 test keeps kill() from receiving 0, which would signal the test's whole
    // process group.
    return pid() > 0 && ::kill(static_cast<pid_t>(pid()), signal) == 0;
}

int AgentService::waitForEnd()
{
    if (!m_process || !m_process->waitForFinished(kWaitCapMs))
        return -1;
    // m_crashed changes only when the process has ended within the cap.
    m_crashed = m_process->exitStatus() == QProcess::CrashExit;
    return m_crashed ? -1 : m_process->exitCode();
}

int AgentService::stop()
{
    // The result of sending the signal is not checked; waitForEnd returns -1 if the service does
    // not end.
    signal(SIGUSR1);
    return waitForEnd();
}

QList<qint64> AgentService::agentProcesses() const
{
    QList<qint64> found;
    const QString executable = m_agent.binaryPath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QString comm;
        QStringList words;
        if (numeric && CGlobal::readProcessIdentity(pid, comm, words) && words.contains(executable))
            found << pid;
    }
    return found;
}

EngineStandIn::EngineStandIn(const QString& folder, Form form)
{
    const QString program = folder + QStringLiteral("/orvmavo_bin_x64");
    QDir().mkpath(folder);
    // Removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(program);
    if (form == Form::Executable)
        QFile::copy(QStringLiteral("/bin/sleep"), program);
    else
        writeBytes(program, "#!/bin/sh\nsleep \"$1\"\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (form == Form::ScriptInItsFolder)
        m_process.setWorkingDirectory(folder);
    // The script form is started by a relative name, resolved against the working folder set
    // above. In both forms 600 is passed on to sleep.
    m_process.start(form == Form::Executable ? program : QStringLiteral("./orvmavo_bin_x64"), {QStringLiteral("600")});
    // If the start fails, m_pid stays 0 and end() kills nothing.
    if (m_process.waitForStarted(AgentService::kWaitCapMs))
        m_pid = m_process.processId();
}

EngineStandIn::~EngineStandIn()
{
    end();
}

// Runs in the child before exec. setpgid(0, 0) makes the child's group id equal its pid, which is
// why end() can address the group as -m_pid.
void EngineStandIn::GroupLeader::setupChildProcess()
{
    ::setpgid(0, 0);
}

void EngineStandIn::end()
{
    // The whole group, whether or not its leader still runs: the script's `sleep` outlives a shell
    // killed alone. Once only: the group's number is free for reuse once it is gone.
    if (m_pid > 0 && !m_groupKilled) {
        ::kill(static_cast<pid_t>(-m_pid), SIGKILL);
        m_groupKilled = true;
    }
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(AgentService::kWaitCapMs);
}

}  // namespace orvtest
