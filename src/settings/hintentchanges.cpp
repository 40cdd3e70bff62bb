/*
 * Finds which members differ between a starting tree and a working tree. pr_sameMember turns one
 * member of each tree into a JSON value and compares the two values. putChangedMembers and
 * changedMembers both walk the keys of both trees through pr_sameMember. For a string, the text
 * itself is compared. For any other type, the member's value is read back from the JSON that
 * generateJson writes for a copy built from it.
 */
#include "hintent.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

bool CHIntent::pr_sameMember(const CHIntent& a, const CHIntent& b, const QString& key)
{
    // The member's value as JSON; undefined when absent.
    const auto valueOf = [&key](const CHIntent& node) {
        if (!node.hasMember(key))
            return QJsonValue(QJsonValue::Undefined);
        bool ok = false;
        if (node.type(key) == String)  // never read as JSON null
            return QJsonValue(node.gs(key, ok));
        // The member is compared as the value read back at key from the parsed object that
        // generateJson writes for `one`, so a child node is compared by its written content.
        QStringList others = node.getMemberList();
        others.removeAll(key);
        CHIntent one;
        pr_membersCopy(node, one, others);
        return QJsonDocument::fromJson(one.generateJson().toUtf8()).object().value(key);
    };
    return valueOf(a) == valueOf(b);
}

void CHIntent::putChangedMembers(const CHIntent& atStart, const CHIntent& working, CHIntent& fresh)
{
    // Taking the keys of both trees covers a member that was added or removed. valueOf gives
    // undefined on the side that lacks the member, so the two values differ.
    QStringList keys = working.getMemberList() + atStart.getMemberList();
    keys.removeDuplicates();
    QStringList unchanged;
    for (const QString& key : keys) {
        if (pr_sameMember(atStart, working, key))
            unchanged << key;
        else
            fresh.removeMember(key);  // also when its type changed
    }
    pr_membersCopy(working, fresh, unchanged);
}

QStringList CHIntent::changedMembers(const CHIntent& atStart, const CHIntent& working)
{
    QStringList keys = working.getMemberList() + atStart.getMemberList();
    keys.removeDuplicates();
    QStringList changed;
    for (const QString& key : keys) {
        if (!pr_sameMember(atStart, working, key))
            changed << key;
    }
    return changed;
}
