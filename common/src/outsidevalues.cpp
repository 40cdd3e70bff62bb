#include "outsidevalues.h"

namespace {

const ushort LAST_C0_CONTROL = 0x1f;
const ushort DELETE_CHARACTER = 0x7f;

bool isControlCharacter(QChar c)
{
    return c.unicode() <= LAST_C0_CONTROL || c.unicode() == DELETE_CHARACTER;
}

bool isLineCharacter(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c.unicode() == 0;
}

// "U+000A": how a refusal names the character.
QString codePointOf(QChar c)
{
    return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
}

// The first character of `text` that `refused` refuses, or -1.
template <typename Refused>
int firstOf(const QString& text, Refused refused)
{
    for (int i = 0; i < text.size(); ++i) {
        if (refused(text.at(i)))
            return i;
    }
    return -1;
}

QString controlCharacterFault(const QString& text)
{
    const int at = firstOf(text, isControlCharacter);
    return at < 0 ? QString() : QStringLiteral("holds a control character (%1)").arg(codePointOf(text.at(at)));
}

QString lineCharacterName(QChar c)
{
    if (c == QLatin1Char('\n'))
        return QStringLiteral("a line break");
    if (c == QLatin1Char('\r'))
        return QStringLiteral("a carriage return");
    return QStringLiteral("a NUL");
}

}  // namespace

QString pathValueFault(const QString& path)
{
    return controlCharacterFault(path);
}

QString argumentValueFault(const QString& argument)
{
    return controlCharacterFault(argument);
}

QString lineValueFault(const QString& value)
{
    const int at = firstOf(value, isLineCharacter);
    if (at < 0)
        return QString();
    return QStringLiteral("holds %1 (%2)").arg(lineCharacterName(value.at(at)), codePointOf(value.at(at)));
}

QString shownValue(const QString& text)
{
    if (firstOf(text, isControlCharacter) < 0)
        return text;
    QString shown;
    shown.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (!isControlCharacter(c))
            shown += c;
        else if (c == QLatin1Char('\n'))
            shown += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            shown += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            shown += QStringLiteral("\\t");
        else if (c.unicode() == 0)
            shown += QStringLiteral("\\0");
        else
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return shown;
}
