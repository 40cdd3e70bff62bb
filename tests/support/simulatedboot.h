#ifndef ORVZELT_SIMULATEDBOOT_H
#define ORVZELT_SIMULATEDBOOT_H

#include <QDateTime>
#include <QString>

namespace orvtest {

class TestRoot;

// The host's boot as the agent sees it inside a test root. The agent reads "<root>/proc/uptime"
// with `cat` and takes now less the uptime as its boot time; the fake `cat` of the host tools
// (tests/doubles/hosttools/cat, first on every test's PATH) answers that read with the uptime of
// the boot instant kept here, as of the moment it is read. So the boot time the agent computes
// stands still however long a run takes; it is the boot instant (whole seconds) plus at most a
// second, since the agent drops the uptime's fraction.
//
// One boot is an instant the fake reads ("<root>/fake_boot/boot_instant") and the kernel's identity
// of the boot ("<root>/proc/sys/kernel/random/boot_id", which the agent reads itself); reboot()
// starts a new boot with a new identity, stepClock() moves the instant alone.
class SimulatedBoot
{
public:
    // Booted `uptimeSeconds` ago.
    explicit SimulatedBoot(const TestRoot& root, int uptimeSeconds = 3600);

    // A new boot, `secondsAgo` ago.
    void reboot(int secondsAgo = 2);
    // A step of the wall clock by `seconds` (a time server, a manual change, a resumed virtual
    // machine) within the same boot: now less the uptime, the boot time the agent computes, moves
    // by as much, the boot's identity stays.
    void stepClock(int seconds);
    // No uptime at all: the boot time cannot be read.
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
    // A boot that began at `instant`, with an identity of its own.
    void boot(const QDateTime& instant);
    // Hands the kept instant to the fake `cat`, in one rename: a read never sees half a file.
    void storeInstant() const;

    QString m_root;
    QDateTime m_boot;
};

}  // namespace orvtest

#endif
