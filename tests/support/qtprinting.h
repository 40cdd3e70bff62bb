#ifndef ORVZELT_TESTS_QTPRINTING_H
#define ORVZELT_TESTS_QTPRINTING_H

// Readable QString and QStringList values in failure messages: gtest finds these beside the Qt
// types (the global namespace) instead of printing their bytes.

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

#endif
