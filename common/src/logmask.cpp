#include "logmask.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>
#include <QVarLengthArray>
#include <QVector>

#include <algorithm>
#include <bitset>
#include <vector>

#include "outsidevalues.h"
#include "retcode.h"

namespace {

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

// One way an address's scheme ends and its credentials begin, with the at-sign that ends them:
// as typed ("://"), inside a JSON string, whose writer may escape every "/" (":\\/\\/"), and
// percent-encoded as a whole inside another address or a form ("%3A%2F%2F", the "@" as "%40").
struct AddressForm {
    QLatin1String schemeEnd;
    QLatin1String at;
    // The forms whose address may also end at its authority: a percent-encoded address holds no
    // blank, so it ends where its pasted form ends.
    bool hasAuthority;
};

const AddressForm kAddressForms[] = {
    {QLatin1String("://"), QLatin1String("@"), true},
    {QLatin1String(":\\/\\/"), QLatin1String("@"), true},
    {QLatin1String("%3A%2F%2F"), QLatin1String("%40"), false},
};
constexpr int kFormCount = sizeof(kAddressForms) / sizeof(kAddressForms[0]);

// Whether `text` holds `what` at `at`, letters in either case.
bool holdsAt(const QString& text, int at, QLatin1String what)
{
    return text.at(at) == QLatin1Char(what.at(0))
           && QStringRef(&text, at, qMin(what.size(), text.size() - at)).compare(what, Qt::CaseInsensitive) == 0;
}

// The last at-sign between a start and the first character that `ends` the run there. The run
// found last is kept: a start inside it has the same end, so every character is looked at once
// however many addresses a text holds.
class LastAtBeforeEnd
{
public:
    LastAtBeforeEnd(bool (*ends)(QChar), QLatin1String at) : m_ends(ends), m_at(at) {}

    // -1 when the run from `start` holds no at-sign.
    int from(const QString& text, int start)
    {
        if (start >= m_end) {
            m_lastAt = -1;
            for (m_end = start; m_end < text.size() && !m_ends(text.at(m_end)); ++m_end) {
                if (holdsAt(text, m_end, m_at))
                    m_lastAt = m_end;
            }
        }
        return m_lastAt >= start ? m_lastAt : -1;
    }

private:
    bool (*m_ends)(QChar);
    QLatin1String m_at;
    int m_end = -1;
    int m_lastAt = -1;
};

// The next place of each form's scheme end at or after a position, each looked for again only
// once the search has passed it, so that a form a text never holds is looked for once.
class SchemeEnds
{
public:
    explicit SchemeEnds(const QString& text) : m_text(text)
    {
        for (int form = 0; form < kFormCount; ++form)
            m_next[form] = -2;
    }

    // The form of the first scheme end at or after `from` (its place in `at`), or -1.
    int next(int from, int& at)
    {
        int found = -1;
        for (int form = 0; form < kFormCount; ++form) {
            if (m_next[form] != -1 && m_next[form] < from)
                m_next[form] = m_text.indexOf(kAddressForms[form].schemeEnd, from, Qt::CaseInsensitive);
            if (m_next[form] >= 0 && (found < 0 || m_next[form] < m_next[found]))
                found = form;
        }
        at = found >= 0 ? m_next[found] : -1;
        return found;
    }

private:
    const QString& m_text;
    int m_next[kFormCount];
};

// The credentials of one URL: [start, end) of the text, its at-sign at `end`.
struct Credentials {
    int start;
    int end;
};

// Calls `visit` with the credentials of every URL in `text`, in order; one pass over the text.
template <typename Visit>
void forEachCredentials(const QString& text, Visit visit)
{
    std::vector<LastAtBeforeEnd> pasted;
    std::vector<LastAtBeforeEnd> authority;
    for (const AddressForm& form : kAddressForms) {
        pasted.emplace_back(endsPastedAddress, form.at);
        authority.emplace_back(endsAuthority, form.at);
    }
    SchemeEnds schemeEnds(text);
    int from = 0;
    int colon = -1;
    for (int form = schemeEnds.next(from, colon); form >= 0; form = schemeEnds.next(from, colon)) {
        const int start = colon + kAddressForms[form].schemeEnd.size();
        int lastAt = pasted[form].from(text, start);
        if (kAddressForms[form].hasAuthority)
            lastAt = qMax(lastAt, authority[form].from(text, start));
        from = start;
        if (lastAt > start && schemeEndsAt(text, colon)) {
            visit(Credentials{start, lastAt});
            // An address inside the credentials is hidden with them.
            from = lastAt;
        }
    }
}

}  // namespace

QString maskUrlPasswords(const QString& input)
{
    const QString text = maskKnownCredentials(input);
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

namespace {

// Where the credentials of an address whose bounds are known begin: after its scheme
// ("<scheme>:" and the slashes that follow it), or at its start (an address pasted without a
// scheme, or a word that only looks like one).
int credentialsStart(const QString& value)
{
    int colon = 0;
    while (colon < value.size() && isSchemeCharacter(value.at(colon)))
        ++colon;
    if (colon == value.size() || value.at(colon) != QLatin1Char(':') || !schemeEndsAt(value, colon))
        return 0;
    int start = colon + 1;
    while (start < value.size() && value.at(start) == QLatin1Char('/'))
        ++start;
    return start > colon + 1 ? start : 0;
}

// A command line's "KEY=VALUE" word: the length of its "KEY=", or 0.
int keyLength(const QString& word)
{
    int end = 0;
    while (end < word.size() && (word.at(end).isLetterOrNumber() || word.at(end) == QLatin1Char('_')))
        ++end;
    return end > 0 && end < word.size() && word.at(end) == QLatin1Char('=') ? end + 1 : 0;
}

// A path (one "/" first) is no address, whatever "@" it holds.
bool isPath(const QStringRef& value)
{
    return value.startsWith(QLatin1Char('/')) && !value.startsWith(QLatin1String("//"));
}

}  // namespace

QString maskAddressValue(const QString& value)
{
    const int start = credentialsStart(value);
    const int lastAt = value.lastIndexOf(QLatin1Char('@'));
    if (lastAt <= start)
        return value;
    return value.left(start) + SECRET_MASK + value.midRef(lastAt);
}

QString maskCommandWord(const QString& word)
{
    const int key = keyLength(word);
    const QStringRef value = word.midRef(key);
    if (!value.contains(QLatin1Char('@')) || isPath(value))
        return word;
    return word.left(key) + maskAddressValue(value.toString());
}

QString maskCommandWords(const QStringList& words)
{
    QStringList shown;
    shown.reserve(words.size());
    for (const QString& word : words)
        shown << maskCommandWord(word);
    return maskUrlPasswords(shown.join(QLatin1Char(' ')));
}

QString maskSchemeAddressValue(const QString& value)
{
    return credentialsStart(value) > 0 ? maskAddressValue(value) : value;
}

// ---- the passwords the agent holds --------------------------------------------------------------

namespace {

int hexDigitValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The value of the `digits` hexadecimal digits at `at`, either case; -1 when they are not.
int hexAt(const QString& text, int at, int digits)
{
    if (at + digits > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hexDigitValue(text.at(at + i));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The named character references of HTML for the characters up to U+00FF, the names of one
// character separated by blanks (the WHATWG list; names are case-sensitive).
struct NamedReferences {
    ushort codePoint;
    const char* names;
};
// clang-format off
const NamedReferences kNamedReferences[] = {
    {0x09, "Tab"}, {0x0a, "NewLine"}, {0x21, "excl"}, {0x22, "QUOT quot"}, {0x23, "num"}, {0x24, "dollar"},
    {0x25, "percnt"}, {0x26, "AMP amp"}, {0x27, "apos"}, {0x28, "lpar"}, {0x29, "rpar"}, {0x2a, "ast midast"},
    {0x2b, "plus"}, {0x2c, "comma"}, {0x2e, "period"}, {0x2f, "sol"}, {0x3a, "colon"}, {0x3b, "semi"},
    {0x3c, "LT lt"}, {0x3d, "equals"}, {0x3e, "GT gt"}, {0x3f, "quest"}, {0x40, "commat"}, {0x5b, "lbrack lsqb"},
    {0x5c, "bsol"}, {0x5d, "rbrack rsqb"}, {0x5e, "Hat"}, {0x5f, "UnderBar lowbar"}, {0x60, "DiacriticalGrave grave"},
    {0x7b, "lbrace lcub"}, {0x7c, "VerticalLine verbar vert"}, {0x7d, "rbrace rcub"}, {0xa0, "NonBreakingSpace nbsp"},
    {0xa1, "iexcl"}, {0xa2, "cent"}, {0xa3, "pound"}, {0xa4, "curren"}, {0xa5, "yen"}, {0xa6, "brvbar"},
    {0xa7, "sect"}, {0xa8, "Dot DoubleDot die uml"}, {0xa9, "COPY copy"}, {0xaa, "ordf"}, {0xab, "laquo"},
    {0xac, "not"}, {0xad, "shy"}, {0xae, "REG circledR reg"}, {0xaf, "macr strns"}, {0xb0, "deg"},
    {0xb1, "PlusMinus plusmn pm"}, {0xb2, "sup2"}, {0xb3, "sup3"}, {0xb4, "DiacriticalAcute acute"}, {0xb5, "micro"},
    {0xb6, "para"}, {0xb7, "CenterDot centerdot middot"}, {0xb8, "Cedilla cedil"}, {0xb9, "sup1"}, {0xba, "ordm"},
    {0xbb, "raquo"}, {0xbc, "frac14"}, {0xbd, "frac12 half"}, {0xbe, "frac34"}, {0xbf, "iquest"}, {0xc0, "Agrave"},
    {0xc1, "Aacute"}, {0xc2, "Acirc"}, {0xc3, "Atilde"}, {0xc4, "Auml"}, {0xc5, "Aring angst"}, {0xc6, "AElig"},
    {0xc7, "Ccedil"}, {0xc8, "Egrave"}, {0xc9, "Eacute"}, {0xca, "Ecirc"}, {0xcb, "Euml"}, {0xcc, "Igrave"},
    {0xcd, "Iacute"}, {0xce, "Icirc"}, {0xcf, "Iuml"}, {0xd0, "ETH"}, {0xd1, "Ntilde"}, {0xd2, "Ograve"},
    {0xd3, "Oacute"}, {0xd4, "Ocirc"}, {0xd5, "Otilde"}, {0xd6, "Ouml"}, {0xd7, "times"}, {0xd8, "Oslash"},
    {0xd9, "Ugrave"}, {0xda, "Uacute"}, {0xdb, "Ucirc"}, {0xdc, "Uuml"}, {0xdd, "Yacute"}, {0xde, "THORN"},
    {0xdf, "szlig"}, {0xe0, "agrave"}, {0xe1, "aacute"}, {0xe2, "acirc"}, {0xe3, "atilde"}, {0xe4, "auml"},
    {0xe5, "aring"}, {0xe6, "aelig"}, {0xe7, "ccedil"}, {0xe8, "egrave"}, {0xe9, "eacute"}, {0xea, "ecirc"},
    {0xeb, "euml"}, {0xec, "igrave"}, {0xed, "iacute"}, {0xee, "icirc"}, {0xef, "iuml"}, {0xf0, "eth"},
    {0xf1, "ntilde"}, {0xf2, "ograve"}, {0xf3, "oacute"}, {0xf4, "ocirc"}, {0xf5, "otilde"}, {0xf6, "ouml"},
    {0xf7, "div divide"}, {0xf8, "oslash"}, {0xf9, "ugrave"}, {0xfa, "uacute"}, {0xfb, "ucirc"}, {0xfc, "uuml"},
    {0xfd, "yacute"}, {0xfe, "thorn"}, {0xff, "yuml"},
};
// clang-format on

// Where a reference "&#<digits>;" or "&#x<hex digits>;" at `at` ends when it names `codePoint`,
// else -1.
int numericReferenceEnd(const QString& text, int at, uint codePoint)
{
    int i = at + 2;
    const bool hex = i < text.size() && (text.at(i) == QLatin1Char('x') || text.at(i) == QLatin1Char('X'));
    if (hex)
        ++i;
    const int base = hex ? 16 : 10;
    const int first = i;
    uint value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigitValue(text.at(i));
        if (digit < 0 || digit >= base)
            break;
        value = value * base + digit;
        if (value > codePoint)
            return -1;
    }
    return i > first && i < text.size() && text.at(i) == QLatin1Char(';') && value == codePoint ? i + 1 : -1;
}

// One character of a held text and every way a line may write it.
class SpelledCharacter
{
public:
    explicit SpelledCharacter(uint codePoint) : m_codePoint(codePoint)
    {
        const QString itself = QString::fromUcs4(&codePoint, 1);
        m_utf8 = itself.toUtf8();
        m_exact << itself;
        // Its short JSON escape, and its escape as shownValue shows it (the log's own).
        static const struct {
            char character;
            const char* escape;
        } kJsonEscapes[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'/', "\\/"},  {'\b', "\\b"},
                            {'\f', "\\f"}, {'\n', "\\n"},  {'\r', "\\r"}, {'\t', "\\t"}};
        for (const auto& json : kJsonEscapes) {
            if (codePoint == static_cast<uint>(json.character))
                m_exact << QLatin1String(json.escape);
        }
        const QString shown = shownValue(itself);
        if (shown != itself && !m_exact.contains(shown))
            m_exact << shown;
        // A form's body writes a blank as "+".
        if (codePoint == ' ')
            m_exact << QStringLiteral("+");
        for (const NamedReferences& references : kNamedReferences) {
            if (references.codePoint != codePoint)
                continue;
            for (const QString& name : QString::fromLatin1(references.names).split(QLatin1Char(' ')))
                m_exact << QLatin1Char('&') + name + QLatin1Char(';');
        }
    }

    // Calls `end` with the end of each way the character is written at `at` in `text`.
    template <typename End>
    void endsAt(const QString& text, int at, End end) const
    {
        for (const QString& form : m_exact) {
            if (QStringRef(&text, at, qMin(form.size(), text.size() - at)) == form)
                end(at + form.size());
        }
        const QChar c = text.at(at);
        if (c == QLatin1Char('%')) {
            int i = at;
            for (const char byte : m_utf8) {
                if (i >= text.size() || text.at(i) != QLatin1Char('%')
                    || hexAt(text, i + 1, 2) != static_cast<uchar>(byte))
                    return;
                i += 3;
            }
            end(i);
        } else if (c == QLatin1Char('\\')) {
            // "\u" and four hexadecimal digits for each UTF-16 unit.
            int i = at;
            for (const QChar unit : QString::fromUcs4(&m_codePoint, 1)) {
                if (i + 1 >= text.size() || text.at(i) != QLatin1Char('\\') || text.at(i + 1) != QLatin1Char('u')
                    || hexAt(text, i + 2, 4) != unit.unicode())
                    return;
                i += 6;
            }
            end(i);
        } else if (c == QLatin1Char('&') && at + 1 < text.size() && text.at(at + 1) == QLatin1Char('#')) {
            const int referenceEnd = numericReferenceEnd(text, at, m_codePoint);
            if (referenceEnd > 0)
                end(referenceEnd);
        }
    }

    // The first UTF-16 units with which a way of writing it may begin.
    QVector<QChar> firstUnits() const
    {
        QVector<QChar> units{QLatin1Char('%'), QLatin1Char('\\'), QLatin1Char('&')};
        for (const QString& form : m_exact)
            units << form.at(0);
        return units;
    }

private:
    uint m_codePoint;
    QByteArray m_utf8;    // each byte may be written "%XX"
    QStringList m_exact;  // forms compared as they are: itself, its escapes, "+", its names
};

bool isBase64Character(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

// A text the mask looks for, each of its characters written in any of its ways.
class HeldForm
{
public:
    // `wholeToken`: a base64 token, which counts only with no base64 character (nor padding after
    // it) on either side.
    HeldForm(const QString& text, bool wholeToken) : m_wholeToken(wholeToken)
    {
        for (const uint codePoint : text.toUcs4())
            m_characters.push_back(SpelledCharacter(codePoint));
    }

    // Where the form that begins at `at` ends (the longest way), or -1.
    int endAt(const QString& text, int at) const
    {
        if (m_wholeToken && at > 0 && isBase64Character(text.at(at - 1)))
            return -1;
        // Every place a way of writing the characters so far may have reached: one character may
        // be written in ways of different lengths, and a shorter one may be the way that goes on.
        QVarLengthArray<int, 8> reached{at};
        QVarLengthArray<int, 8> next;
        for (const SpelledCharacter& character : m_characters) {
            next.clear();
            for (const int from : reached) {
                if (from >= text.size())
                    continue;
                character.endsAt(text, from, [&next](int end) {
                    if (!next.contains(end))
                        next.append(end);
                });
            }
            if (next.isEmpty())
                return -1;
            reached = next;
        }
        int longest = -1;
        for (const int end : reached) {
            if (end > longest && (!m_wholeToken || end == text.size() || !isBase64End(text.at(end))))
                longest = end;
        }
        return longest;
    }

    QVector<QChar> firstUnits() const { return m_characters.front().firstUnits(); }

private:
    static bool isBase64End(QChar c) { return isBase64Character(c) || c == QLatin1Char('='); }

    std::vector<SpelledCharacter> m_characters;
    bool m_wholeToken;
};

// A password the agent holds, with the user name of its address.
struct HeldPassword {
    QString user;
    QString password;
    bool operator==(const HeldPassword& other) const { return user == other.user && password == other.password; }
};

// What the mask holds. Made on first use: the request states are handed over by another source's
// static initialisation, which may run before this source's.
struct Held {
    QMutex lock;
    std::vector<HeldPassword> passwords;  // every password held, once
    QStringList agentWords;               // the request states, handed over
    std::vector<HeldForm> forms;          // the forms of every password, looked for
    std::bitset<0x10000> firstUnits;      // the units with which one of them may begin
};

Held& held()
{
    static Held s_held;
    return s_held;
}

bool isAgentWord(const Held& state, const QString& text)
{
    for (int code = 0; code < 64; ++code) {
        const QString messageId = convertRetCodeToMessageID(static_cast<RetCode>(code));
        if (!messageId.isEmpty() && text.compare(messageId, Qt::CaseInsensitive) == 0)
            return true;
    }
    return state.agentWords.contains(text, Qt::CaseInsensitive);
}

int characterCount(const QString& text)
{
    return text.toUcs4().size();
}

// The base64 tokens of `text`, with their padding and without.
void addBase64Forms(std::vector<HeldForm>& forms, const QString& text)
{
    const QByteArray padded = text.toUtf8().toBase64();
    const QByteArray bare = text.toUtf8().toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals);
    if (padded.size() >= KNOWN_CREDENTIAL_MIN_LENGTH)
        forms.emplace_back(QString::fromLatin1(padded), true);
    if (bare != padded && bare.size() >= KNOWN_CREDENTIAL_MIN_LENGTH)
        forms.emplace_back(QString::fromLatin1(bare), true);
}

// The forms of every held password, from the passwords and the agent's words. Called with the
// lock held.
void rebuildForms(Held& state)
{
    state.forms.clear();
    for (const HeldPassword& password : state.passwords) {
        addBase64Forms(state.forms, password.user + QLatin1Char(':') + password.password);
        addBase64Forms(state.forms, password.password);
        if (characterCount(password.password) >= KNOWN_CREDENTIAL_MIN_LENGTH && !isAgentWord(state, password.password))
            state.forms.emplace_back(password.password, false);
    }
    state.firstUnits.reset();
    for (const HeldForm& form : state.forms) {
        for (const QChar unit : form.firstUnits())
            state.firstUnits.set(unit.unicode());
    }
}

void hold(Held& state, const HeldPassword& password)
{
    if (password.password.isEmpty()
        || std::find(state.passwords.begin(), state.passwords.end(), password) != state.passwords.end())
        return;
    state.passwords.push_back(password);
}

void rememberFrom(const QString& address, int start)
{
    const int lastAt = address.lastIndexOf(QLatin1Char('@'));
    if (lastAt <= start)
        return;
    const QString userInformation = address.mid(start, lastAt - start);
    const int colon = userInformation.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return;  // a user name alone is no secret
    const HeldPassword typed{userInformation.left(colon), userInformation.mid(colon + 1)};
    const HeldPassword decoded{QUrl::fromPercentEncoding(typed.user.toUtf8()),
                               QUrl::fromPercentEncoding(typed.password.toUtf8())};
    Held& state = held();
    QMutexLocker lock(&state.lock);
    hold(state, decoded);
    hold(state, typed);
    rebuildForms(state);
}

}  // namespace

void rememberAddressCredentials(const QString& address)
{
    rememberFrom(address, credentialsStart(address));
}

void rememberCommandWordCredentials(const QString& word)
{
    const int key = keyLength(word);
    const QStringRef value = word.midRef(key);
    if (value.contains(QLatin1Char('@')) && !isPath(value))
        rememberAddressCredentials(value.toString());
}

void rememberAgentWords(const QStringList& words)
{
    Held& state = held();
    QMutexLocker lock(&state.lock);
    state.agentWords << words;
    rebuildForms(state);
}

QString maskKnownCredentials(const QString& text)
{
    Held& state = held();
    QMutexLocker lock(&state.lock);
    if (state.forms.empty())
        return text;
    QString masked;
    int copied = 0;
    for (int at = 0; at < text.size(); ++at) {
        if (!state.firstUnits.test(text.at(at).unicode()))
            continue;
        int end = -1;
        for (const HeldForm& form : state.forms)
            end = qMax(end, form.endAt(text, at));
        if (end <= at)
            continue;
        masked += text.midRef(copied, at - copied);
        masked += SECRET_MASK;
        copied = end;
        at = end - 1;
    }
    if (copied == 0)
        return text;
    masked += text.midRef(copied);
    return masked;
}

void forgetKnownCredentials()
{
    Held& state = held();
    QMutexLocker lock(&state.lock);
    state.passwords.clear();
    rebuildForms(state);
}

QString loggedText(const QString& text)
{
    return maskUrlPasswords(shownLines(text));
}
