#ifndef ORVZELT_FAKEENGINE_H
#define ORVZELT_FAKEENGINE_H

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>

#include "testsupport.h"

namespace orvtest {

// The fake update engine (tests/doubles/engine/) staged for one test. The engine lands where the
// agent runs it, <staging>/x64/orvmavo_bin_x64 (mode 0755), and keeps its scenario and call log in
// a state folder inside the test root (<root>/fake_engine), named by ORVMAVO_FAKE_HOME for the
// helper's lifetime. The engine's bytes never change: its behaviour comes from the scenario. The
// engine's log script "gatherlogs.sh" is the same program under that name, sharing scenario and
// call log; placeGatherLogs puts it where a test wants it.
class FakeEngine
{
public:
    FakeEngine(const TestRoot& root, const QString& stagingDir);
    // The scenario and call log alone, for an engine that reaches the staging directory some other
    // way (STAGE copies it out of a test image, whose engine is this very program): nothing is
    // installed, and engineFolder and programPath name nothing.
    explicit FakeEngine(const TestRoot& root);
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // The double's source file, and a copy of it at `path` (folders made, mode 0755).
    static QString sourcePath();
    static void installAt(const QString& path);
    // The log script "gatherlogs.sh" copied into `folder` (made when missing, mode 0755); its path.
    static QString placeGatherLogs(const QString& folder);
    // Waits, at most `msecs`, until process `pid` has ended; a zombie counts as ended (a detached
    // engine is reaped by whoever adopted it). Whether it has.
    static bool waitForExit(qint64 pid, int msecs = kCeilingMs);

    QString engineFolder() const { return m_stagingDir + QStringLiteral("/x64"); }
    QString programPath() const { return engineFolder() + QStringLiteral("/orvmavo_bin_x64"); }
    QString homeDir() const { return m_home; }
    // Where the fake's installation writes its details: the rooted
    // "/var/orv/log/localhost/ORVMAVO_InstallDetails.xml".
    QString detailsPath() const { return m_root + QStringLiteral("/var/orv/log/localhost/ORVMAVO_InstallDetails.xml"); }

    // ---- scenario (scenario.json; absent keys take the engine's defaults) ----------------------
    QJsonObject scenario() const;
    void setScenario(const QJsonObject& scenario);
    // One knob of one form: set("version", "output", "ORV Velta Manager 7.5.1").
    void set(const QString& form, const QString& key, const QJsonValue& value);
    // Holds the runs of `form`, once recorded, until `file` exists and, when `text` is given,
    // holds it more often than just before the run's record (the form's "hold_until"): the text
    // written once more after the record opens it. A run already held counts from this call.
    void holdUntil(const QString& form, const QString& file, const QString& text = QString());
    // Holds the installation until the agent, logging to `agentLog`, is seen waiting for it: the
    // agent then finds the engine running, however slow the machine, and the engine ends on the
    // agent's next look.
    void holdInstallationUntilWaitedFor(const QString& agentLog);

    // ---- call log (calls.jsonl) ----------------------------------------------------------------
    QList<QJsonObject> calls() const;
    // The calls of one form: "version", "inventory", "install", "gatherlogs", or "" for an unknown
    // command line.
    QList<QJsonObject> calls(const QString& form) const;
    QList<QJsonObject> unexpectedCalls() const;
    // The live processes running this engine's program (its path among their arguments).
    QList<qint64> runningPids() const;
    // The copy of the input file a call took; empty when it took none.
    QByteArray inputCopy(const QJsonObject& call) const;
    void clearCalls();

private:
    QString m_root;
    QString m_stagingDir;
    QString m_home;
    std::unique_ptr<ScopedEnv> m_env;
};

}  // namespace orvtest

#endif
