#ifndef ORVZELT_AGENTRUNNER_H
#define ORVZELT_AGENTRUNNER_H

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

#include "fakerest.h"
#include "testsupport.h"

namespace orvtest {

// What one run of the agent left behind.
struct AgentRun {
    bool finished = false;   // false: it did not start, or was killed at the time-out
    bool crashed = false;    // ended by a signal
    int exitCode = -1;
    QByteArray out;          // standard output
    QByteArray err;          // standard error
    QString output() const { return QString::fromUtf8(out); }
};

// The built agent installed into a test root and run there as a separate process.
//
// The build installs the agent with its install rules once (`cmake --install`, into
// <build>/tests/installed/opt/orv/orvzelt); each runner copies that installation's bin/, config/,
// doc/, schemas/ and scripts/ into <root>/opt/orv/orvzelt, files with their modes (copies, never
// links: the agent finds its data through its own directory, which resolves links). So
// "../schemas", "../config" (empty), "../doc/OnDemandHelp.txt" (setHelpFile and removeHelpFile
// change it), "../scripts/orvzeltd" and the REST tool's place (orvtest::FakeRest) lie inside the
// root; no REST tool is there until installFakeRest. Every run starts from the test process's
// environment (sanitizer options reach the agent) with:
//   ORVZELT_TEST_ROOT         the root
//   PATH, ORVZELT_TEST_PATH   the fake host tools first (tests/doubles/hosttools), then the
//                             host's own folders (hostToolsPath), never the test's PATH
//   FAKE_HOSTTOOLS_LOG        <root>/hosttools.log (hostToolCalls)
//   ORVZELT_TEST_TIME_SCALE   0.01 (fixed waits a hundredth as long)
// and without CINDRA and any FAKE_* variable of the test process; setEnv adds or replaces
// variables for every later run (CINDRA, FAKE_DF_AVAIL, ...). The working folder is the root. The
// agent reads its process list from the root's "/proc" (orvtest::simulateProcess): no run ever
// sees the machine's own agent processes there.
//
// No run may show a password a test seeded (kSeededPassword, and each one given to seedSecret), as
// it is or percent-encoded as an address carries it:
// the console of every run (standard output and error, and the output file of a run started in
// the background) and, when the runner goes, the agent's log files, as written and with their
// lines joined (a password across one of the logger's cuts), are looked through, and a password
// found there fails the test. One check here serves every test that runs the agent.
class AgentRunner
{
public:
    static constexpr int kDefaultTimeoutMs = kCeilingMs;

    explicit AgentRunner(const TestRoot& root);
    ~AgentRunner();
    AgentRunner(const AgentRunner&) = delete;
    AgentRunner& operator=(const AgentRunner&) = delete;

    // The agent's work directory (logs) and the folder of the installed executable.
    QString workDir() const;
    QString binDir() const;
    QString binaryPath() const { return binDir() + QStringLiteral("/orvzelt"); }
    // The folder of the settings backups ("<bin>/../config"), empty; the schemas lie in
    // "<bin>/../schemas".
    QString configDir() const { return workDir() + QStringLiteral("/config"); }
    bool installed() const { return m_installed; }

    // The installed help file: a test's own text in its place, or no file at all.
    QString helpFilePath() const { return workDir() + QStringLiteral("/doc/OnDemandHelp.txt"); }
    void setHelpFile(const QByteArray& text) const;
    void removeHelpFile() const;
    // Installs the fake REST tool into the root with the scenario, once; later calls give the same.
    FakeRest& installFakeRest(const QString& scenario = QStringLiteral("registered"));
    // The agent's link cache file beside the executable.
    QString linkCacheFile() const { return binDir() + QStringLiteral("/orvzelt_cache_file"); }

    // A further password that no run may show.
    void seedSecret(const QString& secret) { m_secrets << secret; }

    void setEnv(const QString& name, const QString& value) { m_environment.insert(name, value); }
    // Hands the test process's values of these variables to every later run (a variable the test
    // process lacks is removed): the doubles' helpers set them in the test process.
    void passEnv(const QStringList& names);
    void unsetEnv(const QString& name) { m_environment.remove(name); }
    QProcessEnvironment environment() const { return m_environment; }
    void setWorkingDirectory(const QString& folder) { m_workingDirectory = folder; }

    // Runs the agent with these arguments (each one argument of the process, as a shell would
    // pass quoted words), `input` on its standard input, which is then closed.
    AgentRun run(const QStringList& arguments, const QByteArray& input = QByteArray(),
                 int timeoutMs = kDefaultTimeoutMs) const;
    // Starts the agent the same way without waiting for it, standard input empty and standard
    // output and error appended to `outputFile`: its process id, or 0 when it did not start. The
    // run is detached (not a child of the test process); FakeEngine::waitForExit tells when it has
    // ended, and a test kills what it started before it ends.
    qint64 start(const QStringList& arguments, const QString& outputFile) const;
    // Sets `agent` up for such a start: the caller starts it detached (start) or as its own child,
    // whose end and exit status it can then wait for (AgentService).
    void prepareBackground(QProcess& agent, const QStringList& arguments, const QString& outputFile) const;

    // The on-demand and the service log of the work directory.
    LogFile log() const { return LogFile(workDir() + QStringLiteral("/orvzelt.log")); }
    LogFile serviceLog() const { return LogFile(workDir() + QStringLiteral("/orvzelt_service.log")); }
    // The fake host tools' calls, one "<tool> [<arg>]..." each.
    QStringList hostToolCalls() const;

private:
    AgentRun runUnchecked(const QStringList& arguments, const QByteArray& input, int timeoutMs) const;
    // Fails the test for each seeded password that `text` holds, naming `where` it was shown.
    void expectNoSecretIn(const QByteArray& text, const QString& where) const;

    const TestRoot& m_root;
    QStringList m_secrets{kSeededPassword};
    mutable QStringList m_backgroundOutputs;  // the output files of the runs started in the background
    QProcessEnvironment m_environment;
    QString m_workingDirectory;
    bool m_installed = false;
    std::unique_ptr<FakeRest> m_fakeRest;
};

}  // namespace orvtest

#endif
