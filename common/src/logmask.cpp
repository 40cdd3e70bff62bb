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

bool isLineEnd(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// An address as an administrator pastes it ends at a blank, a quote or a line end.
bool endsPastedAddress(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('"') || c == QLatin1Char('\'')
           || isLineEnd(c);
}

// An address's authority ends at its path, query or fragment, or at a line end.
bool endsAuthority(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || isLineEnd(c);
}

// The last "@" between a start and the first character that `ends` the run there. The run found
// last is kept: a start inside it has the same end, so every character is looked at once however
// many addresses a text holds.
template <typename Ends>
class LastAtBeforeEnd
{
public:
    explicit LastAtBeforeEnd(Ends ends) : m_ends(ends) {}

    // -1 when the run from `start` holds no "@".
    int from(const QString& text, int start)
    {
        if (start >= m_end) {
            m_lastAt = -1;
            for (m_end = start; m_end < text.size() && !m_ends(text.at(m_end)); ++m_end) {
                if (text.at(m_end) == QLatin1Char('@'))
                    m_lastAt = m_end;
            }
        }
        return m_lastAt >= start ? m_lastAt : -1;
    }

private:
    Ends m_ends;
    int m_end = -1;
    int m_lastAt = -1;
};

// The credentials of one URL: [start, end) of the text, the "@" at `end`.
struct Credentials {
    int start;
    int end;
};

// Calls `visit` with the credentials of every URL in `text`, in order; one pass over the text.
template <typename Visit>
void forEachCredentials(const QString& text, Visit visit)
{
    LastAtBeforeEnd<bool (*)(QChar)> pasted(endsPastedAddress);
    LastAtBeforeEnd<bool (*)(QChar)> authority(endsAuthority);
    int from = 0;
    for (int colon = text.indexOf(SCHEME_END, from); colon >= 0; colon = text.indexOf(SCHEME_END, from)) {
        const int start = colon + SCHEME_END.size();
        const int lastAt = qMax(pasted.from(text, start), authority.from(text, start));
        from = start;
        if (lastAt > start && schemeEndsAt(text, colon)) {
            visit(Credentials{start, lastAt});
            // An address inside the credentials is hidden with them.
            from = lastAt;
        }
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
