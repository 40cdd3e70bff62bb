#include "commandexecutorfactory.h"

#include <QCoreApplication>

#include <stdexcept>

#include "command.h"
#include "configfile.h"
#include "commandexecutor.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "commandlineparser.h"
#include "configurecommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "helpcommandexecutor.h"
#include "hintent.h"
#include "installfinishcommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "installcommandexecutor.h"
#include "importconfigfrombrixcommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "isselfupdatecommandexecutor.h"
#include "orvtoolslinuxservicemanager.h"
#include "rebootcommandexecutor.h"
#include "recovercommandexecutor.h"
#include "registercommandexecutor.h"
#include "securityutilitylinux.h"
#include "setcommandexecutor.h"
#include "stagecommandexecutor.h"
#include "startcommandexecutor.h"
#include "statuscommandexecutor.h"
#include "stopcommandexecutor.h"
#include "verifycommandexecutor.h"
#include "versioncommandexecutor.h"

static const char kOrvLogSource[] = "src/commandexecutorfactory";

namespace {
bool namedAs(const QSharedPointer<CHIntent>& node, const QString& name)
{
    if (!node)
        return false;
    bool ok = false;
    const QString nodeName = node->gs(PARAMETER_NAME_TAG, ok);
    return ok && nodeName.compare(name, Qt::CaseInsensitive) == 0;
}
}

CCommandExecutorFactory::CCommandExecutorFactory(CKVRAdapter& adapter, CKVRInterface& interface)
    : m_adapter(adapter), m_interface(interface)
{
}

bool CCommandExecutorFactory::anyParameterNamed(const QList<QSharedPointer<CHIntent> >& parameters, const QString& name)
{
    for (const QSharedPointer<CHIntent>& node : parameters) {
        if (namedAs(node, name))
            return true;
    }
    return false;
}

bool CCommandExecutorFactory::firstParameterNamed(const QList<QSharedPointer<CHIntent> >& parameters,
                                                  const QString& name)
{
    return !parameters.isEmpty() && namedAs(parameters.first(), name);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::formExportConfigCommandExecutorObject(
    bool silent, bool backup, QString relativePath, CKVRInterface& interface, bool full)
{
    const QSharedPointer<CHIntent> file = QSharedPointer<CHIntent>::create();
    file->amm(PARAMETER_NAME_TAG, FILENAME_PARAMETER);
    file->amm(PARAMETER_VALUE_TAG, CGlobal::g_zeltBinDir.absolutePath() + QLatin1Char('/') + relativePath);
    return QSharedPointer<CCommandExecutor>(
        new CExportConfigCommandExecutor(silent, true, backup, interface, QList<QSharedPointer<CHIntent> >{file}, full));
}

bool CCommandExecutorFactory::create(int index, QList<QSharedPointer<CHIntent> > parameters,
                                     QSharedPointer<CCommandExecutor>& out, bool silent, bool offline, bool nested)
{
    TreeRequest request;
    request.silent = silent;
    request.nested = nested;
    request.offline = offline;
    request.serverSettings = anyParameterNamed(parameters, QStringLiteral("serversettings"));
    request.importEverything = anyParameterNamed(parameters, QStringLiteral("importeverything"));
    request.force = firstParameterNamed(parameters, QStringLiteral("force"));
    request.shortForm = firstParameterNamed(parameters, QStringLiteral("short"));
    request.parameters = parameters;

    out = buildTree(index, request);
    return true;
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildTree(int index, const TreeRequest& request)
{
    switch (index) {
    case CMD_HELP:
        return QSharedPointer<CCommandExecutor>(new CHelpCommandExecutor(request.silent, request.nested, m_interface));
    case CMD_VERSION:
        return QSharedPointer<CCommandExecutor>(
            new CVersionCommandExecutor(request.silent, request.nested, m_interface, request.shortForm));
    case CMD_ISSELFUPDATE:
        return QSharedPointer<CCommandExecutor>(
            new CIsSelfUpdateCommandExecutor(request.silent, request.nested, m_interface));
    case CMD_CONFIGURE:
        return QSharedPointer<CCommandExecutor>(new CConfigureCommandExecutor(
            request.silent, request.nested, request.parameters, m_interface, m_adapter, request.offline,
            request.serverSettings));
    case CMD_REGISTER: {
        const QSharedPointer<CORVToolsServiceManager> manager = serviceManager();
        return registerExecutor(request, manager, startExecutor(request, manager));
    }
    case CMD_DEREGISTER: {
        const QSharedPointer<CORVToolsServiceManager> manager = serviceManager();
        return deregisterExecutor(request, manager, stopExecutor(request, manager), true);
    }
    case CMD_STOP:
        return stopExecutor(request, serviceManager());
    case CMD_START:
        return startExecutor(request, serviceManager());
    case CMD_EXPORTCONFIG:
        return QSharedPointer<CCommandExecutor>(new CExportConfigCommandExecutor(
            request.silent, request.nested, false, m_interface, request.parameters, false));
    case CMD_SET:
        return setExecutor(request, false);
    case CMD_ACTIVATE:
        return activateExecutor(request, !request.force);
    case CMD_DEPLOYFINISH:
        return deployFinishExecutor(request, activateExecutor(request, false), false, false);
    case CMD_VERIFY:
        return QSharedPointer<CCommandExecutor>(new CVerifyCommandExecutor(request.silent, request.nested, m_interface));
    case CMD_RECOVER:
        // The recovery finishes an installation in the environment it runs in: offline, DEPLOYFINISH
        // built online would refuse the request's "Offline" for ever.
        return QSharedPointer<CCommandExecutor>(new CRecoverCommandExecutor(
            request.silent, request.nested, m_interface,
            deployFinishExecutor(request, activateExecutor(request, false), false, request.offline)));
    case CMD_STATUS:
        return QSharedPointer<CCommandExecutor>(new CStatusCommandExecutor(
            request.silent, request.nested, m_interface, request.offline, request.serverSettings));
    case CMD_IMPORTCONFIG:
        return QSharedPointer<CCommandExecutor>(new CImportConfigCommandExecutor(
            request.silent, request.nested, m_interface, request.parameters, setExecutor(request, true),
            request.importEverything));
    case CMD_IMPORTKEYS:
        return QSharedPointer<CCommandExecutor>(new CImportKeysCommandExecutor(
            request.silent, request.nested, m_interface, QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()),
            request.parameters));
    case CMD_IMPORTCONFIGFROMBRIX: {
        // The whole tree is nested, whatever the caller asked: nothing of it reaches the console.
        TreeRequest nestedRequest = request;
        nestedRequest.nested = true;
        return QSharedPointer<CCommandExecutor>(new CImportConfigFromBRIXCommandExecutor(
            nestedRequest.silent, nestedRequest.nested, m_adapter, m_interface, nestedRequest.parameters,
            setExecutor(nestedRequest, true)));
    }
    case CMD_STAGE:
        return stageExecutor(request, request.offline);
    case CMD_CLEARSTAGING:
        return QSharedPointer<CCommandExecutor>(
            new CClearStagingDirectoryCommandExecutor(request.silent, request.nested, m_interface, false));
    case CMD_DEPLOY:
        return deployExecutor(request, false);
    case CMD_DEPLOYREBOOT:
        // Always online, and never asking: it runs unattended.
        return deployExecutor(request, true);

    default:
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    }
}

QSharedPointer<CORVToolsServiceManager> CCommandExecutorFactory::serviceManager()
{
    return QSharedPointer<CORVToolsServiceManager>(new CORVToolsLinuxServiceManager(m_interface));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::startExecutor(
    const TreeRequest& request, const QSharedPointer<CORVToolsServiceManager>& manager)
{
    return QSharedPointer<CCommandExecutor>(
        new CStartCommandExecutor(request.silent, request.nested, manager, m_adapter, m_interface));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::stopExecutor(
    const TreeRequest& request, const QSharedPointer<CORVToolsServiceManager>& manager)
{
    return QSharedPointer<CCommandExecutor>(
        new CStopCommandExecutor(request.silent, request.nested, manager, m_adapter, m_interface));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::registerExecutor(
    const TreeRequest& request, const QSharedPointer<CORVToolsServiceManager>& manager,
    const QSharedPointer<CCommandExecutor>& start)
{
    return QSharedPointer<CCommandExecutor>(new CRegisterCommandExecutor(
        request.silent, request.nested, manager, start, QCoreApplication::applicationFilePath(), m_adapter, m_interface));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::deregisterExecutor(
    const TreeRequest& request, const QSharedPointer<CORVToolsServiceManager>& manager,
    const QSharedPointer<CCommandExecutor>& stop, bool removeProvider)
{
    return QSharedPointer<CCommandExecutor>(new CDeregisterCommandExecutor(
        request.silent, request.nested, manager, stop, m_adapter, m_interface, removeProvider));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::stageExecutor(const TreeRequest& request, bool offline)
{
    const QSharedPointer<CSecurityUtility> security(new CSecurityUtilityLinux());
    const QSharedPointer<CCommandExecutor> clearStaging(
        new CClearStagingDirectoryCommandExecutor(request.silent, request.nested, m_interface, true));
    return QSharedPointer<CCommandExecutor>(new CStageCommandExecutor(request.silent, request.nested, m_adapter,
                                                                      m_interface, clearStaging, security, offline));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::setExecutor(const TreeRequest& request, bool fromImport)
{
    const QSharedPointer<CORVToolsServiceManager> manager = serviceManager();
    const QSharedPointer<CCommandExecutor> start = startExecutor(request, manager);
    const QSharedPointer<CCommandExecutor> stop = stopExecutor(request, manager);
    const QSharedPointer<CCommandExecutor> reg = registerExecutor(request, manager, start);
    const QSharedPointer<CCommandExecutor> dereg = deregisterExecutor(request, manager, stop, false);
    const QSharedPointer<CCommandExecutor> backup =
        formExportConfigCommandExecutorObject(request.silent, true, SETTINGS_BACKUP_FILE, m_interface, false);
    return QSharedPointer<CCommandExecutor>(new CSetCommandExecutor(request.silent, request.nested, m_interface,
                                                                    request.parameters, reg, dereg, backup,
                                                                    QCoreApplication::applicationFilePath(), fromImport));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::activateExecutor(const TreeRequest& request, bool prompt)
{
    return QSharedPointer<CCommandExecutor>(
        new CRebootCommandExecutor(request.silent, request.nested, m_interface, prompt));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::deployFinishExecutor(
    const TreeRequest& request, const QSharedPointer<CCommandExecutor>& activate, bool rebootAfter, bool offline)
{
    return QSharedPointer<CCommandExecutor>(new CInstallFinishCommandExecutor(
        request.silent, request.nested, m_interface, m_adapter, activate, rebootAfter, offline));
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::deployExecutor(const TreeRequest& request, bool deployReboot)
{
    const bool offline = deployReboot ? false : request.offline;
    const QSharedPointer<CCommandExecutor> stage = stageExecutor(request, offline);
    const QSharedPointer<CCommandExecutor> activate = activateExecutor(request, !deployReboot);
    const QSharedPointer<CCommandExecutor> finish = deployFinishExecutor(request, activate, deployReboot, offline);
    return QSharedPointer<CCommandExecutor>(new CInstallCommandExecutor(request.silent, request.nested, m_interface,
                                                                        stage, activate, finish, deployReboot, offline));
}
