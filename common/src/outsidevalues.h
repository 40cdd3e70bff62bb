#ifndef ORVZELT_OUTSIDEVALUES_H
#define ORVZELT_OUTSIDEVALUES_H

#include <QString>

// The rules for values that come from outside the agent (the controller, a file, the command
// line, a baseline image), one for each kind of use, checked wherever such a value enters and
// again where it is used. Each answers why the value is refused, worded to follow the value or its
// name in a message ("Staging directory /srv/a\n holds a control character (U+000A)"), or the
// empty text when the value may be used so. Pure functions of the text.
//
// A control character is one of U+0000 to U+001F and U+007F.

// A path (a folder or file the agent makes, opens, empties or runs from): no part of it holds a
// control character. The kernel reads a path only up to a NUL, so a check of the text and the
// use of the path would name different folders; a line break turns the path into several lines
// wherever it is written as one.
QString pathValueFault(const QString& path);

// A word handed to a child process as one of its arguments: no control character, for the same
// reasons (the argument vector cuts a word at a NUL; a tool may read its arguments as lines).
QString argumentValueFault(const QString& argument);

// A value written as one line of a file that root or the update engine reads (the engine's input
// file, a configuration file, the settings backups): no line break, carriage return or NUL,
// which would end the line early and add lines of the value's own.
QString lineValueFault(const QString& value);

// The text as a message or a log line shows it: every control character written as an escape
// ("\n", "\r", "\t", "\0", or "\x" and two hexadecimal digits), so that what is shown stays on
// one line and the character can be seen. A backslash stays as it is.
QString shownValue(const QString& text);

#endif
