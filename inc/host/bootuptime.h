#ifndef ORVZELT_BOOTUPTIME_H
#define ORVZELT_BOOTUPTIME_H

#include <QDateTime>
#include <QString>

#include <optional>

// "LastBootUptime" of the agent's namespace: the boot time of the system that finished an
// installation needing a reboot, as local time "yyyyMMddhhmmss" (hours 00 to 23), or "None" once
// the request is activated. A boot more than REBOOT_MARGIN_SECONDS after the recorded one is a
// reboot; two readings of one boot's time may differ by up to a second.

inline const QString LAST_BOOT_UPTIME_FORMAT = QStringLiteral("yyyyMMddhhmmss");
inline const QString LAST_BOOT_UPTIME_NONE = QStringLiteral("None");
const int REBOOT_MARGIN_SECONDS = 5;

// The member's text of a boot time; empty for an invalid one.
QString lastBootUptimeText(const QDateTime& bootTime);

// The recorded boot time: fourteen digits read as local "yyyyMMddhhmmss"; an invalid date for
// anything else ("None", "", a time that does not exist).
QDateTime parseLastBootUptime(const QString& text);

// Whether `presentBoot` lies more than the margin after `recorded` (milliseconds count: 5.3 s is
// enough). False unless both are valid: an unreadable time proves nothing.
bool bootedSince(const QDateTime& recorded, const QDateTime& presentBoot);

// The time DEPLOYFINISH records in "LastBootUptime": the boot time, or the present time when the
// uptime cannot be read (never earlier than the real boot, so any later boot still counts).
QDateTime bootTimeToRecord();

// A reboot is a new boot identity, not a time: the wall clock may step (a time server, a manual
// change, a resumed virtual machine) while the boot stays. The kernel's identity of the running
// boot is BOOT_ID_FILE (through CGlobal::systemPath); DEPLOYFINISH records the identity of the
// installation's boot (the running one, or the one its engine ran in when the server has booted
// since) beside the request, in BOOT_RECORD_FILE of the work folder (mode 0600, replaced whole),
// together with the "LastBootUptime" text it wrote, which ties the record to that request.
inline const char BOOT_ID_FILE[] = "/proc/sys/kernel/random/boot_id";
inline const QString BOOT_RECORD_FILE = QStringLiteral("installation_boot.json");

// A boot time before `presentBoot` for an installation whose engine ended at `engineEnded` (invalid
// when unknown), during an earlier boot: that end, but never later than the margin before the
// present boot, so that every reading of the boot times counts the present boot as a reboot since.
QDateTime bootBefore(const QDateTime& presentBoot, const QDateTime& engineEnded);

// The running boot's identity, trimmed; where the kernel gives none, "btime <seconds>" with the
// boot time its statistics state; empty when neither can be read.
QString currentBootId();
// Records the identity of the boot the installation was recorded for, `bootId` (the running
// boot's unless told), with the "LastBootUptime" it goes with, `lastBootUptime`. Without a
// readable identity, or when it cannot be written, any earlier record is removed (it would name
// another boot) and false is returned.
bool recordInstallationBoot(const QString& lastBootUptime, const QString& bootId = currentBootId());

// The boot the installation's engine was started in: DEPLOY records the running boot's identity
// right before it starts the engine, in ENGINE_BOOT_FILE of the work folder (mode 0600, replaced
// whole; without a readable identity, or when it cannot be written, any earlier record is removed
// and false is returned). The finish judges by it whether the server booted between the engine's
// start and the recording of its results; a wall-clock step proves nothing either way.
inline const QString ENGINE_BOOT_FILE = QStringLiteral("installation_engine_boot.json");
bool recordEngineBoot();
// The identity recorded by recordEngineBoot; empty without a record.
QString engineBootId();
// Whether the system has booted since the installation's engine was started: the running boot's
// identity differs from the recorded one. No value when either is unknown (an engine an earlier
// version started).
std::optional<bool> bootedSinceEngineStart();

// Whether the system has booted since the installation whose "LastBootUptime" is
// `lastBootUptime`, by the identities: no value when none was recorded for it (no record, or one of
// another "LastBootUptime") or the running boot's cannot be read; the time rule decides then.
std::optional<bool> bootIdentityChanged(const QString& lastBootUptime);
// Whether the system has booted since the installation whose "LastBootUptime" is
// `lastBootUptime`: by the identities when one was recorded for it (bootIdentityChanged), else by
// the boot times; an unreadable present boot time proves no reboot, an unreadable record counts as
// long ago (ACTIVATE's gate, VERIFY, the status report's next action and the service's choice of
// step).
bool rebootedSinceInstallation(const QString& lastBootUptime);

#endif
