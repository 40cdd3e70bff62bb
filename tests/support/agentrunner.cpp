#include "agentrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace orvtest {

namespace {
bool installCopy(const QString& source, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return false;
    return QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}
}

AgentRunner::AgentRunner(const TestRoot& root)
    : m_root(root), m_environment(QProcessEnvironment::systemEnvironment()), m_workingDirectory(root.path())
{
    m_installed = installCopy(QStringLiteral(ORVZELT_AGENT_BINARY), binaryPath());
    setHelpFile(readBytes(QStringLiteral(ORVZELT_SOURCE_DIR "/doc/OnDemandHelp.txt")));
    // The data beside bin/: the settings backups' folder and the schemas the registration sends.
    QDir().mkpath(configDir());
    const QDir schemas(QStringLiteral(ORVZELT_SOURCE_DIR "/schemas"));
    QDir().mkpath(workDir() + QStringLiteral("/schemas"));
    for (const QString& name : schemas.entryList({QStringLiteral("*.json")}, QDir::Files))
        QFile::copy(schemas.filePath(name), workDir() + QStringLiteral("/schemas/") + name);
    // The service's init script, which REGISTER and SET install.
    installCopy(QStringLiteral(ORVZELT_SOURCE_DIR "/scripts/orvzeltd"),
                workDir() + QStringLiteral("/scripts/orvzeltd"));
    for (const QString& name : m_environment.keys()) {
        if (name.startsWith(QLatin1String("FAKE_")) || name == QLatin1String("CINDRA"))
            m_environment.remove(name);
    }
    m_environment.insert(QStringLiteral("ORVZELT_TEST_ROOT"), root.path());
    m_environment.insert(QStringLiteral("ORVZELT_TEST_TIME_SCALE"), QStringLiteral("0.01"));
    m_environment.insert(QStringLiteral("PATH"), QStringLiteral(ORVZELT_TEST_DOUBLES_DIR "/hosttools:") +
                                                     m_environment.value(QStringLiteral("PATH")));
    m_environment.insert(QStringLiteral("FAKE_HOSTTOOLS_LOG"), root.file(QStringLiteral("/hosttools.log")));
}

QString AgentRunner::workDir() const
{
    return m_root.file(QStringLiteral("/opt/orv/orvzelt"));
}

QString AgentRunner::binDir() const
{
    return workDir() + QStringLiteral("/bin");
}

void AgentRunner::setHelpFile(const QByteArray& text) const
{
    QDir().mkpath(QFileInfo(helpFilePath()).absolutePath());
    writeBytes(helpFilePath(), text);
}

void AgentRunner::removeHelpFile() const
{
    QFile::remove(helpFilePath());
}

FakeRest& AgentRunner::installFakeRest(const QString& scenario)
{
    if (!m_fakeRest)
        m_fakeRest.reset(new FakeRest(m_root, scenario));
    return *m_fakeRest;
}

AgentRun AgentRunner::run(const QStringList& arguments, const QByteArray& input, int timeoutMs) const
{
    AgentRun result;
    QProcess agent;
    agent.setProcessEnvironment(m_environment);
    agent.setWorkingDirectory(m_workingDirectory);
    agent.start(binaryPath(), arguments);
    if (!agent.waitForStarted(timeoutMs))
        return result;
    if (!input.isEmpty())
        agent.write(input);
    agent.closeWriteChannel();
    if (!agent.waitForFinished(timeoutMs)) {
        agent.kill();
        agent.waitForFinished();
        result.out = agent.readAllStandardOutput();
        result.err = agent.readAllStandardError();
        return result;
    }
    result.finished = true;
    result.crashed = agent.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : agent.exitCode();
    result.out = agent.readAllStandardOutput();
    result.err = agent.readAllStandardError();
    return result;
}

void AgentRunner::passEnv(const QStringList& names)
{
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : names) {
        if (own.contains(name))
            m_environment.insert(name, own.value(name));
        else
            m_environment.remove(name);
    }
}

void AgentRunner::prepareBackground(QProcess& agent, const QStringList& arguments, const QString& outputFile) const
{
    agent.setProgram(binaryPath());
    agent.setArguments(arguments);
    agent.setProcessEnvironment(m_environment);
    agent.setWorkingDirectory(m_workingDirectory);
    agent.setStandardInputFile(QProcess::nullDevice());
    agent.setStandardOutputFile(outputFile, QIODevice::Append);
    agent.setStandardErrorFile(outputFile, QIODevice::Append);
}

qint64 AgentRunner::start(const QStringList& arguments, const QString& outputFile) const
{
    QProcess agent;
    prepareBackground(agent, arguments, outputFile);
    qint64 pid = 0;
    return agent.startDetached(&pid) ? pid : 0;
}

QStringList AgentRunner::hostToolCalls() const
{
    return QString::fromUtf8(readBytes(m_root.file(QStringLiteral("/hosttools.log"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace orvtest
