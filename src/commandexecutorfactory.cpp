/*
 * Turns a command index and its parsed parameter nodes into an executor object. create first
 * condenses the parameters into a TreeRequest of flags found by case-insensitive name. buildTree
 * then picks the executor class by index. A null result is logged and reported as false, while an
 * index outside every case throws. formExportConfigCommandExecutorObject builds an export executor
 * directly from a path relative to the application directory.
 */
#include "commandexecutorfactory.h"

#include <stdexcept>

#include <QCoreApplication>

#include "command.h"
#include "commandexecutor.h"
#include "commandlineparser.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "helpcommandexecutor.h"
#include "hintent.h"
#include "isselfupdatecommandexecutor.h"
#include "placeholders.h"
#include "versioncommandexecutor.h"

static const char kOrvLogSource[] = "src/commandexecutorfactory";

namespace {
// A node counts only if it exists and its name tag can be read; nodes without a readable name
// never match.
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
    // Only the first parameter is looked at, so "force" in second place does not set the flag; an
    // empty list gives false.
    return !parameters.isEmpty() && namedAs(parameters.first(), name);
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::formExportConfigCommandExecutorObject(
    bool silent, bool backup, QString relativePath, CKVRInterface& interface, bool full)
{
    const QSharedPointer<CHIntent> file = QSharedPointer<CHIntent>::create();
    file->amm(PARAMETER_NAME_TAG, FILENAME_PARAMETER);
    // The file name is the application directory joined with relativePath, so "cfg/backup.xml"
    // lands under the executable's directory.
    file->amm(PARAMETER_VALUE_TAG, QCoreApplication::applicationDirPath() + QLatin1Char('/') + relativePath);
    // Built as nested, unlike the export built by buildTree, and with the interface passed in
    // rather than the factory's own.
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
    // These two flags are set wherever the named parameter sits in the list; force and short below
    // count only in first place.
    request.serverSettings = anyParameterNamed(parameters, QStringLiteral("serversettings"));
    request.importEverything = anyParameterNamed(parameters, QStringLiteral("importeverything"));
    request.force = firstParameterNamed(parameters, QStringLiteral("force"));
    request.shortForm = firstParameterNamed(parameters, QStringLiteral("short"));
    request.parameters = parameters;

    const QSharedPointer<CCommandExecutor> tree = buildTree(index, request);
    // A null tree is how buildTree marks a known command with no executor; out is left untouched
    // then.
    if (!tree) {
        ORVLOG(LOGTYPE_ERROR, commandIndexNotAvailableText(index));
        return false;
    }
    out = tree;
    return true;
}

QSharedPointer<CCommandExecutor> CCommandExecutorFactory::buildTree(int index, const TreeRequest& request)
{
    // An index matching no case throws std::runtime_error; create does not catch it, so the
    // exception reaches create's caller.
    switch (index) {
    case CMD_HELP:
        return QSharedPointer<CCommandExecutor>(new CHelpCommandExecutor(request.silent, request.nested, m_interface));
    case CMD_VERSION:
        return QSharedPointer<CCommandExecutor>(
            new CVersionCommandExecutor(request.silent, request.nested, m_interface, request.shortForm));
    case CMD_ISSELFUPDATE:
        return QSharedPointer<CCommandExecutor>(
            new CIsSelfUpdateCommandExecutor(request.silent, request.nested, m_interface));
    case CMD_EXPORTCONFIG:
        // Built with backup and full both false and with the request's own parameters.
        return QSharedPointer<CCommandExecutor>(new CExportConfigCommandExecutor(
            request.silent, request.nested, false, m_interface, request.parameters, false));

    // Commands whose executors are not in this build yet: nothing is built, and no stand-in ever.
    case CMD_STATUS:
    case CMD_STAGE:
    case CMD_DEPLOY:
    case CMD_DEPLOYREBOOT:
    case CMD_SET:
    case CMD_IMPORTCONFIG:
    case CMD_REGISTER:
    case CMD_DEREGISTER:
    case CMD_CLEARSTAGING:
    case CMD_ACTIVATE:
    case CMD_STOP:
    case CMD_START:
    case CMD_DEPLOYFINISH:
    case CMD_VERIFY:
    case CMD_RECOVER:
    case CMD_CONFIGURE:
    case CMD_IMPORTKEYS:
    case CMD_IMPORTCONFIGFROMBRIX:
        return QSharedPointer<CCommandExecutor>();

    default:
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    }
}
