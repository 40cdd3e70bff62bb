#ifndef ORVZELT_SETVALUERULES_H
#define ORVZELT_SETVALUERULES_H

#include <QList>
#include <QString>
#include <QStringList>

// isPrintableText, the reboot message's rule, and withUnprintableBlanked live with the other
// rules for outside values.
#include "outsidevalues.h"

// The value rules of the agent's settings: what SET, the configuration files and the namespace
// validity rules accept for one setting. Plain functions of the text, with no object and no
// dependency above the common library. Each takes the value by reference so that it fits the SET
// key table's rule column; only forceValueRule rewrites it. Words are compared ignoring case;
// text that is not a decimal number reads as 0.

// The bounds of the numeric settings.
inline constexpr int SHORTEST_POLLING_INTERVAL_MINUTES = 5;
inline constexpr int LONGEST_POLLING_INTERVAL_MINUTES = 1440;
inline constexpr int SHORTEST_REBOOT_DELAY_SECONDS = 60;
inline constexpr int LONGEST_REBOOT_DELAY_SECONDS = 3600;
inline constexpr int LONGEST_REBOOT_MESSAGE = 256;  // characters
// The retries of the image's attach that a request may ask for: SET refuses more, STAGE makes
// no more.
inline constexpr int FEWEST_STAGE_RETRIES = 0;
inline constexpr int MOST_STAGE_RETRIES = 10;

// One word of a setting that lists options ("FORCE=REWRITE,FIRMWARE"): the members of the stored
// options object that it sets to true. The value rule takes the words (case ignored), SET sets the
// members of each word the value holds, and the export lists, in table order, the word of each
// member that is set; a word of more than one member (ALL) is never exported.
struct OptionWord {
    QString word;  // upper case
    QStringList members;
};
// FORCE: "InstallationOptions" of "Settings".
const QList<OptionWord>& forceOptionWords();
// OPTIONALCOMPONENTS: "OptionalComponents" of "Settings".
const QList<OptionWord>& optionalComponentWords();

// The signature of every rule.
using SetValueRule = bool (*)(QString& value);

// 5 to 1440.
bool pollingIntervalRule(QString& value);
// "AUTOSTAGE", "AUTODEPLOY", "AUTODEPLOYREBOOT" or "ONDEMAND".
bool modeRule(QString& value);
// Not empty.
bool stagingDirectoryRule(QString& value);
// A comma-separated list of "DOWNGRADE", "REWRITE", "FIRMWARE", "SOFTWARE", "ALL"; a list holding
// "ALL" is rewritten to "ALL".
bool forceValueRule(QString& value);
// "TRUE" or "FALSE".
bool trueFalseRule(QString& value);
// A comma-separated list of "SNMP", "NMX", "WBEM".
bool optionalComponentsRule(QString& value);
// "YES", "NO" or "IF-NEEDED".
bool rebootAllowedRule(QString& value);
// At most LONGEST_REBOOT_MESSAGE characters, all printable (isPrintableText, outsidevalues.h).
bool rebootMessageRule(QString& value);
// 60 to 3600.
bool rebootDelayRule(QString& value);
// "None" or a baseline image's address (isBaselineImageUrl).
bool baselineUriRule(QString& value);
// 0 or more.
bool stageRetryCountRule(QString& value);

// A baseline image's address: a valid URL that begins with "http://" or "https://" and ends with
// ".iso", all three tests ignoring case ("None" is no address).
bool isBaselineImageUrl(const QString& value);

#endif
