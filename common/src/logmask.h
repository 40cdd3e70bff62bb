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

// An address member of a tool's answer (a value whose bounds are known but which may or may not
// be an address) as it may be shown: masked as maskAddressValue masks it when it begins with a
// scheme ("<scheme>:" and one or two slashes), else as it is.
QString maskSchemeAddressValue(const QString& value);

// ---- the passwords the agent holds -------------------------------------------------------------
// Beside the address rule above, which finds credentials by an address's form, the mask knows the
// passwords of the addresses the agent uses: the baseline address and the appliance's as the
// controller holds them, a configuration file's BASELINEURI, an address on its command line. Only
// the password is held: a user name alone is no secret (within an address the address rule still
// shows the whole user information as SECRET_MASK). Every text that maskUrlPasswords masks, each
// log and console line among them, shows as SECRET_MASK:
//   - the password, each of its characters written in any of the forms a tool, a page or the log
//     writes it in: as it is; JSON-escaped ("\"", "\\", "\/", "\n", "\u00e4" with either case
//     of hex digits, a character beyond the first plane as its two halves); percent-encoded as
//     UTF-8 (either case of hex digits; a blank also "+"); as an HTML character reference, decimal
//     or hexadecimal ("&#34;", "&#x22;", leading zeros too) or named ("&quot;": the names of the
//     characters up to U+00FF); escaped as shownValue shows it. Any mixture of these: "Pa%73s&num;1"
//     is "Pass#1". The password's own letters keep their case.
//   - its Basic authorization form: base64 of "user:password" and of the password alone, as a
//     whole token (no base64 character on either side), with its padding or without, its
//     characters in the same forms ("\/" for "/" in JSON, "%2B" for "+").
// A password shorter than KNOWN_CREDENTIAL_MIN_LENGTH characters, or one that equals one of the
// agent's own words (a request state, a message id; letter case ignored), is looked for in its
// Basic forms only: as bare text it would hide every such run of characters, or the agent's own
// word, in every line. A base64 token shorter than that is not looked for.
inline constexpr int KNOWN_CREDENTIAL_MIN_LENGTH = 4;

// Holds, for the rest of the process, the password of an address whose bounds are known (the user
// information as maskAddressValue finds it, from its start or from after its scheme, up to its last
// "@"): everything after the user information's first ":", with the user name before it for the
// Basic form. A value without "@" after its scheme, or a user information without ":" or with an
// empty password, holds none. A percent-encoded password is held as it is and decoded.
void rememberAddressCredentials(const QString& address);

// Holds the password of a command line's word that maskCommandWord masks.
void rememberCommandWordCredentials(const QString& word);

// The agent's own words besides the message ids of the result codes (which the mask knows): the
// request states, which their table hands over as the process starts (deploystatus.cpp). A
// password held before or after is judged against every word handed over.
void rememberAgentWords(const QStringList& words);

// The text with every form of every held password shown as SECRET_MASK: at each place, the
// longest form that begins there.
QString maskKnownCredentials(const QString& text);

// Forgets every held password (not the agent's words): for tests that start from a process's
// beginning.
void forgetKnownCredentials();

// A log entry or a console line as it is written: every unprintable character of a value it
// repeats shown as an escape (shownLines: its own line breaks and tabs kept), then masked
// (maskUrlPasswords), so that an escape cannot hide a password from the mask. The logger applies
// it to every entry it writes, the console to every line it prints.
QString loggedText(const QString& text);

// True when a URL in `text` carries credentials that maskUrlPasswords wrote: all of them
// SECRET_MASK, or the password after the user part's first ":" SECRET_MASK (what an earlier
// form of the mask wrote). Such a value is a shown copy, never an address to store.
bool holdsMaskedUrlCredentials(const QString& text);

#endif
