#ifndef ORVZELT_OUTSIDEVALUES_H
#define ORVZELT_OUTSIDEVALUES_H

#include <QString>

// The rules for values that come from outside the agent (the controller, a file, the command
// line, a baseline image), one for each kind of use, checked wherever such a value enters and
// again where it is used. Each answers why the value is refused, worded to follow the value or its
// name in a message ("Staging directory /srv/a\n holds a control character (U+000A)"), or the
// empty text when the value may be used so. Pure functions of the text.
//
// What is printable is one rule for every kind: a character is unprintable when it is
//   a control character      U+0000 to U+001F (C0), U+007F (DEL), U+0080 to U+009F (C1: the next
//                            line U+0085 and a terminal's CSI U+009B among them)
//   a line separator         U+2028
//   a paragraph separator    U+2029
//   a bidirectional control  U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069
//   an unpaired surrogate    half of a UTF-16 pair standing alone, which no encoding can write
// Each either acts on a terminal (moves the cursor, starts a sequence), breaks a line where a
// reader looks for one, or makes a text read otherwise on the screen than it is (a right-to-left
// override turns "txt.exe" around). Every other character is printable: blanks, quotes, letters of
// every script, joiners.

// Whether every character of `text` is printable. The reboot message's rule too: the message
// reaches every terminal through shutdown.
bool isPrintableText(const QString& text);

// Why `text` is not printable, naming its first unprintable character ("holds a control character
// (U+0085)", "holds a line separator (U+2028)", "holds a bidirectional control (U+202E)"), or
// empty.
QString unprintableFault(const QString& text);

// A path (a folder or file the agent makes, opens, empties or runs from): printable. The kernel
// reads a path only up to a NUL, so a check of the text and the use of the path would name
// different folders; a line break turns the path into several lines wherever it is written as
// one; a path must read on the screen as what it is.
QString pathValueFault(const QString& path);

// What to do about a path that pathValueFault refused, one sentence for each kind of character
// it names first, with `what` the kind of thing the path names ("folder", "file"):
//   a control character (C0, C1)   "name a folder whose path holds no control character"
//   DEL (U+007F)                   "name a folder whose path holds no delete character (DEL)"
//   a line or paragraph separator  "name a folder whose path is one line: no line or paragraph separator"
//   a bidirectional control        "name a folder whose path reads as it is written: no bidirectional control"
//   an unpaired surrogate          "name a folder whose path is whole text: no unpaired surrogate"
// Empty for a printable path.
QString unprintablePathAdvice(const QString& path, const QString& what);

// A word handed to a child process as one of its arguments: printable, for the same reasons (the
// argument vector cuts a word at a NUL; a tool may read its arguments as lines and print them).
// CGlobal::runChild refuses to start a child with an argument this refuses.
QString argumentValueFault(const QString& argument);

// A value word that a child reads in a place of its command line where it also reads its options
// (a blob namespace after "--namespace", a file name): an argument (argumentValueFault) that is
// not empty and does not begin with "-", which the child would take for an option of its own. A
// path the agent builds goes as an absolute path or "./<name>" (CGlobal::argumentPath) instead.
QString argumentWordFault(const QString& word);

// A value written as one line of a file that root or the update engine reads (the engine's input
// file, a configuration file, the settings backups): no line break, carriage return or NUL,
// which would end the line early and add lines of the value's own.
QString lineValueFault(const QString& value);

// The text as a message or a log line shows one value: every unprintable character written as an
// escape ("\n", "\r", "\t", "\0", "\x" and two hexadecimal digits below U+0100, "\u" and four
// above), so that what is shown stays on one line and reads as what it is. A backslash stays as
// it is.
QString shownValue(const QString& text);

// A whole text of lines as the log and the console show it (a message that quotes tool output or
// values): as shownValue, but its line breaks and tabs, the text's own layout, stay as they are.
QString shownLines(const QString& text);

// The text with each unprintable character replaced by one blank: a reboot message that another
// writer stored, as ACTIVATE, the export and the backups use it.
QString withUnprintableBlanked(const QString& text);

#endif
