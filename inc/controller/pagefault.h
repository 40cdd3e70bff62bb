#ifndef ORVZELT_PAGEFAULT_H
#define ORVZELT_PAGEFAULT_H

#include <QString>

// A member of one of the agent's pages that breaks the page's rules, as the controller answered
// the page: the member's name, its value as it is shown (masked and escaped; empty when the member
// is absent or of another type) and the rule it breaks, worded to follow "which" ("is not a number
// from 5 to 1440"). A page that answers with such a member is an answer of its own kind, beside a
// page that does not answer: it is never taken for a page of default values.
struct PageFault {
    QString member;
    QString value;
    bool present = true;  // false: the member is absent or of another type
    QString rule;

    // "PollingIntervalInMinutes 2, which is not a number from 5 to 1440", or
    // "no \"Mode\" of its type, which it must hold".
    QString text() const
    {
        if (!present)
            return QStringLiteral("no \"%1\" of its type, which it must hold").arg(member);
        return QStringLiteral("%1 %2, which %3").arg(member, value, rule);
    }
};

#endif
