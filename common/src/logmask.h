#ifndef ORVZELT_LOGMASK_H
#define ORVZELT_LOGMASK_H

#include <QString>

// What stands in a shown or logged text for a secret that is left out.
inline const QString SECRET_MASK = QStringLiteral("****");

// The text with the credentials of every URL in it shown as SECRET_MASK, for what is printed or
// logged (command lines, baseline addresses, tool output); the value itself is used unchanged.
// A URL's credentials are everything between the "//" after its scheme ("<letter>[letters,
// digits, +, ., -]://") and the last "@" of its authority, which ends at the first "/", "?", "#"
// or line break: a user part holding "@" or ":" and a password holding blanks or "@" are hidden
// whole ("http://svc@corp:Pw d@host/x.iso" shows as "http://****@host/x.iso"). An authority
// without "@" is shown as it is.
QString maskUrlPasswords(const QString& text);

// True when a URL in `text` carries credentials that maskUrlPasswords wrote: all of them
// SECRET_MASK, or the password after the user part's first ":" SECRET_MASK (what an earlier
// form of the mask wrote). Such a value is a shown copy, never an address to store.
bool holdsMaskedUrlCredentials(const QString& text);

#endif
