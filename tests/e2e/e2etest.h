#ifndef ORVZELT_E2ETEST_H
#define ORVZELT_E2ETEST_H

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QThread>

#include <algorithm>

#include "deployrig.h"
#include "qtprinting.h"

// A baseline that the test image does not name.
inline const QString kAnotherBaseline = QStringLiteral("http://10.0.0.5/baselines/another.iso");

// A request's road through the installed agent and every double at once (DeployRig: the fake
// controller, the test image in the fake DVD drive, the fake engine, the fake shutdown and a
// simulated boot), looked at from the outside only: the controller's pages and call log, the
// engine's call log, the host tools' calls and the files in the root.
class EndToEnd : public DeployRig
{
protected:
    // The request's state writes in the controller's call log in the order the agent sent them:
    // "MessageID=<id>" and "RequestStatus=<state>", the two members of one write in this order
    // (they reach the controller together). Refused writes are left out.
    QStringList stateWrites() const
    {
        QStringList writes;
        for (const QJsonObject& call : rig.fake.calls()) {
            const QString cmd = call["cmd"].toString();
            if ((cmd != "rawpatch" && cmd != "rawput") || call["exit_code"].toInt() != 0 ||
                call["path"].toString() != orvtest::kSettingsPage)
                continue;
            const QJsonObject body = orvtest::payloadOf(call)["body"].toObject();
            for (const char* member : {"MessageID", "RequestStatus"}) {
                if (body.contains(member))
                    writes << QStringLiteral("%1=%2").arg(member, body[member].toString());
            }
        }
        return writes;
    }

    // The payloads of the writes to the request's page, one a line, for failure messages.
    std::string requestPayloads() const
    {
        QString text;
        for (const QJsonObject& call : rig.fake.calls()) {
            if (call["path"].toString() == orvtest::kSettingsPage && !call["payload_text"].isNull())
                text += call["cmd"].toString() + ' ' + call["payload_text"].toString() + '\n';
        }
        return text.toStdString();
    }

    // What every tool run must show: a command line the tool knows, the agent's tool lock held
    // by the agent from its start to its end, and no two runs at once. Empty when all holds,
    // else the first run that breaks it.
    QString toolRunFault() const
    {
        QList<QJsonObject> calls = rig.fake.calls();
        std::sort(calls.begin(), calls.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a["t_start"].toDouble() < b["t_start"].toDouble();
        });
        double lastEnd = 0;
        for (const QJsonObject& call : calls) {
            const QString shown = QString::fromUtf8(QJsonDocument(call["argv"].toArray()).toJson(QJsonDocument::Compact));
            if (call["unexpected"].toBool())
                return "unexpected: " + shown;
            if (!call["agent_lock_held"].toBool())
                return "without the tool lock: " + shown;
            if (call["t_start"].toDouble() < lastEnd)
                return "beside another run: " + shown;
            lastEnd = call["t_end"].toDouble();
        }
        return QString();
    }

    // The forms of the engine's calls in order ("version", "inventory", "install", "gatherlogs").
    QStringList engineForms() const
    {
        QStringList forms;
        for (const QJsonObject& call : rig.engine.calls())
            forms << call["form"].toString();
        return forms;
    }

    // The agent's pages without the members that carry the request's state and the members a
    // command's own synchronisation stamps: what no recovery may change.
    QJsonObject settingsBesideTheRequest() const
    {
        QJsonObject pages = agentPage();
        pages.remove("LastOperationTime");
        QJsonObject settings = rig.settings();
        for (const char* member : {"RequestStatus", "MessageID"})
            settings.remove(member);
        pages.insert("settings", settings);
        return pages;
    }

    // A staging directory an administrator names by SET: a new folder in a folder of root's below
    // "/var/tmp" (the test root's, named by its full path as any setting is: a test build refuses
    // every staging directory outside its root). Gives the path; the folder itself is not made.
    QString stagingFolderBelowVarTmp()
    {
        orvtest::openToLocalUsers(rig.root);
        const QString folder = rig.root.file("/var/tmp/orvzelt/stage");
        EXPECT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
        return folder;
    }
    // SET names that folder as the staging directory, which the agent makes; the calls so far
    // forgotten.
    void nameStagingFolderBelowVarTmp()
    {
        const QString folder = stagingFolderBelowVarTmp();
        const orvtest::AgentRun set = rig.agent.run({"/set", "STAGINGDIRECTORY=" + folder});
        ASSERT_EQ(set.exitCode, OK) << set.output().toStdString();
        ASSERT_EQ(agentPage()["StagingDirectory"].toString(), folder);
        ASSERT_TRUE(QFileInfo(folder).isDir());
        rig.stagingDir = folder;
        rig.fake.clearCalls();
        rig.engine.clearCalls();
    }

    // A DEPLOY of the staged request stopped (killed) right after it recorded its engine, whose
    // installation goes on, held until `gate` exists: the request "Installing" with the engine at
    // `pid` still running. With `numberLost` the write of the engine's number never reached the
    // controller ("ORVMAVOPID" stays 0): the agent died while it hung. The calls so far forgotten.
    void stopDeployWhileTheEngineInstalls(const QString& gate, int& pid, bool numberLost = false)
    {
        rig.engine.holdUntil("install", gate);
        const QJsonObject numberWrite{{"cmd", "rawpatch"},
                                      {"path", orvtest::kAgentPage},
                                      {"writes", QJsonArray{"ORVMAVOPID"}},
                                      {"times", 1}};
        if (numberLost) {
            QJsonObject refused = numberWrite;
            refused.insert("status", 500);
            rig.fake.addFault(refused);
        }
        QJsonObject kill = numberWrite;
        kill.insert("signal_parent", "KILL");
        rig.fake.addTrigger(kill);
        const orvtest::AgentRun stopped = rig.agent.run({"/deploy"});
        ASSERT_TRUE(stopped.crashed) << stopped.output().toStdString();
        ASSERT_EQ(rig.requestStatus(), "Installing");
        // The engine runs on detached: its call is in its log once it has begun.
        ASSERT_TRUE(orvtest::waitUntil([this] { return !rig.engine.calls("install").isEmpty(); }));
        const QList<QJsonObject> installs = rig.engine.calls("install");
        ASSERT_EQ(installs.size(), 1);
        pid = installs.first()["pid"].toInt();
        ASSERT_EQ(agentPage()["ORVMAVOPID"].toInt(), numberLost ? 0 : pid);
        rig.fake.clearCalls();
        rig.engine.clearCalls();
    }
    // What a command prints and logs first while that engine installs.
    static QString installationInProgress(int pid)
    {
        return QStringLiteral("An installation is in progress (ORV MAVO process %1); the request stays Installing. "
                              "DEPLOYFINISH waits for it and records its results.\n")
            .arg(pid);
    }

    // The payload files of writes that the agent left beside its executable.
    // Each agent process stamps the agent's page with "LastOperationTime", to the second, and
    // leaves out a write that would change nothing: a process started in the second of the stored
    // stamp writes nothing for it. A test that counts that write, or needs the next process to
    // write at all, starts it in a later second; this waits (under a second) until the clock is
    // there.
    void startInASecondAfterTheStamp() const
    {
        const QDateTime stamp = QDateTime::fromString(agentPage()["LastOperationTime"].toString(), Qt::ISODate);
        if (!stamp.isValid())
            return;
        const qint64 due = (stamp.toSecsSinceEpoch() + 1) * 1000;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now < due)
            QThread::msleep(static_cast<unsigned long>(due - now));
    }

    QStringList payloadFilesLeft() const
    {
        return QDir(rig.agent.binDir()).entryList({"JsonPayload*"}, QDir::Files | QDir::Hidden);
    }
};

#endif
