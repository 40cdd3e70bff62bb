#ifndef ORVZELT_RUNMODETEST_H
#define ORVZELT_RUNMODETEST_H

#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

#include "../deploy/agenttest.h"
#include "agentservice.h"
#include "global.h"
#include "qtprinting.h"

// The built agent in a test root (AgentTest: the fake controller, the fake shutdown, the staging
// folder inside the root), run on demand or started as the service, which the test stops.
class RunModeTest : public AgentTest
{
protected:
    RunModeTest()
    {
        // A provider that the agent registers anew starts from the installed page: its staging
        // folder, too, inside the root.
        const QString installedPage = agent.workDir() + "/schemas/ORVZELT.json";
        QJsonObject initial = orvtest::jsonFile(installedPage);
        initial.insert("StagingDirectory", stagingDir());
        orvtest::writeBytes(installedPage, QJsonDocument(initial).toJson());
    }

    void SetUp() override
    {
        AgentTest::SetUp();
        for (const char* fixed : {"/var/run/orvzeltd.pid", "/etc/init.d/orvzeltd", "/sbin/shutdown"})
            ASSERT_TRUE(CGlobal::systemPath(QLatin1String(fixed)).startsWith(root.path() + QLatin1Char('/')));
    }

    // ---- the controller ---------------------------------------------------------------------------
    void removeMember(const QString& path, const QString& member)
    {
        QJsonObject object = page(path);
        object.remove(member);
        fake.setResource(path, object);
    }
    QJsonValue agentMember(const QString& member) const { return page(kAgent)[member]; }
    // The calls whose path is `path` (any command).
    int callsTo(const QString& path) const
    {
        int count = 0;
        for (const QJsonObject& call : fake.calls())
            count += call.value("path").toString() == path;
        return count;
    }

    // ---- the service ------------------------------------------------------------------------------
    // The last line of a polling step that ran the automatic mode first (the scenario's interval: 30).
    static QString intervalLine(int minutes = 30)
    {
        return QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(minutes);
    }
    // Starts `orvzelt /svc` and waits for its PID file.
    void startService()
    {
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.waitForPidFile()) << serviceLog().text().toStdString();
    }
    // Starts it and waits until its first polling step has ended (its last line, by the interval).
    void startAndPollOnce(const QString& lastLine = intervalLine(30))
    {
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_TRUE(service.waitForLog(lastLine)) << serviceLog().text().toStdString();
    }
    orvtest::LogFile serviceLog() const { return agent.serviceLog(); }
    // How often the service log holds `message`.
    int logged(const QString& message) const
    {
        return serviceLog().messages().count(orvtest::LogFile::asWritten(message));
    }
    // The controller calls that began after an entry of `from` in the service log and before the
    // next entry of `to` (or the stop, where none follows), as the log's times and the fake's call
    // log tell.
    int callsBetween(const QString& from, const QString& to) const
    {
        const orvtest::LogFile log = serviceLog();
        QList<QDateTime> ends = log.timesOf(to) + log.timesOf("In killSignalHandler(); received kill signal\n");
        std::sort(ends.begin(), ends.end());
        int count = 0;
        for (const QDateTime& start : log.timesOf(from)) {
            const auto end = std::upper_bound(ends.begin(), ends.end(), start);
            for (const QJsonObject& call : fake.calls()) {
                const QDateTime began = QDateTime::fromMSecsSinceEpoch(qint64(call["t_start"].toDouble() * 1000));
                count += began > start && (end == ends.end() || began < *end);
            }
        }
        return count;
    }
    // Those of `wanted` that the log holds, in the order of their first entries.
    static QStringList inOrder(const orvtest::LogFile& log, const QStringList& wanted)
    {
        QStringList seen;
        for (const QString& message : log.messages()) {
            for (const QString& text : wanted) {
                if (message == orvtest::LogFile::asWritten(text) && !seen.contains(text))
                    seen << text;
            }
        }
        return seen;
    }

    orvtest::AgentService service{agent};
};

#endif
