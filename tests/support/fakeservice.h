#ifndef ORVZELT_FAKESERVICE_H
#define ORVZELT_FAKESERVICE_H

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvtest {

class ScopedEnv;

// The stand-in for the agent's service (tests/doubles/service/orvzelt) for one test root. Its call
// log goes to <root>/fake-service.log. The stand-ins read ORVZELT_TEST_ROOT and the gates from the
// environment they start with, so set gates before a start. Every process still running this root's
// stand-in is killed, by PID, when this object goes.
class FakeService
{
public:
    explicit FakeService(const QString& root);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    QString executable() const;   // <root>/opt/orv/orvzelt/bin/orvzelt
    QString pidFile() const;      // <root>/var/run/orvzeltd.pid
    QString recordFile() const;   // <root>/var/run/orvzeltd.process, its start time beside the PID file
    void install() const;         // the stand-in at executable(), mode 0755

    // A held gate keeps later stand-ins before writing their PID file (start) or before removing it
    // after SIGUSR1 (stop) until it is released.
    void holdStart();
    void releaseStart() const;
    void holdStop();
    void releaseStop() const;

    // Starts a stand-in with "/svc" directly and waits for its PID file; its PID, or 0.
    qint64 launch();
    // Waits (at most the ceiling) until the PID file holds a PID, until it is gone, or until `pid` is no
    // longer an agent service process.
    bool waitForPidFile() const;
    bool waitForPidFileGone() const;
    static bool waitForEnd(qint64 pid);

    // The log without PIDs and times: "args [/svc]" for a start, "stopped" for a SIGUSR1 taken,
    // "ignored" for one ignored (FAKE_SERVICE_IGNORE_USR1).
    QStringList events() const;
    QList<qint64> startedPids() const;
    // When each "stopped" record's SIGUSR1 arrived, in milliseconds since the epoch.
    QList<qint64> stopTimes() const;

private:
    QStringList logLines() const;

    QString m_root;
    std::unique_ptr<ScopedEnv> m_log;
    std::unique_ptr<ScopedEnv> m_startGate;
    std::unique_ptr<ScopedEnv> m_stopGate;
};

}  // namespace orvtest

#endif
