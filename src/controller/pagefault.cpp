#include "pagefault.h"

#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "setvaluerules.h"

QString mendingCommand(const QString& member)
{
    const QString reboot = SETTINGS_REBOOT_OPTIONS + QLatin1Char('.');
    if (member == ORVTOOLS_POLLING_INTERVAL_IN_MINUTES)
        return QStringLiteral("SET POLLINGINTERVALINMINUTES=<minutes from %1 to %2>")
            .arg(SHORTEST_POLLING_INTERVAL_MINUTES)
            .arg(LONGEST_POLLING_INTERVAL_MINUTES);
    if (member == SETTINGS_URI_BASELINE)
        return QStringLiteral("SET BASELINEURI=<http or https address of an .iso image>");
    if (member == reboot + REBOOT_OPTION_DELAY_SECONDS)
        return QStringLiteral("SET REBOOTDELAY=<seconds from %1 to %2>")
            .arg(SHORTEST_REBOOT_DELAY_SECONDS)
            .arg(LONGEST_REBOOT_DELAY_SECONDS);
    if (member == reboot + REBOOT_OPTION_MESSAGE)
        return QStringLiteral("SET REBOOTMESSAGE=<text of at most 256 characters>");
    if (member == reboot + REBOOT_OPTION_ACTION)
        return QStringLiteral("SET REBOOTALLOWED=<Yes, No or If-Needed>");
    return QString();
}
