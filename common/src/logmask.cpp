#include "logmask.h"

#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <algorithm>
#include <vector>

#include "outsidevalues.h"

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

// ---- the credentials the agent holds ------------------------------------------------------------

namespace {

// One form of a remembered credential, as it is looked for in a text.
struct CredentialForm {
    QString text;
    Qt::CaseSensitivity caseSensitivity;
};

QMutex s_credentialsLock;
QStringList s_credentials;          // every credential remembered, once
std::vector<CredentialForm> s_forms;  // their forms, longest first

QString jsonEscaped(const QString& text, bool slashes)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    if (slashes)
        escaped.replace(QLatin1Char('/'), QLatin1String("\\/"));
    return escaped;
}

// As a writer of ASCII-only JSON shows it: beside the escapes above, every character outside
// " " to "~" as "\uXXXX" (short escapes for the usual controls), one beyond the first plane as its
// two halves.
QString asciiJsonEscaped(const QString& text, bool slashes)
{
    QString escaped;
    for (const QChar c : jsonEscaped(text, slashes)) {
        const ushort code = c.unicode();
        if (code >= 0x20 && code < 0x7f) {
            escaped += c;
            continue;
        }
        switch (code) {
        case '\b':
            escaped += QLatin1String("\\b");
            break;
        case '\f':
            escaped += QLatin1String("\\f");
            break;
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        default:
            escaped += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
            break;
        }
    }
    return escaped;
}

void addForm(const QString& form, Qt::CaseSensitivity caseSensitivity)
{
    if (form.size() < KNOWN_CREDENTIAL_MIN_LENGTH)
        return;
    for (CredentialForm& known : s_forms) {
        if (known.text == form) {
            // A stored percent-encoded credential is its own percent-encoded form too.
            if (caseSensitivity == Qt::CaseInsensitive)
                known.caseSensitivity = Qt::CaseInsensitive;
            return;
        }
    }
    s_forms.push_back(CredentialForm{form, caseSensitivity});
}

// Called with the lock held.
void remember(const QString& credential)
{
    if (credential.size() < KNOWN_CREDENTIAL_MIN_LENGTH || s_credentials.contains(credential))
        return;
    s_credentials << credential;
    const QString decoded = QUrl::fromPercentEncoding(credential.toUtf8());
    for (const QString& plain : {credential, decoded}) {
        addForm(plain, Qt::CaseSensitive);
        addForm(jsonEscaped(plain, false), Qt::CaseSensitive);
        addForm(jsonEscaped(plain, true), Qt::CaseSensitive);
        // Its hex digits in either case.
        for (const bool slashes : {false, true}) {
            const QString ascii = asciiJsonEscaped(plain, slashes);
            addForm(ascii, ascii.contains(QLatin1String("\\u")) ? Qt::CaseInsensitive : Qt::CaseSensitive);
        }
        addForm(shownValue(plain), Qt::CaseSensitive);
        const QString percentEncoded = QString::fromLatin1(QUrl::toPercentEncoding(plain));
        addForm(percentEncoded, Qt::CaseInsensitive);
        // A form's body writes a blank as "+".
        addForm(QString(percentEncoded).replace(QLatin1String("%20"), QLatin1String("+")), Qt::CaseInsensitive);
    }
    // A longer form is masked before a shorter one inside it.
    std::stable_sort(s_forms.begin(), s_forms.end(), [](const CredentialForm& a, const CredentialForm& b) {
        return a.text.size() > b.text.size();
    });
}

void rememberFrom(const QString& address, int start)
{
    const int lastAt = address.lastIndexOf(QLatin1Char('@'));
    if (lastAt <= start)
        return;
    const QString userInformation = address.mid(start, lastAt - start);
    QMutexLocker lock(&s_credentialsLock);
    remember(userInformation);
    const int colon = userInformation.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        remember(userInformation.mid(colon + 1));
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

void rememberSchemeAddressCredentials(const QString& value)
{
    const int start = credentialsStart(value);
    if (start > 0)
        rememberFrom(value, start);
}

QString maskKnownCredentials(const QString& text)
{
    QMutexLocker lock(&s_credentialsLock);
    if (s_forms.empty())
        return text;
    QString masked = text;
    for (const CredentialForm& form : s_forms)
        masked.replace(form.text, SECRET_MASK, form.caseSensitivity);
    return masked;
}

void forgetKnownCredentials()
{
    QMutexLocker lock(&s_credentialsLock);
    s_credentials.clear();
    s_forms.clear();
}
