#ifndef ORVZELT_PAGEFAULT_H
#define ORVZELT_PAGEFAULT_H

#include <QString>

#include <optional>

class CHIntent;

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

// The SET that gives a faulty member a value its page's rules take ("SET POLLINGINTERVALINMINUTES=
// <minutes from 5 to 1440>"); empty for a member no SET of the command line writes alone (the request's
// state, the mode, the staging folder, the requestor), which is mended on the controller.
QString mendingCommand(const QString& member);

// The member `key` of `node` as the controller answered it, as a fault shows it: a number or a
// boolean as written, a text quoted and escaped ("\"ten\""), anything else by its kind ("an
// object"); empty when absent.
QString answeredValue(const CHIntent& node, const QString& key);
// An integer member as the pages' rules take it: a number (a fraction rounded) or a text of one
// ("30"); nothing for an absent member or any other value ("ten", true, an object).
std::optional<int> integerMember(const CHIntent& node, const QString& key);
// The member `member` of `page`, or inside its object for "<object>.<member>", taken out, so that
// a SET writes it anew whatever type it had; false when it is not there.
bool dropMember(CHIntent& page, const QString& member);

#endif
