#include "setvaluerules.h"

#include <QStringList>
#include <QUrl>
#include <QVector>

namespace {
bool isPrintableCodePoint(uint codePoint)
{
    // Not: control characters (a line break, a terminal's escape), format characters, surrogates,
    // private and unassigned code points, the line and paragraph separators.
    const QChar::Category category = QChar::category(codePoint);
    return QChar::isPrint(codePoint) && category != QChar::Separator_Line && category != QChar::Separator_Paragraph;
}

bool isOneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// Text that is not a decimal number reads as 0.
int asNumber(const QString& value)
{
    return value.toInt(nullptr, 10);
}

bool isListOf(const QString& value, const QStringList& words)
{
    const QStringList pieces = value.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        if (!isOneOf(piece, words))
            return false;
    }
    return true;
}

const QStringList BOOLEAN_WORDS = {QStringLiteral("TRUE"), QStringLiteral("FALSE")};
}  // namespace

bool pollingIntervalRule(QString& value)
{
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
    if (!isListOf(value, {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                          QStringLiteral("SOFTWARE"), QStringLiteral("ALL")}))
        return false;
    if (isOneOf(QStringLiteral("ALL"), value.split(QLatin1Char(','))))
        value = QStringLiteral("ALL");
    return true;
}

bool trueFalseRule(QString& value)
{
    return isOneOf(value, BOOLEAN_WORDS);
}

bool optionalComponentsRule(QString& value)
{
    return isListOf(value, {QStringLiteral("SNMP"), QStringLiteral("NMX"), QStringLiteral("WBEM")});
}

bool rebootAllowedRule(QString& value)
{
    return isOneOf(value, {QStringLiteral("YES"), QStringLiteral("NO"), QStringLiteral("IF-NEEDED")});
}

bool rebootMessageRule(QString& value)
{
    return value.size() <= LONGEST_REBOOT_MESSAGE && isPrintableText(value);
}

bool rebootDelayRule(QString& value)
{
    const int seconds = asNumber(value);
    return seconds >= SHORTEST_REBOOT_DELAY_SECONDS && seconds <= LONGEST_REBOOT_DELAY_SECONDS;
}

bool baselineUriRule(QString& value)
{
    return value.compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0 || isBaselineImageUrl(value);
}

bool stageRetryCountRule(QString& value)
{
    return asNumber(value) >= FEWEST_STAGE_RETRIES;
}

bool isBaselineImageUrl(const QString& value)
{
    return QUrl(value).isValid()
           && (value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
               || value.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
           && value.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
}

bool isPrintableText(const QString& value)
{
    for (const uint codePoint : value.toUcs4()) {
        if (!isPrintableCodePoint(codePoint))
            return false;
    }
    return true;
}

QString withUnprintableBlanked(const QString& value)
{
    if (isPrintableText(value))
        return value;
    QVector<uint> codePoints = value.toUcs4();
    for (uint& codePoint : codePoints) {
        if (!isPrintableCodePoint(codePoint))
            codePoint = ' ';
    }
    return QString::fromUcs4(codePoints.constData(), codePoints.size());
}
