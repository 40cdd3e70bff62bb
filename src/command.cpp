/*
 * Checks the values given to SET keys. Each key name maps to a number in one of two tables, and
 * validateValuesSetCommandParam picks a rule by that number; a rule may also rewrite the value in
 * place, as FORCE does. Public keys go through the per-key rules. Internal keys fall to the
 * default and pass there, while validateValuesSpecialSetCommandParam accepts them only when the
 * caller allows. FORCE and OPTIONALCOMPONENTS take comma-separated word lists that are checked
 * piece by piece.
 */
#include "command.h"

#include <QStringList>
#include <QUrl>

namespace {
// Key numbers shared by both tables and the validators: 1 to 13 are public keys and 14 to 18
// internal ones. The special check treats 14 to 18 as one contiguous range, so the order matters.
enum SetKey {
    KEY_POLLINGINTERVALINMINUTES = 1,
    KEY_MODE = 2,
    KEY_STAGINGDIRECTORY = 3,
    KEY_FORCE = 4,
    KEY_IGNOREWARNINGS = 5,
    KEY_OPTIONALCOMPONENTS = 6,
    KEY_REBOOTALLOWED = 7,
    KEY_REBOOTMESSAGE = 8,
    KEY_REBOOTDELAY = 9,
    KEY_BASELINEURI = 10,
    KEY_SAVELOGS = 11,
    KEY_STAGERETRYCOUNT = 12,
    KEY_TPMBYPASSFLAG = 13,
    KEY_OPERATIONREQUESTOR = 14,
    KEY_ISSELFUPDATE = 15,
    KEY_ORVMAVOPID = 16,
    KEY_REQUESTSTATUS = 17,
    KEY_BASELINEVERSION = 18
};

// Matches the whole value against each word, ignoring case: "ondemand" matches "ONDEMAND", but "
// ONDEMAND" with a leading blank does not.
bool isOneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// Text that is not a decimal number reads as 0.
int asNumber(const QString& value)
{
    return value.toInt(nullptr, 10);
}
}

void CCommand::initSetCommandParamHash(QHash<QString, int>& publicKeys, QHash<QString, int>& internalKeys)
{
    // publicKeys is emptied first so it holds just these thirteen words; internalKeys gets its
    // five words by insert, replacing any entry of the same name.
    publicKeys.clear();
    publicKeys.insert(QStringLiteral("POLLINGINTERVALINMINUTES"), KEY_POLLINGINTERVALINMINUTES);
    publicKeys.insert(QStringLiteral("MODE"), KEY_MODE);
    publicKeys.insert(QStringLiteral("STAGINGDIRECTORY"), KEY_STAGINGDIRECTORY);
    publicKeys.insert(QStringLiteral("FORCE"), KEY_FORCE);
    publicKeys.insert(QStringLiteral("IGNOREWARNINGS"), KEY_IGNOREWARNINGS);
    publicKeys.insert(QStringLiteral("OPTIONALCOMPONENTS"), KEY_OPTIONALCOMPONENTS);
    publicKeys.insert(QStringLiteral("REBOOTALLOWED"), KEY_REBOOTALLOWED);
    publicKeys.insert(QStringLiteral("REBOOTMESSAGE"), KEY_REBOOTMESSAGE);
    publicKeys.insert(QStringLiteral("REBOOTDELAY"), KEY_REBOOTDELAY);
    publicKeys.insert(QStringLiteral("BASELINEURI"), KEY_BASELINEURI);
    publicKeys.insert(QStringLiteral("SAVELOGS"), KEY_SAVELOGS);
    publicKeys.insert(QStringLiteral("STAGERETRYCOUNT"), KEY_STAGERETRYCOUNT);
    publicKeys.insert(QStringLiteral("TPMBYPASSFLAG"), KEY_TPMBYPASSFLAG);

    internalKeys.insert(QStringLiteral("OPERATIONREQUESTOR"), KEY_OPERATIONREQUESTOR);
    internalKeys.insert(QStringLiteral("ISSELFUPDATE"), KEY_ISSELFUPDATE);
    internalKeys.insert(QStringLiteral("ORVMAVOPID"), KEY_ORVMAVOPID);
    internalKeys.insert(QStringLiteral("REQUESTSTATUS"), KEY_REQUESTSTATUS);
    internalKeys.insert(QStringLiteral("BASELINEVERSION"), KEY_BASELINEVERSION);
}

bool CCommand::validateValuesSetCommandParam(int index, QString& value)
{
    static const QStringList booleans = {QStringLiteral("TRUE"), QStringLiteral("FALSE")};
    switch (index) {
    case KEY_POLLINGINTERVALINMINUTES: {
        // Through asNumber, "abc" becomes 0 and fails this range; 5 and 1440 are both accepted as
        // inclusive ends.
        const int minutes = asNumber(value);
        return minutes >= 5 && minutes <= 1440;
    }
    case KEY_MODE:
        return isOneOf(value, {QStringLiteral("AUTOSTAGE"), QStringLiteral("AUTODEPLOY"),
                               QStringLiteral("AUTODEPLOYREBOOT"), QStringLiteral("ONDEMAND")});
    case KEY_STAGINGDIRECTORY:
        return !value.isEmpty();
    case KEY_FORCE:
        return validateForceValues(value);
    case KEY_IGNOREWARNINGS:
    case KEY_SAVELOGS:
    case KEY_TPMBYPASSFLAG:
        return isOneOf(value, booleans);
    case KEY_OPTIONALCOMPONENTS:
        return validateOptionalComponents(value);
    case KEY_REBOOTALLOWED:
        return isOneOf(value, {QStringLiteral("YES"), QStringLiteral("NO"), QStringLiteral("IF-NEEDED")});
    case KEY_REBOOTMESSAGE:
        // Counts UTF-16 code units; an empty message passes.
        return value.size() <= 256;
    case KEY_REBOOTDELAY: {
        const int seconds = asNumber(value);
        return seconds >= 60 && seconds <= 3600;
    }
    case KEY_BASELINEURI:
        if (value.compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0)
            return true;
        return QUrl(value).isValid()
               && (value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
                   || value.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
               && value.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
    case KEY_STAGERETRYCOUNT:
        // Non-numeric text reads as 0 and so passes here; only a negative number such as "-1" is
        // refused.
        return asNumber(value) >= 0;
    // Keys with no rule here, the internal ones 14 to 18 among them, pass unchecked.
    default:
        return true;
    }
}

bool CCommand::validateForceValues(QString& value)
{
    static const QStringList words = {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                                      QStringLiteral("SOFTWARE"), QStringLiteral("ALL")};
    bool all = false;
    // An empty piece, as in "FIRMWARE," or an empty value, matches no word and refuses the whole
    // value.
    const QStringList pieces = value.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        if (!isOneOf(piece, words))
            return false;
        if (piece.compare(QStringLiteral("ALL"), Qt::CaseInsensitive) == 0)
            all = true;
    }
    // Any ALL collapses the list: "firmware,all" is stored back as "ALL". Other lists keep their
    // text and case as given.
    if (all)
        value = QStringLiteral("ALL");
    return true;
}

bool CCommand::validateOptionalComponents(QString& value)
{
    const QStringList pieces = value.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        if (!isOneOf(piece, {QStringLiteral("SNMP"), QStringLiteral("NMX"), QStringLiteral("WBEM")}))
            return false;
    }
    return true;
}

bool CCommand::validateValuesSpecialSetCommandParam(int index, QString& value, bool allowed)
{
    Q_UNUSED(value);
    // The value is not looked at: keys 14 to 18 pass exactly when the caller allows, and every
    // other key is refused.
    return index >= KEY_OPERATIONREQUESTOR && index <= KEY_BASELINEVERSION ? allowed : false;
}
