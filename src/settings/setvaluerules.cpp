/*
 * Checks the text given for each setting, with one rule per setting. Each rule takes the value by
 * reference and returns whether it is acceptable. Only forceValueRule changes the value: it
 * collapses any list that contains ALL to ALL. The word tables map each accepted word to its
 * install options or optional components.
 */
#include "setvaluerules.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

#include "global.h"
#include "orvtoolssettingsmembers.h"

namespace {
// Membership is tested ignoring case.
bool isOneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// Text that is not a decimal number reads as 0.
int asNumber(const QString& value)
{
    return value.toInt(nullptr, 10);
}

bool isListOf(const QString& value, const QList<OptionWord>& words)
{
    // The split keeps surrounding spaces, and an empty value yields one empty item, which must
    // also name a word.
    const QStringList items = value.split(QLatin1Char(','));
    for (const QString& item : items) {
        const auto named = [&item](const OptionWord& option) { return CGlobal::sameWord(item, option.word); };
        if (std::none_of(words.begin(), words.end(), named))
            return false;
    }
    return true;
}

const QString FORCE_ALL = QStringLiteral("ALL");

const QStringList BOOLEAN_WORDS = {QStringLiteral("TRUE"), QStringLiteral("FALSE")};
}  // namespace

const QList<OptionWord>& forceOptionWords()
{
    // ALL stands for all four install options at once.
    static const QList<OptionWord> words{{QStringLiteral("REWRITE"), {INSTALL_OPTION_REWRITE}},
                                         {QStringLiteral("DOWNGRADE"), {INSTALL_OPTION_DOWNGRADE}},
                                         {QStringLiteral("FIRMWARE"), {INSTALL_OPTION_FIRMWARE_ONLY}},
                                         {QStringLiteral("SOFTWARE"), {INSTALL_OPTION_SOFTWARE_ONLY}},
                                         {FORCE_ALL,
                                          {INSTALL_OPTION_DOWNGRADE, INSTALL_OPTION_REWRITE,
                                           INSTALL_OPTION_FIRMWARE_ONLY, INSTALL_OPTION_SOFTWARE_ONLY}}};
    return words;
}

const QList<OptionWord>& optionalComponentWords()
{
    static const QList<OptionWord> words{{QStringLiteral("NMX"), {OPTIONAL_COMPONENT_NMX}},
                                         {QStringLiteral("SNMP"), {OPTIONAL_COMPONENT_SNMP}},
                                         {QStringLiteral("WBEM"), {OPTIONAL_COMPONENT_WBEM}}};
    return words;
}

bool pollingIntervalRule(QString& value)
{
    // Non-numeric text reads as 0, so it passes only if 0 lies within the bounds.
    const int minutes = asNumber(value);
    return minutes >= SHORTEST_POLLING_INTERVAL_MINUTES && minutes <= LONGEST_POLLING_INTERVAL_MINUTES;
}

bool modeRule(QString& value)
{
    return isOneOf(value, {QStringLiteral("AUTOSTAGE"), QStringLiteral("AUTODEPLOY"),
                           QStringLiteral("AUTODEPLOYREBOOT"), QStringLiteral("ONDEMAND")});
}

bool stagingDirectoryRule(QString& value)
{
    return !value.isEmpty();
}

bool forceValueRule(QString& value)
{
    if (!isListOf(value, forceOptionWords()))
        return false;
    // For example, "rewrite,all" is accepted and stored as "ALL".
    if (isOneOf(FORCE_ALL, value.split(QLatin1Char(','))))
        value = FORCE_ALL;
    return true;
}

bool trueFalseRule(QString& value)
{
    return isOneOf(value, BOOLEAN_WORDS);
}

bool optionalComponentsRule(QString& value)
{
    return isListOf(value, optionalComponentWords());
}

bool rebootAllowedRule(QString& value)
{
    return isOneOf(value, {QStringLiteral("YES"), QStringLiteral("NO"), QStringLiteral("IF-NEEDED")});
}

bool rebootMessageRule(QString& value)
{
    // The length check counts UTF-16 code units.
    return value.size() <= LONGEST_REBOOT_MESSAGE && isPrintableText(value);
}

bool rebootDelayRule(QString& value)
{
    const int seconds = asNumber(value);
    return seconds >= SHORTEST_REBOOT_DELAY_SECONDS && seconds <= LONGEST_REBOOT_DELAY_SECONDS;
}

bool baselineUriRule(QString& value)
{
    // "None" is accepted in place of a URL.
    return CGlobal::sameWord(value, QStringLiteral("None")) || isBaselineImageUrl(value);
}

bool stageRetryCountRule(QString& value)
{
    // There is no upper bound, and non-numeric text counts as 0.
    return asNumber(value) >= FEWEST_STAGE_RETRIES;
}

bool isBaselineImageUrl(const QString& value)
{
    return QUrl(value).isValid()
           && (value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
               || value.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
           && value.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
}
