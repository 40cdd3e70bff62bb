/*
 * Sorts each character of a text, with a surrogate pair read as one code point, into the
 * unprintable kinds or none. The public rules all scan with firstEscaped, which stops at the first
 * character a predicate accepts. The faults and the advice are built from that first character
 * alone, while replaced rebuilds the whole text and swaps in a replacement for every accepted
 * character. Nothing is kept between calls.
 */
#include "outsidevalues.h"

namespace {

// The kinds of unprintable characters, as a refusal names them.
enum class Unprintable { None, Control, LineSeparator, ParagraphSeparator, Bidirectional, UnpairedSurrogate };

Unprintable kindOf(uint codePoint)
{
    // The C0 range takes in tab, line feed and NUL too; DEL and C1 form one run, 0x7F to 0x9F.
    if (codePoint <= 0x1f || (codePoint >= 0x7f && codePoint <= 0x9f))
        return Unprintable::Control;
    if (codePoint == 0x2028)
        return Unprintable::LineSeparator;
    if (codePoint == 0x2029)
        return Unprintable::ParagraphSeparator;
    if (codePoint == 0x061c || codePoint == 0x200e || codePoint == 0x200f
        || (codePoint >= 0x202a && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069))
        return Unprintable::Bidirectional;
    // Only a half standing alone gets here: characterAt has already joined a valid pair into a
    // code point above U+FFFF.
    if (codePoint >= 0xd800 && codePoint <= 0xdfff)
        return Unprintable::UnpairedSurrogate;
    return Unprintable::None;
}

// One character of a text: a surrogate pair counts as the one code point it encodes (printable:
// none of the unprintable ones lies beyond U+FFFF), a half alone as itself.
struct Character {
    uint codePoint;
    int length;  // in UTF-16 units
};

Character characterAt(const QString& text, int i)
{
    const QChar c = text.at(i);
    // A high half followed by a low half gives one code point of length 2, as D83D DE00 gives
    // 0x1F600. A low half first, or a high half at the text's end, stays one unit and is sorted as
    // an unpaired surrogate.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return Character{QChar::surrogateToUcs4(c, text.at(i + 1)), 2};
    return Character{c.unicode(), 1};
}

bool isPrintable(uint codePoint)
{
    return kindOf(codePoint) == Unprintable::None;
}

// The first unprintable character of `text` for which `escaped` holds, or -1.
template <typename Escaped>
int firstEscaped(const QString& text, Escaped escaped)
{
    for (int i = 0; i < text.size();) {
        const Character character = characterAt(text, i);
        if (escaped(character.codePoint))
            return i;
        // Stepping by the length keeps the second half of a pair from being judged alone.
        i += character.length;
    }
    return -1;
}

// "U+000A": how a refusal names the character.
QString codePointOf(uint codePoint)
{
    // Only unprintable or line characters are named here, all at or below U+FFFF, so four digits
    // suffice: 0x202E gives "U+202E".
    return QStringLiteral("U+%1").arg(codePoint, 4, 16, QLatin1Char('0')).toUpper();
}

QString kindName(Unprintable kind)
{
    switch (kind) {
    case Unprintable::Control:
        return QStringLiteral("a control character");
    case Unprintable::LineSeparator:
        return QStringLiteral("a line separator");
    case Unprintable::ParagraphSeparator:
        return QStringLiteral("a paragraph separator");
    case Unprintable::Bidirectional:
        return QStringLiteral("a bidirectional control");
    case Unprintable::UnpairedSurrogate:
        return QStringLiteral("an unpaired surrogate");
    case Unprintable::None:
        break;
    }
    return QString();
}

bool isLineCharacter(uint codePoint)
{
    // These three, and no other control character, are what lineValueFault refuses; a tab or an
    // escape passes it.
    return codePoint == '\n' || codePoint == '\r' || codePoint == 0;
}

QString lineCharacterName(uint codePoint)
{
    if (codePoint == '\n')
        return QStringLiteral("a line break");
    if (codePoint == '\r')
        return QStringLiteral("a carriage return");
    return QStringLiteral("a NUL");
}

QString escapeOf(uint codePoint)
{
    switch (codePoint) {
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    case '\t':
        return QStringLiteral("\\t");
    case 0:
        return QStringLiteral("\\0");
    default:
        break;
    }
    if (codePoint <= 0xff)
        return QStringLiteral("\\x%1").arg(codePoint, 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(codePoint, 4, 16, QLatin1Char('0'));
}

// The text with every unprintable character for which `escaped` holds replaced by `replacement`
// of its code point; the text itself when there is none (no copy).
template <typename Escaped, typename Replacement>
QString replaced(const QString& text, Escaped escaped, Replacement replacement)
{
    // Scanning first lets a text with nothing to replace come back without building a new string.
    if (firstEscaped(text, escaped) < 0)
        return text;
    QString result;
    result.reserve(text.size() + 8);
    for (int i = 0; i < text.size();) {
        const Character character = characterAt(text, i);
        if (escaped(character.codePoint))
            result += replacement(character.codePoint);
        else
            result += text.midRef(i, character.length);
        i += character.length;
    }
    return result;
}

bool isUnprintable(uint codePoint)
{
    return !isPrintable(codePoint);
}

}  // namespace

bool isPrintableText(const QString& text)
{
    return firstEscaped(text, isUnprintable) < 0;
}

QString unprintableFault(const QString& text)
{
    const int at = firstEscaped(text, isUnprintable);
    if (at < 0)
        return QString();
    const uint codePoint = characterAt(text, at).codePoint;
    return QStringLiteral("holds %1 (%2)").arg(kindName(kindOf(codePoint)), codePointOf(codePoint));
}

QString pathValueFault(const QString& path)
{
    return unprintableFault(path);
}

QString unprintablePathAdvice(const QString& path, const QString& what)
{
    const int at = firstEscaped(path, isUnprintable);
    if (at < 0)
        return QString();
    const uint codePoint = characterAt(path, at).codePoint;
    const QString start = QStringLiteral("name a %1 whose path ").arg(what);
    switch (kindOf(codePoint)) {
    case Unprintable::Control:
        // DEL is a control character by kind but gets a sentence of its own.
        if (codePoint == 0x7f)
            return start + QStringLiteral("holds no delete character (DEL)");
        return start + QStringLiteral("holds no control character");
    case Unprintable::LineSeparator:
    case Unprintable::ParagraphSeparator:
        return start + QStringLiteral("is one line: no line or paragraph separator");
    case Unprintable::Bidirectional:
        return start + QStringLiteral("reads as it is written: no bidirectional control");
    case Unprintable::UnpairedSurrogate:
        return start + QStringLiteral("is whole text: no unpaired surrogate");
    case Unprintable::None:
        break;
    }
    return QString();
}

QString argumentValueFault(const QString& argument)
{
    return unprintableFault(argument);
}

QString argumentWordFault(const QString& word)
{
    if (word.isEmpty())
        return QStringLiteral("is empty");
    // Checked before printability, so "-\n" is refused for its dash.
    if (word.startsWith(QLatin1Char('-')))
        return QStringLiteral("begins with \"-\", which the program would take for one of its options");
    return argumentValueFault(word);
}

QString lineValueFault(const QString& value)
{
    const int at = firstEscaped(value, isLineCharacter);
    if (at < 0)
        return QString();
    // A line character is always a single unit, so no pair needs decoding.
    const uint codePoint = value.at(at).unicode();
    return QStringLiteral("holds %1 (%2)").arg(lineCharacterName(codePoint), codePointOf(codePoint));
}

QString shownValue(const QString& text)
{
    return replaced(text, isUnprintable, escapeOf);
}

QString shownLines(const QString& text)
{
    return replaced(
        text, [](uint codePoint) { return codePoint != '\n' && codePoint != '\t' && isUnprintable(codePoint); },
        escapeOf);
}

QString withUnprintableBlanked(const QString& text)
{
    // An unpaired half becomes one blank, while a whole pair is printable and stays.
    return replaced(text, isUnprintable, [](uint) { return QStringLiteral(" "); });
}
