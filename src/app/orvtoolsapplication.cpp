#include "orvtoolsapplication.h"

#include <QFileInfo>


#include "command.h"
#include "commandexecutor.h"
#include "commandexecutorfactory.h"
#include "commandlineparser.h"
#include "commandtable.h"
#include "configfile.h"
#include "deploystatus.h"
#include "global.h"
#include "heldlockfile.h"
#include "hintent.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "recovercommandexecutor.h"
#include "requestread.h"
#include "setkeys.h"
#include "pageshold.h"

static const char kOrvLogSource[] = "src/orvtoolsapplication";

volatile sig_atomic_t CORVTOOLSApplication::killSignalReceived = 0;

namespace {
const QString INVALID_COMMAND_LINE_TEXT = QStringLiteral(
    "Command or parameter(s) is invalid or out-of-range. Use orvzelt /help to get available commands and syntax.");
const QString COMMAND_NOT_SUPPORTED_TEXT = QStringLiteral("Command not supported");
const QString SILENT_OPTION = QStringLiteral("--silent");
const QString MAY_TAKE_A_WHILE_TEXT = QStringLiteral("This operation may take a while");
const QString ZIRM_MINIMUM_VERSION = QStringLiteral("2.30");

const QString RECOVERY_FAILED_TEXT = QStringLiteral("ORV ZELT Recovery failed");
const QString IMPORT_EVERYTHING_PARAMETER = QStringLiteral("importeverything");

// A CommandParameter node built by hand (no parameter index).
QSharedPointer<CHIntent> commandParameter(const QString& name, const QString& value)
{
    const QSharedPointer<CHIntent> node = QSharedPointer<CHIntent>::create();
    node->amm(PARAMETER_NAME_TAG, name);
    node->amm(PARAMETER_VALUE_TAG, value);
    return node;
}

// The parameters of a command tree; empty for a command without any.
QList<QSharedPointer<CHIntent> > parametersOf(const CHIntent& tree)
{
    bool ok = false;
    const QSharedPointer<CHIntent> parametersNode = tree.gh(COMMAND_PARAMETERS_TAG, ok);
    if (!ok || !parametersNode)
        return {};
    return parametersNode->ghl(PARAMETER_LIST_TAG, ok);
}

// What the log (and, on demand, the user) is told when the controller check fails with `result`.
QString controllerCheckText(RetCode result, bool inService)
{
    if (result == ZIRM_VERSION_TOO_OLD)
        return QStringLiteral("Current Zirm version is less than v%1. Upgrade Zirm firmware to v%1 or higher")
            .arg(ZIRM_MINIMUM_VERSION);
    if (result == QVL_LOCK_ON)
        return QStringLiteral("Quorvel lock is on. ORV ZELT cannot function when Quorvel lock is on");
    if (!CGlobal::isTUNLDriverAvailable())
        return QStringLiteral("Zirm Channel Interface Driver is not installed; ORV ZELT cannot function with out Zirm "
                              "Channel Interface Driver");
    if (inService)
        return QStringLiteral("Failed to read Zirm version details. Ensure that Zirm version is v%1 or higher")
            .arg(ZIRM_MINIMUM_VERSION);
    return QStringLiteral("Unable to read Zirm version details. Ensure that Zirm version is v%1 or higher and ORV "
                          "RESTful Interface Tool version 1.3 or higher is installed")
        .arg(ZIRM_MINIMUM_VERSION);
}
}

CORVTOOLSApplication::CORVTOOLSApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv),
      m_adapter(QCoreApplication::applicationDirPath()),
      m_interface(m_adapter),
      offlineEnvironment(readOfflineEnvironment()),
      m_argc(argc),
      m_argv(argv)
{
    CGlobal::g_zeltBinDir = QDir(QCoreApplication::applicationDirPath());
}

CORVTOOLSApplication::~CORVTOOLSApplication() = default;

void CORVTOOLSApplication::timeToWait(int ms)
{
    CGlobal::wait(ms);
}

bool CORVTOOLSApplication::readOfflineEnvironment()
{
    // Unset reads as empty text and text that is no number as 0.
    return qEnvironmentVariable("CINDRA").toInt(nullptr, 10) == 1;
}

void CORVTOOLSApplication::getArgumentsOnLinux(QStringList& arguments)
{
    arguments.clear();
    for (int i = 0; i < m_argc; ++i)
        arguments << QString::fromLocal8Bit(m_argv[i]);
}

RetCode CORVTOOLSApplication::setServiceState(QString state)
{
    CPagesHold hold(m_interface);
    return setServiceState(hold, state);
}

RetCode CORVTOOLSApplication::setServiceState(CPagesHold& hold, const QString& state)
{
    // Written from the hold's read of the agent's page: a copy read before it may miss another
    // process's write, and the state would then be skipped as unchanged.
    const auto notWritten = [](const NotWritten& failed) {
        ORVLOG(LOGTYPE_ERROR, failed.text(QStringLiteral("The next turn of the service writes it again.")));
        return failed.code;
    };
    const RetCode read = hold.readRequest().visit(
        [&state](const RequestFacts& request) {
            return CGlobal::sameWord(request.serviceState(), state) ? RetCode(Success) : RetCode(OK);
        },
        [&state, &notWritten](const RequestUnread& unread) {
            return notWritten(NotWritten::unread(QStringLiteral("the service's state %1").arg(state), unread));
        });
    if (read != OK)
        return read == Success ? OK : read;
    return hold.write(ORVTOOLS_NS, {{ORVTOOLS_SERVICE_STATE, state}}, QStringLiteral("the service's state %1").arg(state))
        .visit([]() { return RetCode(OK); }, notWritten);
}

QStringList CORVTOOLSApplication::onDemandCommandWords(QStringList arguments)
{
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // Only an exact "--silent" goes; one in other letters stays and fails the parse. The option
    // changes nothing else: the command runs with its console output on.
    arguments.removeOne(SILENT_OPTION);
    return arguments;
}

int CORVTOOLSApplication::executeOnDemandMode()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Executing OnDemand mode command"));
    CCommandLineParser parser(m_interface);
    QStringList arguments;
    getArgumentsOnLinux(arguments);
    const int result = runCommandLine(parser, onDemandCommandWords(arguments), arguments.mid(1));
    // Hands the buffered audit records to the controller's health log; an exception skips it.
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToQLB();
    return result;
}

int CORVTOOLSApplication::runCommandLine(CCommandLineParser& parser, const QStringList& words,
                                         const QStringList& arguments)
{
    if (!parser.parseCommandWords(words)) {
        CGlobal::printOnConsole(INVALID_COMMAND_LINE_TEXT, true);
        ORVLOG(LOGTYPE_INFO, INVALID_COMMAND_LINE_TEXT);
        return GENERAL_FAILURE;
    }
    const QSharedPointer<CHIntent> tree = parser.getCommandHIntent();
    if (tree.isNull()) {
        CGlobal::printOnConsole(COMMAND_NOT_SUPPORTED_TEXT, true);
        ORVLOG(LOGTYPE_INFO, COMMAND_NOT_SUPPORTED_TEXT);
        return GENERAL_FAILURE;
    }
    bool ok = false;
    const int index = tree->gi(COMMAND_INDEX_TAG, ok);
    if (!ok) {
        CGlobal::printOnConsole(COMMAND_NOT_SUPPORTED_TEXT, true);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to retrieve command index"));
        return GENERAL_FAILURE;
    }
    return dispatchCommand(*tree, index, arguments);
}

int CORVTOOLSApplication::dispatchCommand(const CHIntent& tree, int index, const QStringList& arguments)
{
    // Refused beside another process's step before the preparation writes anything (the
    // synchronisation's stamps); the tree's run asks again, for a step begun meanwhile.
    if (const std::optional<RetCode> refused = commandBesideStep(index, false))
        return *refused;
    const OnDemandSteps steps = onDemandSteps(index, arguments, offlineEnvironment);
    CWritersLock::beginRun(writersLockWaitOf(index));
    if (steps.notice)
        CGlobal::printOnConsole(MAY_TAKE_A_WHILE_TEXT, true);
    const RetCode prepared = prepareCommand(steps);
    if (prepared != OK)
        return prepared;
    return runCommand(tree, index);
}

bool CORVTOOLSApplication::pageToMend()
{
    return readRequest(m_interface)
        .visit([](const RequestFacts&) { return false; },
               [](const RequestUnread& unread) {
                   return unread.why == RequestUnread::Why::BrokenRule && !mendingCommand(unread.fault.member).isEmpty();
               });
}

RetCode CORVTOOLSApplication::prepareCommand(const OnDemandSteps& steps)
{
    if (!steps.checkAndRestore)
        return OK;
    const RetCode checked = checkController(false);
    if (checked != OK)
        return checked;
    // A command that only reads shows what it reads beside another process's hold of the writers'
    // lock, and leaves the restore, the synchronisation and the recovery to the next command.
    if (steps.readsOnly && pagesBeingWritten())
        return OK;
    // The results of the restore, the migration and the synchronisation are not looked at: each
    // logs its own failures.
    restoreProvider(false, m_interface, m_adapter, offlineEnvironment);
    if (steps.migrateAndSync)
        migrateAndSync(false, false);
    // The appliance's new request could not be taken over: no step runs on the request it replaces.
    if (const RetCode notTakenOver = m_interface.applianceTakeOverNotWritten(); steps.step && notTakenOver != OK) {
        const QString text = QStringLiteral("The management appliance's new request is not taken over, and no step "
                                            "runs on the request it replaces: %1")
                                 .arg(m_interface.applianceTakeOverRefusal());
        CGlobal::printOnConsole(text, true);
        ORVLOG(LOGTYPE_ERROR, text);
        return notTakenOver;
    }
    if (!steps.recover || (steps.mendsPages && pageToMend()))
        return OK;
    const RetCode recovered = recover(false);
    if (recoveryLetsRunGoOn(recovered) || (m_recoveryUnread && steps.showsWhatItCan))
        return OK;
    CGlobal::printOnConsole(RECOVERY_FAILED_TEXT, true);
    ORVLOG(LOGTYPE_ERROR, RECOVERY_FAILED_TEXT);
    return recovered;
}

bool CORVTOOLSApplication::pagesBeingWritten()
{
    LockFileHolder holder;
    if (!CWritersLock::heldElsewhere(holder))
        return false;
    const QString text = QStringLiteral("The agent's pages are being written by another ORV ZELT process (%1), which "
                                        "holds the lock %2: what follows is read without waiting for it, and the "
                                        "restore, the synchronisation and the recovery are left to the next command.")
                             .arg(holder.describe(), CGlobal::systemPath(WRITERS_LOCK));
    CGlobal::printOnConsole(text, true);
    ORVLOG(LOGTYPE_WARN, text);
    return true;
}

RetCode CORVTOOLSApplication::recover(bool silent)
{
    QSharedPointer<CCommandExecutor> recovery;
    const RetCode result = runTree(m_adapter, m_interface, TreeRun::recovery(silent, offlineEnvironment), &recovery);
    const QSharedPointer<CRecoverCommandExecutor> recover = recovery.dynamicCast<CRecoverCommandExecutor>();
    m_recoveryUnread = recover && recover->requestUnread();
    return result;
}

CORVTOOLSApplication::TreeRun CORVTOOLSApplication::TreeRun::commandLine(
    int index, const QList<QSharedPointer<CHIntent> >& parameters, bool offline)
{
    return {index, parameters, false, offline, false, QString()};
}

CORVTOOLSApplication::TreeRun CORVTOOLSApplication::TreeRun::recovery(bool silent, bool offline)
{
    return {CMD_RECOVER, {}, silent, offline, false, QString()};
}

CORVTOOLSApplication::TreeRun CORVTOOLSApplication::TreeRun::settingsRestore(
    const QList<QSharedPointer<CHIntent> >& parameters, bool silent, bool offline)
{
    return {CMD_IMPORTCONFIG, parameters, silent, offline, true, QString()};
}

CORVTOOLSApplication::TreeRun CORVTOOLSApplication::TreeRun::automatic(int index, bool offline, const QString& logText)
{
    return {index, {}, true, offline, false, logText};
}

RetCode CORVTOOLSApplication::runTree(CKVRAdapter& adapter, CKVRInterface& interface, const TreeRun& run,
                                      QSharedPointer<CCommandExecutor>* ran)
{
    if (const std::optional<RetCode> refused = commandBesideStep(run.index, run.silent))
        return *refused;
    QSharedPointer<CCommandExecutor> executor;
    CCommandExecutorFactory factory(adapter, interface);
    if (!factory.create(run.index, run.parameters, executor, run.silent, run.offline, run.nested))
        return GENERAL_FAILURE;
    if (!run.beforeRun.isEmpty())
        ORVLOG(LOGTYPE_INFO, run.beforeRun);
    if (ran)
        *ran = executor;
    return executor->execute();
}

bool CORVTOOLSApplication::recoveryLetsRunGoOn(RetCode result)
{
    return result == NOTHING_TO_RECOVER || result == RecoveryStageFailed || result == RecoveryDeployFailed;
}

RetCode CORVTOOLSApplication::restoreProvider(bool silent, CKVRInterface& interface, CKVRAdapter& adapter, bool offline)
{
    const QString backup = installingBackupPath();
    if (!QFileInfo::exists(backup))
        return GENERAL_FAILURE;
    // The controller answers whether the agent's namespace is still there, not the link cache.
    adapter.clearKVRFileCache();
    if (adapter.doesORVZELTNameSpaceExists()) {
        switch (backupAgainstProvider(interface, backup)) {
        case BackupUse::Keep:
            return GENERAL_FAILURE;
        case BackupUse::Delete:
            // Nothing was lost: the backup has served its purpose.
            CGlobal::deleteFile(backup);
            return GENERAL_FAILURE;
        case BackupUse::Import:
            ORVLOG(LOGTYPE_INFO, QStringLiteral("The agent's provider was registered afresh during an installation; "
                                                "its settings are restored from %1\n")
                                     .arg(backup));
            break;
        }
    }
    const RetCode result = importSettingsFromBackup(silent, interface, adapter, offline, backup, true);
    if (result != OK) {
        // The next run tries again.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The settings of %1 are not restored; the file is kept\n").arg(backup));
        return result;
    }
    // Back with its settings, an installation whose results are not recorded may need it once more.
    if (!isDeployStatus(backedUpRequestStatus(backup), DeployStatus::Installing))
        CGlobal::deleteFile(backup);
    return result;
}

CORVTOOLSApplication::BackupUse CORVTOOLSApplication::backupAgainstProvider(CKVRInterface& interface,
                                                                            const QString& backup)
{
    if (!isDeployStatus(backedUpRequestStatus(backup), DeployStatus::Installing))
        return BackupUse::Delete;
    // The request as the controller holds it now, not as this process read it before a wait.
    return readRequestState(interface, RequestReadFrom::Controller)
        .visit(
            [](const RequestStateFacts& request) {
                // "Idle" is no state a request is ever moved to: only a provider registered afresh
                // holds it.
                if (isDeployStatus(request.state, DeployStatus::Idle))
                    return BackupUse::Import;
                // The installation's results are not recorded yet: what it backed up may still be
                // needed.
                if (isDeployStatus(request.state, DeployStatus::Installing))
                    return BackupUse::Keep;
                return BackupUse::Delete;
            },
            [&backup](const RequestUnread&) {
                // Only the installation the backup belongs to may let it go; unread, it is kept.
                ORVLOG(LOGTYPE_WARN, QStringLiteral("The installation backup %1 is kept: the request could not be "
                                                    "read\n")
                                         .arg(backup));
                return BackupUse::Keep;
            });
}

QString CORVTOOLSApplication::backedUpRequestStatus(const QString& backup)
{
    QList<QSharedPointer<CHIntent> > records;
    if (!CConfigFile().readConfigFileContents(backup, records))
        return QString();
    const QString name = CConfigFile::nameOf(KEY_REQUESTSTATUS);
    QString status;
    for (const QSharedPointer<CHIntent>& record : records) {
        bool ok = false;
        if (record->gs(PARAMETER_NAME_TAG, ok) == name)
            status = record->gs(PARAMETER_VALUE_TAG, ok);
    }
    return status;
}

RetCode CORVTOOLSApplication::importSettingsFromBackup(bool silent, CKVRInterface& interface, CKVRAdapter& adapter,
                                                       bool offline, QString path, bool everything)
{
    if (holdsNoRecord(path)) {
        // An empty backup would "restore" nothing and pass for a success.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The backup %1 holds no setting\n").arg(path));
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to import settings from backup"));
        return GENERAL_FAILURE;
    }
    QList<QSharedPointer<CHIntent> > parameters{commandParameter(FILENAME_PARAMETER, path)};
    if (everything)
        parameters << commandParameter(IMPORT_EVERYTHING_PARAMETER, QString());
    const RetCode result = runTree(adapter, interface, TreeRun::settingsRestore(parameters, silent, offline));
    if (result != OK)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to import settings from backup"));
    return result;
}

bool CORVTOOLSApplication::holdsNoRecord(const QString& path)
{
    QList<QSharedPointer<CHIntent> > records;
    // A file that cannot be read or holds a wrong record is the import's to report.
    return CConfigFile().readConfigFileContents(path, records) && records.isEmpty();
}

RetCode CORVTOOLSApplication::checkController(bool inService)
{
    const RetCode checked = m_adapter.ZirmversionAndQVLcheck();
    if (checked == OK)
        return OK;
    // Firmware too old: the version read next time comes from the controller, not the cache.
    if (checked == ZIRM_VERSION_TOO_OLD)
        m_adapter.clearKVRFileCache();
    const QString text = controllerCheckText(checked, inService);
    // The service has no console.
    if (!inService)
        CGlobal::printOnConsole(text, true);
    ORVLOG(LOGTYPE_ERROR, text);
    return checked;
}

int CORVTOOLSApplication::runCommand(const CHIntent& tree, int index)
{
    return runTree(m_adapter, m_interface, TreeRun::commandLine(index, parametersOf(tree), offlineEnvironment));
}
