#ifndef ORVZELT_BOOTUPTIME_H
#define ORVZELT_BOOTUPTIME_H

#include <QDateTime>
#include <QString>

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

#endif
