#include "global.h"
#include "logmask.h"

#include <QRegularExpression>

namespace {

// Header lines that carry credentials, as a verbose HTTP client prints them ("> Cookie: ...",
// "< Set-Cookie: ..."): the header goes with the rest of its line.
QString withoutCredentialHeaders(QString text)
{
    static const QRegularExpression header(
        QStringLiteral("\\b(?:proxy-authorization|authorization|set-cookie|cookie|x-auth-token)[ \\t]*:[^\\r\\n]*+"),
        QRegularExpression::CaseInsensitiveOption);
    return text.remove(header);
}

// JSON members whose key names a token, a password or a secret keep their key; the value is
// masked. Every quoted key is looked at, so the pattern stays linear in the length of the text.
QString withMaskedSecretMembers(const QString& text)
{
    static const QRegularExpression member(
        QStringLiteral("\"([^\"\\\\\\r\\n]*+)\"[ \\t]*:[ \\t]*(\"(?:[^\"\\\\]++|\\\\.)*+\"|[^\\s,{}\\[\\]]++)"));
    static const QRegularExpression secretKey(QStringLiteral("token|passw|secret"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString result;
    int copied = 0;
    QRegularExpressionMatchIterator it = member.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!secretKey.match(match.capturedRef(1)).hasMatch())
            continue;
        result += text.midRef(copied, match.capturedStart(2) - copied);
        result += QLatin1Char('"') + SECRET_MASK + QLatin1Char('"');
        copied = match.capturedEnd(2);
    }
    if (copied == 0)
        return text;
    result += text.midRef(copied);
    return result;
}

}  // namespace

QString CGlobal::redactSecrets(const QString& text)
{
    return maskUrlPasswords(withMaskedSecretMembers(withoutCredentialHeaders(text)));
}

QString CGlobal::cutForLog(const QString& text, int& budget)
{
    const int kept = qMax(0, qMin(budget, text.size()));
    budget -= kept;
    if (kept == text.size())
        return text;
    return text.left(kept) + QStringLiteral("\n[%1 more characters not logged]").arg(text.size() - kept);
}
