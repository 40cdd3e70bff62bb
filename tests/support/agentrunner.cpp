/*
 * Runs the installed agent as a separate process for tests and looks through what it shows for
 * seeded passwords. The constructor copies the build's installation into the root and builds the
 * environment that every run gets. run and start both take that environment and the working folder
 * from the runner's fields, so setEnv, passEnv and setWorkingDirectory affect only later runs.
 * Console output is checked as each run returns. The agent's log files and the output files of
 * background runs are checked when the runner is destroyed.
 */
#include "agentrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include "loggerprivate.h"

namespace orvtest {

namespace {
// The agent's folders of the build's installation (tests/CMakeLists.txt) copied into `target`, files
// with their modes. Copies, never links: the agent finds its data through its own folder, and
// Qt resolves a link to the executable.
bool copyInstallation(const QString& target)
{
    const QDir installed(QStringLiteral(ORVZELT_INSTALLED_DIR));
    bool copied = true;
    for (const char* folder : {"bin", "config", "doc", "schemas", "scripts"}) {
        const QDir source(installed.filePath(QLatin1String(folder)));
        const QString into = target + QLatin1Char('/') + QLatin1String(folder);
        // `copied` stands last in each conjunction, so a failure in one folder still lets every
        // later folder be made and copied. The result is false if any folder could not be made,
        // any source folder is missing or any file failed to copy.
        copied = QDir().mkpath(into) && source.exists() && copied;
        // Only plain files at the top of each folder are copied; subfolders are not entered.
        for (const QString& name : source.entryList(QDir::Files))
            copied = QFile::copy(source.filePath(name), into + QLatin1Char('/') + name) && copied;
    }
    return copied;
}
// A log's text with every line joined to the one before it, continuation indents left out: the
// logger cuts a message into lines of at most 100 characters, so a password may stand across a
// cut.
QByteArray withLinesJoined(const QByteArray& text)
{
    // Built once: a newline, optionally followed by the logger's continuation indent. For
    // "pass\n<indent>word" both are removed, giving "password".
    static const QRegularExpression lineBreak(
        QStringLiteral("\n(?:") + QLatin1String(CLoggerPrivate::CONTINUATION_INDENT) + QStringLiteral(")?"));
    return QString::fromUtf8(text).remove(lineBreak).toUtf8();
}
}  // namespace

AgentRunner::AgentRunner(const TestRoot& root)
    : m_root(root), m_environment(QProcessEnvironment::systemEnvironment()), m_workingDirectory(root.path())
{
    // The copy happens before any run. A failed copy does not stop construction; installed()
    // reports it.
    m_installed = copyInstallation(workDir());
    // Variables of the test process that start with FAKE_, and CINDRA, are dropped so that no run
    // inherits them. keys() returns a copy, so removing during the loop does not disturb it.
    for (const QString& name : m_environment.keys()) {
        if (name.startsWith(QLatin1String("FAKE_")) || name == QLatin1String("CINDRA"))
            m_environment.remove(name);
    }
    m_environment.insert(QStringLiteral("ORVZELT_TEST_ROOT"), root.path());
    m_environment.insert(QStringLiteral("ORVZELT_TEST_TIME_SCALE"), QStringLiteral("0.01"));
    // PATH is replaced, not extended. It must be set before the next line copies it into
    // ORVZELT_TEST_PATH.
    m_environment.insert(QStringLiteral("PATH"), QString::fromLocal8Bit(hostToolsPath()));
    m_environment.insert(QStringLiteral("ORVZELT_TEST_PATH"), m_environment.value(QStringLiteral("PATH")));
    // Inserted after the FAKE_ removal above, so this FAKE_ variable survives it.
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
    // Created on the first call only; the scenario given to later calls is ignored.
    if (!m_fakeRest)
        m_fakeRest.reset(new FakeRest(m_root, scenario));
    return *m_fakeRest;
}

AgentRunner::~AgentRunner()
{
    const QDir work(workDir());
    // Only *.log files lying directly in the work directory are checked, not those in its
    // subfolders.
    for (const QString& name : work.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        const QByteArray text = readBytes(work.filePath(name));
        expectNoSecretIn(text, QStringLiteral("the agent's log ") + name);
        // Checked a second time with the continuation breaks removed, so a password split by the
        // logger still matches.
        expectNoSecretIn(withLinesJoined(text),
                         QStringLiteral("the agent's log ") + name + QStringLiteral(", its lines joined"));
    }
    // Each file recorded by prepareBackground is read once here, after every background run the
    // test made.
    for (const QString& file : m_backgroundOutputs)
        expectNoSecretIn(readBytes(file), QStringLiteral("the console of a run in the background, ") + file);
}

void AgentRunner::expectNoSecretIn(const QByteArray& text, const QString& where) const
{
    for (const QString& secret : m_secrets) {
        // As it was seeded, and as an address carries it.
        for (const QByteArray& form : {secret.toUtf8(), QUrl::toPercentEncoding(secret)}) {
            // An empty form is skipped, since contains() would find it in any text.
            if (!form.isEmpty() && text.contains(form)) {
                ADD_FAILURE() << "the seeded password \"" << form.constData() << "\" shows in " << where.toStdString()
                              << ":\n"
                              << text.constData();
            }
        }
    }
}

AgentRun AgentRunner::run(const QStringList& arguments, const QByteArray& input, int timeoutMs) const
{
    AgentRun result = runUnchecked(arguments, input, timeoutMs);
    // Standard output and error are joined into one text, so a single check covers both streams.
    expectNoSecretIn(result.out + result.err,
                     QStringLiteral("the console of \"") + arguments.join(QLatin1Char(' ')) + QLatin1Char('"'));
    return result;
}

AgentRun AgentRunner::runUnchecked(const QStringList& arguments, const QByteArray& input, int timeoutMs) const
{
    AgentRun result;
    QProcess agent;
    agent.setProcessEnvironment(m_environment);
    agent.setWorkingDirectory(m_workingDirectory);
    agent.start(binaryPath(), arguments);
    // A run that never started returns the defaults: finished false, exitCode -1 and no output.
    if (!agent.waitForStarted(timeoutMs))
        return result;
    if (!input.isEmpty())
        agent.write(input);
    agent.closeWriteChannel();
    if (!agent.waitForFinished(timeoutMs)) {
        // On a time-out the process is killed and reaped within kCeilingMs, and whatever it
        // printed is still returned. finished stays false, so a caller can tell this case from a
        // normal end.
        agent.kill();
        agent.waitForFinished(kCeilingMs);
        result.out = agent.readAllStandardOutput();
        result.err = agent.readAllStandardError();
        return result;
    }
    result.finished = true;
    result.crashed = agent.exitStatus() == QProcess::CrashExit;
    // A crash has no usable exit code, so it is reported as -1 with crashed set.
    result.exitCode = result.crashed ? -1 : agent.exitCode();
    result.out = agent.readAllStandardOutput();
    result.err = agent.readAllStandardError();
    return result;
}

void AgentRunner::passEnv(const QStringList& names)
{
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const QString& name : names) {
        // A variable the test process lacks is removed, so an earlier setEnv of that name does not
        // survive.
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
    // m_backgroundOutputs is mutable so this const method can record the file. Each file is listed
    // once, so the destructor checks it once.
    if (!m_backgroundOutputs.contains(outputFile))
        m_backgroundOutputs << outputFile;
    // Append mode lets several runs share one file without overwriting what earlier runs wrote.
    // Both streams go to the same file.
    agent.setStandardOutputFile(outputFile, QIODevice::Append);
    agent.setStandardErrorFile(outputFile, QIODevice::Append);
}

qint64 AgentRunner::start(const QStringList& arguments, const QString& outputFile) const
{
    QProcess agent;
    prepareBackground(agent, arguments, outputFile);
    qint64 pid = 0;
    // The detached process keeps running after the local QProcess is destroyed. pid stays 0 when
    // startDetached fails.
    return agent.startDetached(&pid) ? pid : 0;
}

QStringList AgentRunner::hostToolCalls() const
{
    QStringList calls;
    // Each logged line becomes one call string, decoded from UTF-8 and kept in the order it was
    // read.
    for (const QByteArray& line : finishedLines(m_root.file(QStringLiteral("/hosttools.log"))))
        calls << QString::fromUtf8(line);
    return calls;
}

}  // namespace orvtest
