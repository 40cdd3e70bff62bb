#include "logmask.h"

#include <QRegularExpression>

QString maskUrlPasswords(const QString& text)
{
    // The user part ends at the first ":", the password at the last "@" before the host: an
    // unencoded "@" inside the password stays hidden too.
    static const QRegularExpression credentials(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://[^\\s/?#@:]*:)[^\\s/?#]*@"));
    QString masked = text;
    masked.replace(credentials, QStringLiteral("\\1****@"));
    return masked;
}
