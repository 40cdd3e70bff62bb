// CONFIGURE: the gate, the stage step that brings the medium's signature files in, and the walk
// over the task list with the task results it writes. The run of one task's program is in
// configurecommandexecutortask.cpp.

#include "configurecommandexecutor.h"

#include <QDir>
#include <QMap>

#include "command.h"
#include "global.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "mounttable.h"
#include "orvtoolsconstants.h"
#include "tasksettingsmembers.h"

static const char kOrvLogSource[] = "src/configurecommandexecutor";

namespace {
// Five minutes for the `mount` child started by getFloppyDevicePath.
const int MOUNT_TIMEOUT_MS = 300000;

// OFFLINE_FAILED and any other status not named here map to the failed state text.
QString stateText(OfflineStatus status)
{
    switch (status) {
    case OFFLINE_ACTIVATED:
        return TASK_STATE_ACTIVATED;
    case OFFLINE_RUNNING:
        return TASK_STATE_RUNNING;
    default:
        return TASK_STATE_FAILED;
    }
}

// A task that the walk will look at: its kind and its position in the task list.
struct QueuedTask {
    QString type;
    int index;
};

// The tasks that name a text "Type" and an integer "Order", in ascending Order; tasks of the
// same Order keep their list order. Others are passed over silently.
QList<QueuedTask> tasksInRunOrder(const QList<QSharedPointer<CHIntent> >& tasks)
{
    // Keyed by Order, so iterating the map gives ascending Order, and appending keeps list order
    // within one Order. For example, Orders 2, 1, 2 at indices 0, 1, 2 give the run order 1, 0, 2.
    QMap<int, QList<QueuedTask> > tasksToProcess;
    for (int i = 0; i < tasks.size(); ++i) {
        bool ok = false;
        // A null task or one without Properties gives a null pointer and is skipped; the pointer
        // is what gets checked, not ok.
        const QSharedPointer<CHIntent> properties = tasks.at(i) ? tasks.at(i)->gh(TASK_PROPERTIES, ok) : nullptr;
        const QSharedPointer<CHIntent> baseline = properties ? properties->gh(TASK_BASELINE_SETTINGS, ok) : nullptr;
        if (!baseline)
            continue;
        bool typeRead = false;
        bool orderRead = false;
        const QString type = baseline->gs(TASK_TYPE, typeRead);
        const int order = baseline->gi(TASK_ORDER, orderRead);
        // A task must yield both values; a readable Type with an unreadable Order is dropped.
        if (!typeRead || !orderRead)
            continue;
        tasksToProcess[order].append(QueuedTask{type, i});
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(i));
    }
    QList<QueuedTask> ordered;
    for (const QList<QueuedTask>& sameOrder : tasksToProcess)
        ordered += sameOrder;
    return ordered;
}

// {"Properties": {"TaskResults": {"MessageID": id, "TaskState": state}}}
QSharedPointer<CHIntent> taskResultNode(const QString& messageId, OfflineStatus status)
{
    CHIntent results;
    results.amm(TASK_MESSAGE_ID, messageId);
    results.amm(TASK_STATE, stateText(status));
    CHIntent properties;
    properties.amm(TASK_RESULTS, &results);
    QSharedPointer<CHIntent> node(new CHIntent());
    node->amm(TASK_PROPERTIES, &properties);
    return node;
}
}  // namespace

// Passed as the text shown when a result write fails, both when a task fails and when a program's
// success is written.
const QString CConfigureCommandExecutor::RESULT_IN_LOG = QStringLiteral("The task's result is in this log.");

CConfigureCommandExecutor::CConfigureCommandExecutor(bool silent, bool nested,
                                                     QList<QSharedPointer<CHIntent> > parameters,
                                                     CKVRInterface& interface, CKVRAdapter& adapter, bool offline,
                                                     bool serverSettings)
    : CCommandExecutor(silent, nested, interface), m_kvrAdapter(adapter), m_offline(offline),
      m_serverSettings(serverSettings), m_parameters(parameters)
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

// Fills the three request flags as a side effect, so execute() must call it before looking at
// them. The checks are substring matches with case ignored: a value of "localstorage,bios" sets
// both the storage and BIOS flags, and any parameter whose name contains "stage" sets the stage
// flag. Null parameters are passed over.
bool CConfigureCommandExecutor::isCommandAllowed()
{
    if (!m_offline) {
        tell(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"), MSG_INFO);
        return false;
    }
    for (const QSharedPointer<CHIntent>& parameter : m_parameters) {
        if (!parameter)
            continue;
        // The ok flag from both reads is never looked at; only the text that comes back is
        // checked.
        bool ok = false;
        const QString value = parameter->gs(PARAMETER_VALUE_TAG, ok);
        const QString name = parameter->gs(PARAMETER_NAME_TAG, ok);
        if (value.contains(QStringLiteral("LOCALSTORAGE"), Qt::CaseInsensitive))
            m_localStorageRequested = true;
        if (value.contains(TASK_TYPE_BIOS, Qt::CaseInsensitive))
            m_biosRequested = true;
        if (name.contains(QStringLiteral("STAGE"), Qt::CaseInsensitive))
            m_stageRequested = true;
    }
    // Refuses with a log line only; nothing is told to the user.
    if (!m_biosRequested && !m_localStorageRequested && !m_stageRequested) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("None of the flags are set. Configure operation will not do anything."));
        return false;
    }
    return true;
}

RetCode CConfigureCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return GENERAL_FAILURE;
    // Staging wins: a call that asks for STAGE together with BIOS or storage stages the files and
    // runs no task.
    if (m_stageRequested)
        return stageSignatureFiles();
    return runRequestedTasks();
}

// The staging directory under the engine's temporary folder; logs gathered after a failed task are
// written here.
QString CConfigureCommandExecutor::getStagingDirectoryPath()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME);
}

// ---- stage step -------------------------------------------------------------------------------

RetCode CConfigureCommandExecutor::stageSignatureFiles()
{
    // getFloppyDevicePath joins every qualifying mount point with blanks, so a blank here means
    // more than one medium qualified.
    const QString medium = getFloppyDevicePath().trimmed();
    // The medium's keys verify the programs that run as root: which of several it is, nobody
    // can tell for sure.
    if (medium.contains(QLatin1Char(' '))) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("More than one USB medium is mounted read-only (%1); the one that carries "
                                             "the signature files cannot be told. Configure Staging will fail.")
                                  .arg(medium));
        return GENERAL_FAILURE;
    }
    // Empty when `mount` failed or when no read-only USB block device is mounted.
    if (medium.isEmpty()) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("Staging for configuration operation failed. The discovered floppy path is incorrect"));
        return GENERAL_FAILURE;
    }
    // mkpath also succeeds when the folder already exists.
    const QString signatureFolder = QDir::cleanPath(CGlobal::systemPath(CONFIGURE_SIGNATURE_FOLDER));
    if (!QDir().mkpath(signatureFolder)) {
        ORVLOG(LOGTYPE_ERROR,
               QStringLiteral("The creation of the signature folder failed. Cannot continue with configure."));
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The Floppy image has been successfully mounted on [%1]").arg(medium));

    // The medium's files only: its entry names are the copy's filter, and it does not recurse.
    const QStringList names = QDir(medium).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The folder is cleared before the copy, so files from a medium staged earlier do not stay
    // beside this medium's files.
    CGlobal::clearFolder(signatureFolder);
    if (!CGlobal::copyFolder(medium, signatureFolder, names, FolderCopy::level().executable())) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The copy of signature files from [%1] failed. Signature verification "
                                             "will fail during configure.")
                                  .arg(medium));
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("The contents of the floppy image have been copied from %1 to "
                                        "/opt/orv/orvzelt/signature_files")
                             .arg(medium));
    return OK;
}

QString CConfigureCommandExecutor::getFloppyDevicePath()
{
    // Returns the qualifying mount points joined by single blanks, or an empty text when `mount`
    // does not exit with 0 within the timeout.
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Determining the mounted floppy device location"));
    // The mount table straight from `mount`. A medium counts only when it is mounted read-only
    // from a block device that sysfs shows on a USB bus: a path, a type or an option that merely
    // names "usb" (anyone's mount may) is nothing, and so is a FUSE file system, whose source its
    // user names as it likes.
    const ChildResult run = CGlobal::runChild(QString(), QStringLiteral("mount"), QStringList(), MOUNT_TIMEOUT_MS);
    if (!run.exitedWith(0)) {
        ORVLOG(LOGTYPE_ERROR, run.describe());
        return QString();
    }
    QStringList mountPoints;
    for (const MountTableEntry& entry : parseMountTable(CGlobal::fromCString(run.out))) {
        // All three tests must hold; the block device name is taken from the entry's source, and
        // sysfs decides whether it is on USB.
        if (entry.isReadOnly() && !entry.isUserFileSystem()
            && CGlobal::isUsbBlockDevice(CGlobal::blockDeviceName(entry.source)))
            mountPoints << entry.mountPoint;
    }
    return mountPoints.join(QLatin1Char(' '));
}

// ---- task walk --------------------------------------------------------------------------------

RetCode CConfigureCommandExecutor::runRequestedTasks()
{
    // The same namespace choice is made again in updateORVToolsNSTaskResults, so results are
    // written to the list that was read.
    const QString ns = m_serverSettings ? OS_HXTASKSETTINGS_NS : ORVTOOLS_TASKSETTINGS_NS;
    // The walk keeps this list: the cache holds the sparse result lists once a result is written.
    const QList<QSharedPointer<CHIntent> > tasks = m_interface.getHIntentList(ns, TASK_SETTINGS);
    const int count = tasks.size();
    // Starts as a failure, so a task list in which no task names both a Type and an Order returns
    // GENERAL_FAILURE. Queued tasks that are not requested return OK and turn the result into
    // success.
    int result = GENERAL_FAILURE;
    for (const QueuedTask& task : tasksInRunOrder(tasks)) {
        // The full list size is passed on so the written result list keeps one entry per task
        // position.
        result = runTaskIfRequested(tasks, task.type, task.index, count);
        // The first failure ends the walk: later tasks are not tried, and logs are gathered once.
        if (result != OK) {
            gatherLogsAfterFailure();
            break;
        }
    }
    return static_cast<RetCode>(result);
}

int CConfigureCommandExecutor::runTaskIfRequested(const QList<QSharedPointer<CHIntent> >& tasks, const QString& type,
                                                  int index, int count)
{
    // A task of a kind that was not requested returns OK, so it does not stop the walk.
    if (CGlobal::sameWord(type, TASK_TYPE_BIOS) && m_biosRequested)
        return configureAndUpdateTask(tasks, index, count);
    if (CGlobal::sameWord(type, TASK_TYPE_STORAGE) && m_localStorageRequested)
        return configureAndUpdateTask(tasks, index, count);
    return OK;
}

void CConfigureCommandExecutor::gatherLogsAfterFailure()
{
    // Logs are gathered into the staging directory; success or failure is only reported, and the
    // walk's result is not changed.
    if (m_interface.gatherOfflineLogs(getStagingDirectoryPath()) == OK)
        tell(QStringLiteral("Successful collection of gatherlogs during offline mode"), MSG_INFO);
    else
        tell(QStringLiteral("Collection of gatherlogs during offline mode failed"), MSG_ERROR);
}

// The index comes from tasksInRunOrder but is range-checked again, because this method gets its
// own copy of the list.
int CConfigureCommandExecutor::configureAndUpdateTask(QList<QSharedPointer<CHIntent> > tasks, int index, int count)
{
    if (index < 0 || index >= tasks.size())
        return GENERAL_FAILURE;
    bool ok = false;
    const QSharedPointer<CHIntent> properties = tasks.at(index) ? tasks.at(index)->gh(TASK_PROPERTIES, ok) : nullptr;
    if (!properties) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to read Properties from TaskSettings"));
        return GENERAL_FAILURE;
    }
    const QSharedPointer<CHIntent> results = properties->gh(TASK_RESULTS, ok);
    const QSharedPointer<CHIntent> baseline = properties->gh(TASK_BASELINE_SETTINGS, ok);
    if (!results || !baseline) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return GENERAL_FAILURE;
    }
    const QString state = results->gs(TASK_STATE, ok);
    const QString type = baseline->gs(TASK_TYPE, ok);
    // Only a Pending task runs; a task in any other state returns OK, so the walk goes on to the
    // next one.
    if (!CGlobal::sameWord(state, TASK_STATE_PENDING)) {
        tell(QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type), MSG_INFO);
        return OK;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Updating Task State to Running for %1").arg(type));
    // A task runs only once its list says so.
    if (const RetCode running = updateORVToolsNSTaskResults(
            index, QString(), OFFLINE_RUNNING, count,
            QStringLiteral("The task is not run; run the command again once the controller takes writes."));
        running != OK)
        return running;
    return configureAndUpdateResults(properties, index, count);
}

RetCode CConfigureCommandExecutor::updateORVToolsNSTaskResults(int index, QString messageId, OfflineStatus status,
                                                               int count, const QString& wayOut)
{
    // Only this task's results travel; null leaves every other task as the controller has it.
    QList<QSharedPointer<CHIntent> > list;
    // Builds count entries, with only the entry at index holding a result. For count 3 and index 1
    // this gives [null, result, null].
    for (int i = 0; i < count; ++i) {
        if (i == index) {
            list << taskResultNode(messageId, status);
            continue;
        }
        QSharedPointer<CHIntent> untouched(new CHIntent());
        untouched->amm(TASK_PROPERTIES, QStringLiteral("null"));
        list << untouched;
    }
    // Describes the write in the hold's messages, for example: the task's state "Running".
    const QString what = QStringLiteral("the task's state \"%1\"").arg(stateText(status));
    CPagesHold hold(m_interface);
    CWriteAnswer written =
        hold.writeTaskList(m_serverSettings ? OS_HXTASKSETTINGS_NS : ORVTOOLS_TASKSETTINGS_NS, list, what);
    // For the agent's own namespace, a successful write is followed by a sync to HX, whose answer
    // replaces the first one. A failed write is kept as it is, and no sync happens.
    if (!m_serverSettings) {
        written = written.visit([&]() { return m_interface.syncTaskSettingsToHX(hold, index); },
                                [&written](const NotWritten&) { return written; });
    }
    // A successful write, or a successful sync, gives OK; otherwise tellNotWritten reports the
    // failure with the way-out text and supplies the return code.
    return written.visit([]() { return RetCode(OK); },
                         [this, &wayOut](const NotWritten& notWritten) { return tellNotWritten(notWritten, wayOut); });
}

// Writes the Failed state with messageId as the message ID and ignores whether that write
// succeeded, so it always returns GENERAL_FAILURE. PRINT_THEN_WRITE shows the ID before the write,
// WRITE_THEN_PRINT shows it after, and any other value, such as WRITE_ONLY, shows nothing.
int CConfigureCommandExecutor::failTask(int index, int count, const QString& messageId, Announce announce)
{
    if (announce == PRINT_THEN_WRITE)
        tell(messageId, MSG_INFO);
    (void)updateORVToolsNSTaskResults(index, messageId, OFFLINE_FAILED, count, RESULT_IN_LOG);
    if (announce == WRITE_THEN_PRINT)
        tell(messageId, MSG_INFO);
    return GENERAL_FAILURE;
}
