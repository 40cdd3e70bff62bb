#ifndef ORVZELT_LOGMASK_H
#define ORVZELT_LOGMASK_H

#include <QString>

// The text with the password of every URL in it ("scheme://user:password@host...") shown as
// "****", for log lines that repeat a command line or a baseline URL. The value itself is used
// unchanged; only what reaches the log is masked.
QString maskUrlPasswords(const QString& text);

#endif
