/*
 * Helpers for the namespaces' fault checks. mendingCommand maps a faulty member's name to the SET
 * command that repairs it. answeredValue renders a stored member the way a fault shows it.
 * integerMember reads a member as an int only when it holds one. dropMember removes a member,
 * reaching one level into a nested object through a dotted name.
 */
#include "pagefault.h"

#include <QSharedPointer>

#include "hintent.h"
#include "orvtoolsmembers.h"
#include "outsidevalues.h"
#include "orvtoolssettingsmembers.h"
#include "setvaluerules.h"

QString mendingCommand(const QString& member)
{
    // Reboot members arrive as the reboot options' key, a dot, then their own key, matching the
    // names the settings check builds.
    const QString reboot = SETTINGS_REBOOT_OPTIONS + QLatin1Char('.');
    if (member == ORVTOOLS_POLLING_INTERVAL_IN_MINUTES)
        return QStringLiteral("SET POLLINGINTERVALINMINUTES=<minutes from %1 to %2>")
            .arg(SHORTEST_POLLING_INTERVAL_MINUTES)
            .arg(LONGEST_POLLING_INTERVAL_MINUTES);
    if (member == ORVTOOLS_MODE)
        return QStringLiteral("SET MODE=<ondemand, autostage, autodeploy or autodeployreboot>");
    if (member == ORVTOOLS_STAGING_DIRECTORY)
        return QStringLiteral("SET STAGINGDIRECTORY=<absolute path of a folder>");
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
    if (member == SETTINGS_STAGE_RETRY_COUNT)
        return QStringLiteral("SET STAGERETRYCOUNT=<number from %1 to %2>").arg(FEWEST_STAGE_RETRIES).arg(MOST_STAGE_RETRIES);
    // The three flags share one command form, so a table maps each member to its SET key.
    const struct {
        const QString* member;
        const char* key;
    } flags[] = {{&SETTINGS_SAVE_LOGS, "SAVELOGS"},
                 {&SETTINGS_IGNORE_WARNINGS, "IGNOREWARNINGS"},
                 {&SETTINGS_TPM_BYPASS_FLAG, "TPMBYPASSFLAG"}};
    for (const auto& flag : flags) {
        if (member == *flag.member)
            return QStringLiteral("SET %1=<true or false>").arg(QLatin1String(flag.key));
    }
    // Members with no repairing command, such as the operation requestor or the request status,
    // get an empty string.
    return QString();
}

// A missing member (type 0) gives an empty string, which callers read as "not answered". A bool
// gives true or false, and text comes back quoted.
QString answeredValue(const CHIntent& node, const QString& key)
{
    bool ok = false;
    switch (node.type(key)) {
    case CHIntent::Bool:
        return node.gb(key, ok) ? QStringLiteral("true") : QStringLiteral("false");
    case CHIntent::LongLong:
        return QString::number(node.gll(key, ok));
    case CHIntent::Double:
        return QString::number(node.gd(key, ok));
    case CHIntent::String:
        return QLatin1Char('"') + shownValue(node.gs(key, ok)) + QLatin1Char('"');
    case 0:
        return QString();
    default:
        // Any other type is named rather than rendered: "an object" for a nested object, otherwise
        // "a list".
        return node.type(key) == CHIntent::m_hsharedptr_id ? QStringLiteral("an object") : QStringLiteral("a list");
    }
}

std::optional<int> integerMember(const CHIntent& node, const QString& key)
{
    bool ok = false;
    switch (node.type(key)) {
    case CHIntent::LongLong:
    case CHIntent::Double:
        return node.gi(key, ok);
    case CHIntent::String: {
        // The text is trimmed before parsing, so " 15 " gives 15, while "15 min" or an empty text
        // gives no number.
        const int number = node.gs(key, ok).trimmed().toInt(&ok);
        return ok ? std::optional<int>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Returns whether the member was removed. A dotted name splits at its first dot into the object
// and the key inside it, so only one level of nesting is reached.
bool dropMember(CHIntent& page, const QString& member)
{
    const int dot = member.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return page.removeMember(member);
    bool ok = false;
    const QSharedPointer<CHIntent> stored = page.gh(member.left(dot), ok);
    // A missing parent, or one that is not an object, leaves the page unchanged.
    if (!stored)
        return false;
    // Changed on a copy: the object stored is the page's own.
    const QSharedPointer<CHIntent> changed(stored->clone());
    // If the removal fails, amm is never called, so the page keeps its original object.
    return changed->removeMember(member.mid(dot + 1)) && page.amm(member.left(dot), changed);
}
