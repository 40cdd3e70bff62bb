#include "logmask.h"

namespace {

const QString SCHEME_END = QStringLiteral("://");

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isSchemeCharacter(QChar c)
{
    return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')
           || c == QLatin1Char('.') || c == QLatin1Char('-');
}

// Whether a scheme ends right before `colon`: the scheme characters before it hold a letter, at
// which the scheme can begin.
bool schemeEndsAt(const QString& text, int colon)
{
    for (int i = colon - 1; i >= 0 && isSchemeCharacter(text.at(i)); --i) {
        if (isAsciiLetter(text.at(i)))
            return true;
    }
    return false;
}

bool endsAuthority(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('\n')
           || c == QLatin1Char('\r');
}

// The credentials of one URL: [start, end) of the text, the "@" at `end`.
struct Credentials {
    int start;
    int end;
};

// Calls `visit` with the credentials of every URL in `text`, in order; one pass over the text.
template <typename Visit>
void forEachCredentials(const QString& text, Visit visit)
{
    int from = 0;
    for (int colon = text.indexOf(SCHEME_END, from); colon >= 0; colon = text.indexOf(SCHEME_END, from)) {
        const int start = colon + SCHEME_END.size();
        int end = start;
        int lastAt = -1;
        while (end < text.size() && !endsAuthority(text.at(end))) {
            if (text.at(end) == QLatin1Char('@'))
                lastAt = end;
            ++end;
        }
        if (lastAt > start && schemeEndsAt(text, colon))
            visit(Credentials{start, lastAt});
        // The "/" that ended this authority may begin the next URL's "//".
        from = qMax(start, end - 1);
    }
}

}  // namespace

QString maskUrlPasswords(const QString& text)
{
    QString masked;
    int copied = 0;
    forEachCredentials(text, [&](const Credentials& credentials) {
        masked += text.midRef(copied, credentials.start - copied);
        masked += SECRET_MASK;
        copied = credentials.end;
    });
    if (copied == 0)
        return text;
    masked += text.midRef(copied);
    return masked;
}

bool holdsMaskedUrlCredentials(const QString& text)
{
    bool found = false;
    forEachCredentials(text, [&](const Credentials& credentials) {
        const QStringRef shown = text.midRef(credentials.start, credentials.end - credentials.start);
        const int colon = shown.indexOf(QLatin1Char(':'));
        found = found || shown == SECRET_MASK || (colon >= 0 && shown.mid(colon + 1) == SECRET_MASK);
    });
    return found;
}
