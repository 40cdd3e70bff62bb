#ifndef ORVZELT_SIMULATEDBOOT_H
#define ORVZELT_SIMULATEDBOOT_H

#include <QDateTime>
#include <QString>

namespace orvtest {

class TestRoot;

// The host's boot as the agent sees it inside a test root: "<root>/proc/uptime", which the agent
// reads to compute its boot time (now less the uptime). The boot instant is kept here and the
// file written as "now - boot" ("%.2f %.2f") by refresh(), which a test calls right before each
// agent run: a fixed number there would make the computed boot time creep forward until it looked
// like a reboot. Two readings of one boot may still differ by up to a second: keep the margins of
// a test whole seconds off the agent's 5 s line.
class SimulatedBoot
{
public:
    // Booted `uptimeSeconds` ago; the file is written at once.
    explicit SimulatedBoot(const TestRoot& root, int uptimeSeconds = 3600);

    // Writes the uptime of the kept boot as of now.
    void refresh() const;
    // A reboot `secondsAgo` ago, written at once.
    void reboot(int secondsAgo = 2);
    // No uptime file: the boot time cannot be read.
    void removeUptime() const;

    QDateTime bootTime() const { return m_boot; }
    // The boot time `offsetSeconds` from the kept one as "LastBootUptime" holds it.
    QString stamp(int offsetSeconds = 0) const;

    // Installs the fake shutdown (tests/doubles/hosttools/shutdown) as "<root>/sbin/shutdown", the
    // program ACTIVATE runs; it records its calls in FAKE_HOSTTOOLS_LOG and exits with
    // FAKE_SHUTDOWN_RC (default 0). A test must do this before anything can reach ACTIVATE: without
    // a test root the real program would schedule a reboot of the machine.
    static void installShutdown(const TestRoot& root);

private:
    QString m_uptimeFile;
    QDateTime m_boot;
};

}  // namespace orvtest

#endif
