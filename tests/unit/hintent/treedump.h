#ifndef ORVZELT_TEST_TREEDUMP_H
#define ORVZELT_TEST_TREEDUMP_H

#include "hintent.h"

#include <QString>
#include <QStringList>

namespace orvtest {

// A node of one whole-number member.
inline QSharedPointer<CHIntent> leaf(const QString& name, const QString& key, long long value)
{
    QSharedPointer<CHIntent> node(new CHIntent(name));
    node->amm(key, value);
    return node;
}

// One line describing a tree with its member types, keys sorted, so that trees can be compared
// whatever the member table's order:
//   name{key="text", key=["a","b"], key=true, key=5, key=d2.5, key=i[1,2], key=d[0.5], key=b[true],
//        key=child{...}, key=[item{...},item{...}]}
inline QString dumpTree(const CHIntent* node)
{
    if (!node)
        return QStringLiteral("null");
    QStringList keys = node->getMemberList();
    keys.sort();
    QStringList parts;
    for (const QString& key : keys) {
        bool ok = false;
        const int type = node->type(key);
        QString value;
        const auto quoted = [](const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); };
        if (type == QMetaType::QString) {
            value = quoted(node->gs(key, ok));
        } else if (type == QMetaType::Bool) {
            value = node->gb(key, ok) ? QStringLiteral("true") : QStringLiteral("false");
        } else if (type == QMetaType::LongLong) {
            value = QString::number(node->gll(key, ok));
        } else if (type == QMetaType::Double) {
            value = QLatin1Char('d') + QString::number(node->gd(key, ok), 'g', 17);
        } else if (type == QMetaType::QStringList) {
            QStringList items;
            for (const QString& item : node->gsl(key, ok))
                items << quoted(item);
            value = QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (type == CHIntent::m_intlist_id) {
            QStringList items;
            for (long long item : node->gil(key, ok))
                items << QString::number(item);
            value = QStringLiteral("i[") + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (type == CHIntent::m_doublelist_id) {
            QStringList items;
            for (double item : node->gdl(key, ok))
                items << QString::number(item, 'g', 17);
            value = QStringLiteral("d[") + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (type == CHIntent::m_boollist_id) {
            QStringList items;
            for (bool item : node->gbl(key, ok))
                items << (item ? QStringLiteral("true") : QStringLiteral("false"));
            value = QStringLiteral("b[") + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else if (type == CHIntent::m_hsharedptr_id) {
            value = dumpTree(node->gh(key, ok).data());
        } else if (type == CHIntent::m_hintentlist_id) {
            QStringList items;
            for (const QSharedPointer<CHIntent>& child : node->ghl(key, ok))
                items << dumpTree(child.data());
            value = QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            value = QStringLiteral("?%1").arg(type);
        }
        parts << key + QLatin1Char('=') + value;
    }
    return node->getName() + QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

inline QString dumpTree(const QSharedPointer<CHIntent>& node)
{
    return dumpTree(node.data());
}

}  // namespace orvtest

#endif
