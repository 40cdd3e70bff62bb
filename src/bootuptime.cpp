/*
 * Turns a boot time into a fixed-format text stamp and back, and tells whether a recorded boot
 * came before the present one.
 */
#include "bootuptime.h"

#include <QRegularExpression>

QString lastBootUptimeText(const QDateTime& bootTime)
{
    // An invalid time gives an empty string, which parseLastBootUptime rejects as not fourteen
    // digits.
    return bootTime.isValid() ? bootTime.toString(LAST_BOOT_UPTIME_FORMAT) : QString();
}

QDateTime parseLastBootUptime(const QString& text)
{
    // Qt's reader alone lets shorter fields through; the stamp is exactly fourteen digits.
    static const QRegularExpression stamp(QStringLiteral("^\\d{14}$"));
    if (!stamp.match(text).hasMatch())
        return QDateTime();
    return QDateTime::fromString(text, LAST_BOOT_UPTIME_FORMAT);
}

bool bootedSince(const QDateTime& recorded, const QDateTime& presentBoot)
{
    // True only when both are valid and the recorded boot is more than REBOOT_MARGIN_SECONDS
    // earlier; a small difference counts as the same boot.
    return recorded.isValid() && presentBoot.isValid() && recorded.addSecs(REBOOT_MARGIN_SECONDS) < presentBoot;
}
