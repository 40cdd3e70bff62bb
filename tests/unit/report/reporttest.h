#ifndef ORVZELT_REPORTTEST_H
#define ORVZELT_REPORTTEST_H

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <initializer_list>
#include <ostream>

#include "../kvrinterface/interfacetest.h"
#include "global.h"
#include "report.h"

// Reaches the report's state for the tests.
class CORVToolsReportTestPeer
{
public:
    // The request's state and requestor as given, the rest of the two pages as the cache reads them.
    static void setRequest(CORVToolsReport& report, const QString& state, const QString& requestor)
    {
        report.m_requestStatus = state;
        report.m_requestor = requestor;
        readRequestState(*report.m_interface)
            .visit(
                [&](const RequestStateFacts& request) {
                    report.m_request = request;
                    report.m_request->state = state;
                    return 0;
                },
                [](const RequestUnread&) { return 0; });
        readAgentPage(*report.m_interface)
            .visit(
                [&](const CORVToolsNS& page) {
                    report.m_agentPage = page;
                    return 0;
                },
                [](const RequestUnread&) { return 0; });
    }
    static void setReportContent(CORVToolsReport& report, const QSharedPointer<CHIntent>& content)
    {
        report.m_reportContent = content;
    }
    static QSharedPointer<CHIntent> statusContent(const CORVToolsReport& report) { return report.m_statusContent; }
    static QSharedPointer<CHIntent> reportContent(const CORVToolsReport& report) { return report.m_reportContent; }
};

// Report texts as they read, one line a line, on a failure.
inline void PrintTo(const QByteArray& text, std::ostream* os)
{
    *os << "\n<<<\n" << text.toStdString() << ">>>";
}

// Lines as the report file holds them: each one ended by "\n".
inline QByteArray fileLines(std::initializer_list<const char*> lines)
{
    QByteArray text;
    for (const char* line : lines)
        text += QByteArray(line) + '\n';
    return text;
}

// The report over the namespace cache against the fake controller ("registered": an
// administrator's idle request, Mode "ondemand"), the executable's folder beside the
// installed schemas (ControllerTest), and the work directory's "logs" folder made.
class ReportTest : public InterfaceTest
{
protected:
    ReportTest() : InterfaceTest(QStringLiteral("registered"))
    {
        QDir().mkpath(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("logs")));
    }

    // A new namespace cache over a new adapter, the controller's state kept.
    void reopen()
    {
        cache.reset();
        adapter.reset(new CKVRAdapter(appDir()));
        cache.reset(new CKVRInterface(*adapter));
    }

    QString reportPath() const { return CORVToolsReport::deployReportPath(); }
    QString registryPath() const { return schemasDir() + QStringLiteral("/ORVZELTRegistryEN.json"); }
    // The registry path as the report reaches and logs it.
    QString registryPathAsReached() const { return appDir() + QStringLiteral("/../schemas/ORVZELTRegistryEN.json"); }

    // The whole report written to the deploy report file, and the file's bytes.
    QByteArray writeReport(bool withTaskStates = false)
    {
        {
            CORVToolsReport report(cache.get(), reportPath(), true);
            report.printResults(withTaskStates);
        }
        return orvtest::readBytes(reportPath());
    }

    // The first line of a report that starts with `label`, without its line end.
    static QByteArray lineOf(const QByteArray& report, const QByteArray& label)
    {
        for (const QByteArray& line : report.split('\n'))
            if (line.startsWith(label))
                return line;
        return QByteArray();
    }

    void setRequest(const QString& state) { setMember(kSettings, QStringLiteral("RequestStatus"), state); }
    void setAgent(const QString& member, const QJsonValue& value) { setMember(A, member, value); }
    void setSettings(const QString& member, const QJsonValue& value) { setMember(kSettings, member, value); }
    void setInventory(const QJsonObject& inventory) { fake.setResource(kInventory, inventory); }

    // A staged inventory of three components (firmware first, then a driver and a software) and
    // one component left out for its missing libraries.
    static QJsonObject stagedInventory()
    {
        return QJsonObject{
            {"ComponentCount", 3},
            {"SoftwareAndDriverComponentCount", 2},
            {"FirmwareComponentCount", 1},
            {"HasFailedDependencies", true},
            {"HasOmittedComponents", false},
            {"NodeStatus", "ReadyToDeploy"},
            {"RebootRequiredAfterDeploy", true},
            {"ComponentInventory",
             QJsonArray{QJsonObject{{"ComponentFileName", "orvfw-nic-1.0.0.zvexe"},
                                    {"ComponentName", "NIC Firmware"},
                                    {"ComponentType", "Firmware"},
                                    {"VersionInBaseline", "1.0.0"},
                                    {"InstalledVersion", "0.9.1"},
                                    {"RebootRequired", "Yes"}},
                        QJsonObject{{"ComponentFileName", "orvdrv-net-1.2.3-1.el8.x86_64.rpm"},
                                    {"ComponentName", "Network Driver"},
                                    {"ComponentType", "Driver"},
                                    {"VersionInBaseline", "1.2.3"},
                                    {"InstalledVersion", "NotInstalled"},
                                    {"RebootRequired", "No"}},
                        QJsonObject{{"ComponentFileName", "orvsw-agent-2.0.0.rpm"},
                                    {"ComponentName", "Agent Software"},
                                    {"ComponentType", "Software"},
                                    {"VersionInBaseline", "2.0.0"},
                                    {"InstalledVersion", "1.9.0"},
                                    {"RebootRequired", "No"}}}},
            {"FailedDependencyComponents", QJsonArray{QJsonObject{{"ComponentFileName", "orvsw-tool-3.1.0.rpm"},
                                                                  {"ComponentName", "Tool"},
                                                                  {"VersionInBaseline", "3.1.0"},
                                                                  {"ReasonForFailedDependency", "libfoo.so, libbar.so"}}}}};
    }

    // The same inventory after an installation and the activating reboot: the installer's
    // result, each installed component's result, previous version and running number; the
    // software was not selected for the installation.
    static QJsonObject activatedInventory()
    {
        QJsonObject inventory = stagedInventory();
        inventory.insert("IsInstallerSuccess", true);
        inventory.insert("NodeStatus", "Success");
        QJsonArray components = inventory["ComponentInventory"].toArray();
        QJsonObject nic = components[0].toObject();
        nic.insert("DeploymentResult", "Success");
        nic.insert("PreviousInstalledVersion", "0.9.1");
        nic.insert("InstalledVersion", "1.0.0");
        nic.insert("FirmwareComponentCount", 1);
        QJsonObject net = components[1].toObject();
        net.insert("DeploymentResult", "Success");
        net.insert("PreviousInstalledVersion", "NotInstalled");
        net.insert("InstalledVersion", "1.2.3");
        net.insert("SoftwareAndDriverComponentCount", 1);
        QJsonObject agent = components[2].toObject();
        agent.insert("DeploymentResult", "ComponentNotSelectedForDeploy");
        inventory.insert("ComponentInventory", QJsonArray{nic, net, agent});
        return inventory;
    }
};

#endif
