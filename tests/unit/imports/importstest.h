#ifndef ORVZELT_IMPORTSTEST_H
#define ORVZELT_IMPORTSTEST_H

#include <QJsonDocument>

#include "../settings/settingstest.h"
#include "setcommandexecutor.h"

// What both imports print first, and when SET applied the records.
inline const QString kImporting = QStringLiteral("Importing configuration settings");
inline const QString kImported =
    QStringLiteral("Configuration settings imported successfully and will take effect during stage/deploy operation");

// The imports against the fake controller ("registered", staging directory inside the test root)
// with a real SET built for imports, whose REGISTER, DEREGISTER and settings backup are recording
// stand-ins (the backup's own file lies beside the executable, outside any test root).
class ImportTest : public SettingsTest
{
protected:
    // The scenario seeded afresh, without faults or switches, staging directory in the root.
    void restart()
    {
        start(QStringLiteral("registered"));
        fake.setConfig(QJsonObject());
        useStagingDirectory(stagingDir());
    }
    // A new SET for imports over fresh stand-ins; the backup's run calls `onBackup`.
    QSharedPointer<CSetCommandExecutor> importingSet(bool nested = false, std::function<void()> onBackup = {})
    {
        registerStandIn.reset(new RecordingExecutor(*cache, OK));
        deregisterStandIn.reset(new RecordingExecutor(*cache, OK));
        backupStandIn.reset(new RecordingExecutor(*cache, OK, onBackup));
        return QSharedPointer<CSetCommandExecutor>::create(false, nested, *cache, QList<QSharedPointer<CHIntent> >(),
                                                           registerStandIn, deregisterStandIn, backupStandIn, QString(),
                                                           true);
    }
    // Runs `execute` and keeps what it printed.
    RetCode runAndCapture(CCommandExecutor& executor)
    {
        RetCode result = GENERAL_FAILURE;
        printed = QString::fromUtf8(orvtest::captureStdout([&] { result = executor.execute(); }));
        return result;
    }
    // The controller's calls that change the agent's settings.
    QStringList settingsWrites() const
    {
        QStringList list;
        for (const QString& call : writes())
            if (call.endsWith(A) || call.endsWith(kSettings))
                list << call;
        return list;
    }
    static QJsonValue jsonValue(const QByteArray& text) { return QJsonDocument::fromJson("[" + text + "]").array().at(0); }

    QSharedPointer<RecordingExecutor> registerStandIn;
    QSharedPointer<RecordingExecutor> deregisterStandIn;
    QSharedPointer<RecordingExecutor> backupStandIn;
    QString printed;
};

#endif
