#ifndef ORVZELT_LOGMASK_H
#define ORVZELT_LOGMASK_H

#include <QString>
#include <QStringList>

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
// shows as "http://****@host/x.iso"). The same holds for an address in a JSON string whose "/"
// are escaped ("http:\/\/****@host\/x.iso") and for one percent-encoded whole inside another
// ("http%3A%2F%2F****%40host%2Fx.iso", up to the last "%40"). An address without "@" is shown
// as it is; one whose path holds an "@" shows less than it might, never more.
QString maskUrlPasswords(const QString& text);

// An address whose bounds are known (a value of a file or of the controller, a word of a command
// line) as it may be shown: everything from its start, or from after its scheme ("<scheme>:" and
// the slashes that follow it), up to its last "@" shows as SECRET_MASK, so that a password
// holding a quote, or an address pasted without a scheme or with one slash, is hidden whole
// ("ops:it's#1@host/x.iso" shows as "****@host/x.iso", "http:/ops:pw@host/" as
// "http:/****@host/"). A value without "@" after its scheme is shown as it is.
QString maskAddressValue(const QString& value);

// One word of a command line (one argument of the process) as it may be shown: the value of a
// "KEY=VALUE" word, or the word itself, masked as an address (maskAddressValue) when it holds an
// "@" and is no path (a path has one "/" first).
QString maskCommandWord(const QString& word);

// The words of a command line joined with single blanks as they may be shown: each word masked
// by its own bounds (maskCommandWord), then the whole line as free text (maskUrlPasswords).
QString maskCommandWords(const QStringList& words);

// True when a URL in `text` carries credentials that maskUrlPasswords wrote: all of them
// SECRET_MASK, or the password after the user part's first ":" SECRET_MASK (what an earlier
// form of the mask wrote). Such a value is a shown copy, never an address to store.
bool holdsMaskedUrlCredentials(const QString& text);

#endif
