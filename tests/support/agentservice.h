#ifndef ORVZELT_AGENTSERVICE_H
#define ORVZELT_AGENTSERVICE_H

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

#include "agentrunner.h"

namespace orvtest {

// The built agent run as the service in a test root: `orvzelt /svc` started in the background from
// the runner's installed copy, with the runner's environment and working folder. The service closes
// its standard descriptors, so what it did is read from "orvzelt_service.log"
// (AgentRunner::serviceLog) and the controller's call log.
//
// When this object goes, every process still running the root's agent executable is killed by its
// PID: the service started here and any that the agent started itself (START, SET). A test that
// started one stops it first (stop()), so that it checks what a stop leaves behind.
class AgentService
{
public:
    static constexpr int kWaitCapMs = kCeilingMs;

    explicit AgentService(const AgentRunner& agent);
    ~AgentService();
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    // Starts `orvzelt` with `arguments` (by default "/svc") as a child of the test process.
    bool start(const QStringList& arguments = {QStringLiteral("/svc")});
    qint64 pid() const;

    // <root>/var/run/orvzeltd.pid
    QString pidFile() const;
    // Waits until the PID file exists and is not empty.
    bool waitForPidFile() const;
    // Waits until the service log holds `count` entries of `message`.
    bool waitForLog(const QString& message, int count = 1) const;
    // Sends `signal` to the service started here.
    bool signal(int signal) const;
    // Waits for the service started here to end; its exit code, or -1 when it did not end or was
    // ended by a signal (crashed() then tells).
    int waitForEnd();
    bool crashed() const { return m_crashed; }
    // SIGUSR1, then waitForEnd.
    int stop();

    // Every process whose arguments name the root's agent executable.
    QList<qint64> agentProcesses() const;

private:
    const AgentRunner& m_agent;
    std::unique_ptr<QProcess> m_process;
    bool m_crashed = false;
};

// A live process that passes for the update engine: a copy of `sleep` named "orvmavo_bin_x64" in
// `folder`, sleeping 600 s, a child of the test process. As a script (Form::ScriptInItsFolder) it
// is a shell script of that name that runs `sleep`, started as the agent starts the engine:
// "./orvmavo_bin_x64" with `folder` as working directory. It leads a process group of its own, and
// end(), or this object going, kills that group whole (the script's `sleep` with it) and reaps it.
class EngineStandIn
{
public:
    enum class Form { Executable, ScriptInItsFolder };
    explicit EngineStandIn(const QString& folder, Form form = Form::Executable);
    ~EngineStandIn();
    EngineStandIn(const EngineStandIn&) = delete;
    EngineStandIn& operator=(const EngineStandIn&) = delete;

    qint64 pid() const { return m_pid; }
    void end();

private:
    // Starts its program as the leader of a new process group.
    class GroupLeader : public QProcess
    {
    protected:
        void setupChildProcess() override;
    };

    GroupLeader m_process;
    qint64 m_pid = 0;
    bool m_groupKilled = false;
};

}  // namespace orvtest

#endif
