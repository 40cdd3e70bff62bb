#ifndef ORVZELT_CONTROLLERTEST_H
#define ORVZELT_CONTROLLERTEST_H

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "fakerest.h"
#include "kvradaptertest.h"

using orvtest::json;

// The adapter against the fake controller, with the installed data files in
// "<root>/opt/orv/orvzelt/schemas", which the adapter reaches as "<appDir>/../schemas".
class ControllerTest : public AdapterTest
{
protected:
    static constexpr const char* kProviders = "/rest/v1/Providers";
    static constexpr const char* kA = "/rest/v1/Providers/2/orvzelt";
    static constexpr const char* kS = "/rest/v1/Providers/1/orvserversettings";

    explicit ControllerTest(const QString& scenario) : fake(root, scenario)
    {
        const QDir source(QStringLiteral(ORVZELT_SOURCE_DIR "/schemas"));
        QDir().mkpath(schemasDir());
        for (const QString& name : source.entryList({QStringLiteral("*.json")}, QDir::Files))
            QFile::copy(source.filePath(name), schemasDir() + QLatin1Char('/') + name);
    }

    QString schemasDir() const { return root.file(QStringLiteral("/opt/orv/orvzelt/schemas")); }
    QString recoveryFile() const { return appDir() + QStringLiteral("/../schemas/ORVZELTRegisterSequence.json"); }

    static QJsonObject fileObject(const QString& path) { return orvtest::jsonFile(path); }

    // A list as gtest shows it, one item a line.
    static std::string lines(const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); }

    // "cmd path" of every call so far, or of the calls that change something.
    QStringList calls(bool writesOnly = false) const
    {
        QStringList list;
        for (const QJsonObject& call : fake.calls()) {
            const QString cmd = call.value(QStringLiteral("cmd")).toString();
            if (writesOnly && (cmd == QLatin1String("rawget") || cmd == QLatin1String("login")))
                continue;
            list << cmd + QLatin1Char(' ') + call.value(QStringLiteral("path")).toString();
        }
        return list;
    }
    QStringList writes() const { return calls(true); }
    // The payload of the last call, parsed.
    QJsonObject lastPayload() const
    {
        const QList<QJsonObject> all = fake.calls();
        return all.isEmpty() ? QJsonObject() : orvtest::payloadOf(all.last());
    }
    // Faults answering 400 (never retried) for writes to paths matching the globs.
    void refuse(const QString& cmd, const QString& pathGlob)
    {
        fake.addFault(QJsonObject{{"cmd", cmd}, {"path", pathGlob}, {"status", 400}});
    }
    void writeCache(const QJsonObject& entries)
    {
        orvtest::writeBytes(cacheFile(), QJsonDocument(entries).toJson(QJsonDocument::Compact));
    }

    orvtest::FakeRest fake;
};

#endif
