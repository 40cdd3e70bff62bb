#ifndef ORVZELT_TEST_HOSTTOOLS_H
#define ORVZELT_TEST_HOSTTOOLS_H

#include <QDir>
#include <QRegularExpression>
#include <QStringList>

#include "testsupport.h"

// A test root with the fake host tools first on PATH; their calls are recorded in the root.
struct HostTools {
    orvtest::TestRoot root;
    orvtest::ScopedToolPath path{orvtest::hostToolsPath()};
    orvtest::ScopedEnv callLog{"FAKE_HOSTTOOLS_LOG", QFile::encodeName(root.file("/hosttools.log"))};

    // Each call as "<tool> [<arg>] [<arg>]...".
    QStringList calls() const
    {
        return QString::fromUtf8(orvtest::readBytes(root.file("/hosttools.log"))).split('\n', Qt::SkipEmptyParts);
    }
    // A fixture file inside the root, by its name there.
    QByteArray fixture(const QString& name, const QByteArray& content) const
    {
        root.write("/fixtures/" + name, content);
        return QFile::encodeName(root.file("/fixtures/" + name));
    }
    // A folder holding no programs at all, for PATH.
    QByteArray emptyBin() const
    {
        QDir().mkpath(root.file("/emptybin"));
        return QFile::encodeName(root.file("/emptybin"));
    }
};

// Whether the log holds this message. The log file cuts long messages into trimmed lines, so
// white space is left out of the comparison.
inline bool logged(const orvtest::GlobalLog& log, QString message)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    message.remove(space);
    for (QString entry : log.messages()) {
        if (entry.remove(space) == message)
            return true;
    }
    return false;
}

#endif
