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

// ---- the credentials the agent holds ----------------------------------------------------------
// Beside the address rule above, which finds credentials by an address's form, the mask knows
// the credentials themselves: the user information of every address the agent has read with its
// bounds (the stored baseline address and any address of a controller answer, a configuration
// file's BASELINEURI, a word of its command line). Every text that maskUrlPasswords masks, each
// log and console line among them, shows each of them as SECRET_MASK wherever it stands, in any
// of the forms a tool may print it in: as it is, JSON-escaped ("\"", "\\", "\/"; in ASCII-only
// JSON also "\u00e4" and the like, either case of hex digits), percent-encoded (either case of hex
// digits; in a form's body a blank as "+"), percent-decoded, and escaped as shownValue shows it.
// A credential is the whole user information and the password after its first ":". Only one of at least
// KNOWN_CREDENTIAL_MIN_LENGTH characters is looked for in free text: a shorter one would hide
// every such run of characters in every line; within an address the address rule still hides it.
inline constexpr int KNOWN_CREDENTIAL_MIN_LENGTH = 4;

// Remembers, for the rest of the process, the credentials of an address whose bounds are known
// (maskAddressValue finds them): from its start, or from after its scheme, up to its last "@". A
// value without "@" after its scheme holds none.
void rememberAddressCredentials(const QString& address);

// Remembers the credentials of a command line's word that maskCommandWord masks.
void rememberCommandWordCredentials(const QString& word);

// Remembers the credentials of a value that may or may not be an address (a member of a
// controller answer): only one with a scheme ("<scheme>://") names them.
void rememberSchemeAddressCredentials(const QString& value);

// The text with every form of every remembered credential shown as SECRET_MASK.
QString maskKnownCredentials(const QString& text);

// Forgets every remembered credential: for tests that start from a process's beginning.
void forgetKnownCredentials();

// True when a URL in `text` carries credentials that maskUrlPasswords wrote: all of them
// SECRET_MASK, or the password after the user part's first ":" SECRET_MASK (what an earlier
// form of the mask wrote). Such a value is a shown copy, never an address to store.
bool holdsMaskedUrlCredentials(const QString& text);

#endif
