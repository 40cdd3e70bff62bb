/*
 * Turns a parsed command's index and parameter nodes into a ready executor tree. create() reduces
 * the parameters to a TreeRequest of flags, finds the command's row in the command table and lets
 * that row's build callback put the executors together, calling back into the builder methods
 * here. The builders nest executors inside one another: set wraps register and deregister, which
 * wrap start and stop, and deploy wraps stage, activate and finish. The factory holds only
 * references to the adapter and interface it was given, and passes them on to each executor it
 * builds.
 */
#include "commandexecutorfactory.h"

#include <QCoreApplication>

#include <stdexcept>

#include "command.h"
#include "commandtable.h"
#include "configfile.h"
#include "commandexecutor.h"
#include "clearstagingdirectorycommandexecutor.h"
#include "deregistercommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "hintent.h"
#include "installfinishcommandexecutor.h"
#include "installcommandexecutor.h"
#include "orvtoolslinuxservicemanager.h"
#include "rebootcommandexecutor.h"
#include "registercommandexecutor.h"
#include "securityutilitylinux.h"
#include "setcommandexecutor.h"
#include "stagecommandexecutor.h"
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

static const char kOrvLogSource[] = "src/commandexecutorfactory";

namespace {
// A null node, or one whose name member cannot be read as a string, names nothing. Otherwise the
// node's name is compared to the wanted word by CGlobal::sameWord.
bool namedAs(const QSharedPointer<CHIntent>& node, const QString& name)
{
    if (!node)
        return false;
    bool ok = false;
    const QString nodeName = node->gs(PARAMETER_NAME_TAG, ok);
    return ok && CGlobal::sameWord(nodeName, name);
}
}

CCommandExecutorFactory::CCommandExecutorFactory(CKVRAdapter& adapter, CKVRInterface& interface)
    : m_adapter(adapter), m_interface(interface)
{
}

// True when any node in the list carries the name, wherever it stands. An empty list gives false.
bool CCommandExecutorFactory::anyParameterNamed(const QList<QSharedPointer<CHIntent> >& parameters, const QString& name)
{
    for (const QSharedPointer<CHIntent>& node : parameters) {
        if (namedAs(node, name))
            return true;
    }
    return false;
}

// Only the list's first node counts. For parameters (X, FORCE) this is false, so FORCE in second
// place is not seen.
bool CCommandExecutorFactory::firstParameterNamed(const QList<QSharedPointer<CHIntent> >& parameters,
                                                  const QString& name)
{
    return !parameters.isEmpty() && namedAs(parameters.first(), name);
}

// Builds an export executor that writes to a file under the binary directory, given as a single
// FILENAME node. It is always built nested (its second constructor argument is true), whereas the
// EXPORTCONFIG row passes the caller's nesting.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::formExportConfigCommandExecutorObject(
    bool silent, bool backup, QString relativePath, CKVRInterface& interface, bool full)
{
    const QSharedPointer<CHIntent> file = QSharedPointer<CHIntent>::create();
    file->amm(PARAMETER_NAME_TAG, FILENAME_PARAMETER);
    // The value is the directory's absolute path, a slash and relativePath. For example,
    // /opt/x/bin and settings.bak give /opt/x/bin/settings.bak.
    file->amm(PARAMETER_VALUE_TAG, CGlobal::g_zeltBinDir.absolutePath() + QLatin1Char('/') + relativePath);
    return QSharedPointer<CCommandExecutor>(
        new CExportConfigCommandExecutor(silent, true, backup, interface, QList<QSharedPointer<CHIntent> >{file}, full));
}

// Server settings and import-everything may be named anywhere among the parameters, while force
// and short form count only as the first one. The full list also goes on unchanged, for executors
// that read their own parameters.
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

    const CommandRow* row = commandRow(index);
    // An index with no row throws rather than returning false, so every path that returns gives
    // true.
    if (!row)
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    // The row's callback chooses which builder methods below to use, and so what executor type
    // ends up in out.
    out = row->build(*this, request);
    return true;
}

// A fresh Linux service manager on each call. Callers that need several executors to share one
// fetch it once and pass it to each.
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

// The register executor is handed the start executor, together with this program's own file path
// from QCoreApplication.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::registerExecutor(
    const TreeRequest& request, const QSharedPointer<CORVToolsServiceManager>& manager,
    const QSharedPointer<CCommandExecutor>& start)
{
    return QSharedPointer<CCommandExecutor>(new CRegisterCommandExecutor(
        request.silent, request.nested, manager, start, QCoreApplication::applicationFilePath(), m_adapter, m_interface));
}

// removeProvider is false when setExecutor builds this, and true for the DEREGISTER command.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::deregisterExecutor(
    const TreeRequest& request, const QSharedPointer<CORVToolsServiceManager>& manager,
    const QSharedPointer<CCommandExecutor>& stop, bool removeProvider)
{
    return QSharedPointer<CCommandExecutor>(new CDeregisterCommandExecutor(
        request.silent, request.nested, manager, stop, m_adapter, m_interface, removeProvider));
}

// Staging gets its own clear-staging executor and a new Linux security utility. That clear-staging
// executor is built with its last argument true, where the CLEARSTAGING command passes false.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::stageExecutor(const TreeRequest& request, bool offline)
{
    const QSharedPointer<CSecurityUtility> security(new CSecurityUtilityLinux());
    const QSharedPointer<CClearStagingDirectoryCommandExecutor> clearStaging(
        new CClearStagingDirectoryCommandExecutor(request.silent, request.nested, m_interface, true));
    return QSharedPointer<CCommandExecutor>(new CStageCommandExecutor(request.silent, request.nested, m_adapter,
                                                                      m_interface, clearStaging, security, offline));
}

// Builds the whole set chain around one shared service manager: start inside register, and stop
// inside deregister with the provider kept. It adds a settings backup export, built silent as
// requested, in backup mode and not full. fromImport is true only when the import commands build
// the chain.
QSharedPointer<CSetCommandExecutor> CCommandExecutorFactory::setExecutor(const TreeRequest& request, bool fromImport)
{
    const QSharedPointer<CORVToolsServiceManager> manager = serviceManager();
    const QSharedPointer<CCommandExecutor> start = startExecutor(request, manager);
    const QSharedPointer<CCommandExecutor> stop = stopExecutor(request, manager);
    const QSharedPointer<CCommandExecutor> reg = registerExecutor(request, manager, start);
    const QSharedPointer<CCommandExecutor> dereg = deregisterExecutor(request, manager, stop, false);
    const QSharedPointer<CCommandExecutor> backup =
        formExportConfigCommandExecutorObject(request.silent, true, SETTINGS_BACKUP_FILE, m_interface, false);
    return QSharedPointer<CSetCommandExecutor>::create(request.silent, request.nested, m_interface, request.parameters,
                                                       reg, dereg, backup, QCoreApplication::applicationFilePath(),
                                                       fromImport);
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
    // DEPLOYREBOOT runs online whatever the request says: for deployReboot true, stage and finish
    // are both given offline false.
    const bool offline = deployReboot ? false : request.offline;
    const QSharedPointer<CCommandExecutor> stage = stageExecutor(request, offline);
    // Activation prompts only for a plain deployment. With deployReboot it is built not to prompt,
    // and the finish executor gets rebootAfter true.
    const QSharedPointer<CCommandExecutor> activate = activateExecutor(request, !deployReboot);
    const QSharedPointer<CCommandExecutor> finish = deployFinishExecutor(request, activate, deployReboot, offline);
    return QSharedPointer<CCommandExecutor>(new CInstallCommandExecutor(request.silent, request.nested, m_interface,
                                                                        stage, activate, finish, deployReboot, offline));
}
