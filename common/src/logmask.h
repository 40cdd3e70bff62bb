#ifndef ORVZELT_LOGMASK_H
#define ORVZELT_LOGMASK_H

#include <QString>

// What stands in a shown or logged text for a secret that is left out.
inline const QString SECRET_MASK = QStringLiteral("****");

// The text with the credentials of every URL in it shown as SECRET_MASK, for what is printed or
// logged (command lines, baseline addresses, tool output); the value itself is used unchanged.
// A URL's credentials are everything between the "//" after its scheme ("<letter>[letters,
// digits, +, ., -]://") and an "@": the last "@" of the address as an administrator pastes it,
// which ends at a blank, a quote or a line end, so that a password holding "#", "?" or "/" is
// hidden whole ("http://ops:Se#c?r/t@host/x.iso" shows as "http://****@host/x.iso"); or, when it
// lies further on, the last "@" of the authority, which ends at the first "/", "?", "#" or line
// end, so that a password holding blanks is hidden whole too ("http://svc@corp:Pw d@host/x.iso"
// shows as "http://****@host/x.iso"). An address without "@" is shown as it is; one whose path
// holds an "@" shows less than it might, never more.
QString maskUrlPasswords(const QString& text);

// True when a URL in `text` carries credentials that maskUrlPasswords wrote: all of them
// SECRET_MASK, or the password after the user part's first ":" SECRET_MASK (what an earlier
// form of the mask wrote). Such a value is a shown copy, never an address to store.
bool holdsMaskedUrlCredentials(const QString& text);

#endif
