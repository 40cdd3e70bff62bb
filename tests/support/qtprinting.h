#ifndef ORVZELT_TESTS_QTPRINTING_H
#define ORVZELT_TESTS_QTPRINTING_H

// Readable QString, QStringList and JSON values in failure messages: gtest finds these beside the Qt
// types (the global namespace) instead of printing their bytes.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

inline void PrintTo(const QJsonObject& object, std::ostream* os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

#endif
