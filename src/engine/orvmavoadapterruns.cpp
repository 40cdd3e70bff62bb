#include "orvmavoadapter.h"
#include "requestread.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include "global.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvmavoconstants.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "safefiles.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/orvmavoadapter";

namespace {
// Input-file lines. The file is KEY=VALUE lines joined by single line feeds, none after the last.
const QString TPMBYPASS_LINE = QStringLiteral("TPMBYPASS=YES\n");
const QString INVENTORY_HEAD = QStringLiteral("SILENT=YES\nDRYRUN=YES\nSOURCEPATH=");
const QString INSTALLATION_HEAD = QStringLiteral("SILENT=YES\nDRYRUN=NO\nSOURCEPATH=");
const QString DRY_RUN_CONTENT = QStringLiteral("SILENT=YES\nDRYRUN=YES");
const QString ON_FAILED_DEPENDENCY_LINE = QStringLiteral("\nONFAILEDDEPENDENCY=OMITCOMPONENT");
const QString COMBINED_REPORT_LINE = QStringLiteral("\nCOMBINED_REPORT=YES");
const QString REPORT_DIR_LINE = QStringLiteral("\nREPORTDIR=");
const QString FORCE_ALL_LINE = QStringLiteral("\nFORCEALL=YES");
const QString ROM_ONLY_LINE = QStringLiteral("\nROMONLY=YES");
const QString REWRITE_LINE = QStringLiteral("\nREWRITE=YES");
const QString DOWNGRADE_LINE = QStringLiteral("\nDOWNGRADE=YES");

// The engine versions that take the TPM argument on the command line; any other version, the
// empty one included, takes the input file's first line instead.
const QString TPMBYPASS_ENGINE_VERSION = QStringLiteral("7.4");
const QString IGNORETPM_ENGINE_VERSION = QStringLiteral("7.5");
const QString TPM_PRESENT_MESSAGE = QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag\n");

const int INVENTORY_TIMEOUT_MS = 7200000;
const QString INSTALL_DETAILS_FILE = QStringLiteral("ORVMAVO_InstallDetails.xml");

// Exit codes of the engine, with the engine result and the node status each stands for.
struct EngineExit {
    int code;
    RetCode result;
    const char* nodeStatus;
};
const EngineExit ENGINE_EXITS[] = {
    {0, ENGINE_SUCCESS, "Success"},
    {1, ENGINE_SUCCESS_REBOOT_REQUIRED, "SuccessRebootRequired"},
    {3, ENGINE_UP_TO_DATE, "UptoDate"},
    {255, ENGINE_GENERAL_FAILURE, "GeneralFailure"},
    {-1, ENGINE_GENERAL_FAILURE, "GeneralFailure"},
    {254, ENGINE_BAD_PARAMETER, "BadParameter"},
    {-2, ENGINE_BAD_PARAMETER, "BadParameter"},
    {253, ENGINE_FAILED_TO_RUN_COMPONENT, "FailedToRunComponent"},
    {-3, ENGINE_FAILED_TO_RUN_COMPONENT, "FailedToRunComponent"},
    {252, ENGINE_NOT_RUN, "CommandFailed"},
    {-4, ENGINE_NOT_RUN, "CommandFailed"},
};
const char UNKNOWN_NODE_STATUS[] = "Unknown";

const EngineExit* engineExitOf(int exitCode)
{
    for (const EngineExit& row : ENGINE_EXITS) {
        if (row.code == exitCode)
            return &row;
    }
    return nullptr;
}

bool isEngineSuccess(RetCode result)
{
    return result == ENGINE_SUCCESS || result == ENGINE_SUCCESS_REBOOT_REQUIRED || result == ENGINE_UP_TO_DATE;
}

// A boolean member of an options object; absent, or no object at all, reads false.
bool optionSet(const QSharedPointer<CHIntent>& options, const QString& key)
{
    bool ok = false;
    return options && options->gb(key, ok);
}
}  // namespace

// ---- the input file ---------------------------------------------------------------------------------

QString CORVMAVOAdapter::pr_inputFilePath() const
{
    return pr_stagingFolder() + QLatin1Char('/') + CStagingLayout::ENGINE_INPUT_FILE;
}

bool CORVMAVOAdapter::pr_writeInputFile(const QString& content) const
{
    // The paths the file carries come from outside (the staging directory, the image's folder),
    // each as the rest of one line: a line break, carriage return or NUL in one would end its line
    // early and add lines of its own (a second "SOURCEPATH=").
    for (const QString& value : {m_sourcePath, m_stagingDir}) {
        const QString fault = lineValueFault(value);
        if (!fault.isEmpty()) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("The engine input file is not written: the path %1 %2; the engine is "
                                                 "not run\n")
                                      .arg(shownValue(value), fault));
            return false;
        }
    }
    // Made anew, never through a link, in the folder of its own as the command holds it open (an
    // earlier run's file goes first).
    const int fd = m_folder.createFile(CStagingLayout::ENGINE_INPUT_FILE, 0644);
    bool written = false;
    if (fd >= 0) {
        QFile file;
        if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            const QByteArray bytes = content.toUtf8();
            written = file.write(bytes) == bytes.size() && file.flush();
            file.close();
        } else {
            ::close(fd);
        }
        if (!written)
            m_folder.remove(CStagingLayout::ENGINE_INPUT_FILE);
    }
    if (!written)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to write the engine input file %1; the engine is not run\n")
                                  .arg(pr_inputFilePath()));
    return written;
}

void CORVMAVOAdapter::pr_applyTpmRule(QStringList& arguments, QString& content) const
{
    if (m_engineVersion == TPMBYPASS_ENGINE_VERSION)
        arguments << ORVMAVO_TPMBYPASS;
    else if (m_engineVersion == IGNORETPM_ENGINE_VERSION)
        arguments << ORVMAVO_IGNORETPM;
    else
        content = TPMBYPASS_LINE;
}

QString CORVMAVOAdapter::prepareInputFileContents(bool forInventory)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("prepareInputFileContents"));
    QString text = m_sourcePath;
    if (forInventory) {
        text += ON_FAILED_DEPENDENCY_LINE + COMBINED_REPORT_LINE;
        if (m_offline)
            text += REPORT_DIR_LINE + m_stagingDir;
    }
    // Without the options object no option line is written; the request's page that cannot be
    // read has none.
    const QSharedPointer<CHIntent> options =
        readRequestState(m_interface)
            .visit([](const RequestStateFacts& request) { return request.installationOptions(); },
                   [](const RequestUnread& unread) {
                       ORVLOG(LOGTYPE_ERROR, unreadText(unread));
                       return QSharedPointer<CHIntent>();
                   });
    const bool softwareOnly = optionSet(options, INSTALL_OPTION_SOFTWARE_ONLY);
    const bool firmwareOnly = optionSet(options, INSTALL_OPTION_FIRMWARE_ONLY);
    if (softwareOnly && firmwareOnly)
        text += FORCE_ALL_LINE;
    else if (firmwareOnly)
        text += ROM_ONLY_LINE;
    if (optionSet(options, INSTALL_OPTION_REWRITE))
        text += REWRITE_LINE;
    if (optionSet(options, INSTALL_OPTION_DOWNGRADE))
        text += DOWNGRADE_LINE;
    return text;
}

// ---- the inventory ----------------------------------------------------------------------------------

RetCode CORVMAVOAdapter::stage(QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("stage"));
    if (!pr_engineMayRun())
        return ENGINE_NOT_RUN;
    QStringList arguments;
    QString content;
    if (m_interface.getKVRAdapter().tpmCheck() == OK) {
        ORVLOG(LOGTYPE_INFO, TPM_PRESENT_MESSAGE);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("ORVMAVO version %1 \n").arg(m_engineVersion));
        pr_applyTpmRule(arguments, content);
    }
    content += INVENTORY_HEAD + prepareInputFileContents(true);
    const RetCode result =
        pr_writeInputFile(content) ? pr_runInventory(arguments, components, selfUpdate) : ENGINE_NOT_RUN;
    m_folder.remove(CStagingLayout::ENGINE_INPUT_FILE);
    return result;
}

RetCode CORVMAVOAdapter::pr_runInventory(QStringList& arguments, QList<QSharedPointer<CHIntent> >& components,
                                         bool& selfUpdate)
{
    arguments << ORVMAVO_OVERRIDE_DB << ORVMAVO_INPUT_FILE << pr_inputFilePath();
    const RetCode result = runORVMAVO(arguments, INVENTORY_TIMEOUT_MS);
    if (!isEngineSuccess(result))
        return result;
    const bool unreadable = readComponentsfromXML(components, selfUpdate);
    return unreadable ? ENGINE_GENERAL_FAILURE : result;
}

// ---- the installation -------------------------------------------------------------------------------

int CORVMAVOAdapter::install(bool& dryRun, qint64& pid)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("install"));
    if (!pr_engineMayRun())
        return 1;
    QStringList arguments;
    QString content;
    m_folder.remove(CStagingLayout::ENGINE_INPUT_FILE);
    // The installation's settings as the request's pages hold them: unread, no engine runs.
    const std::optional<RequestFacts> request =
        readRequest(m_interface)
            .visit([](const RequestFacts& facts) { return std::optional<RequestFacts>(facts); },
                   [](const RequestUnread& unread) {
                       ORVLOG(LOGTYPE_ERROR, unreadText(unread));
                       return std::optional<RequestFacts>();
                   });
    if (!request)
        return 1;
    if (dryRun) {
        content = DRY_RUN_CONTENT;
    } else {
        // Both are read, in this order, whatever the first gives: either may throw.
        const bool byPassAllowed = request->tpmBypass() || request->fromAppliance();
        if (byPassAllowed && m_interface.getKVRAdapter().tpmCheck() == OK) {
            ORVLOG(LOGTYPE_INFO, TPM_PRESENT_MESSAGE);
            pr_applyTpmRule(arguments, content);
        }
        content += INSTALLATION_HEAD + prepareInputFileContents(false);
    }
    if (!pr_writeInputFile(content))
        return 1;
    if (request->ignoreWarnings())
        arguments << ORVMAVO_IGNORE_WARN;
    arguments << ORVMAVO_OVERRIDE_DB << ORVMAVO_HIDE_CONSOLE << ORVMAVO_INPUT_FILE << pr_inputFilePath();
    return runORVMAVODetached(arguments, pid);
}

// ---- running the engine -----------------------------------------------------------------------------

RetCode CORVMAVOAdapter::runORVMAVO(QStringList& arguments, int milliseconds)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("runORVMAVO"));
    const QString program = pr_engineProgram();
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("In runORVMAVO(); programName=%1 argList=%2").arg(program, arguments.join(QLatin1Char(' '))));
    // A crashed engine has no exit code: that is a run that did not finish.
    const ChildResult run = pr_runEngine(arguments, milliseconds, CGlobal::ANSWER_OUTPUT_CAP);
    if (!run.exited()) {
        ORVLOG(LOGTYPE_ERROR, run.describe());
        return ENGINE_NOT_RUN;
    }
    ORVLOG(LOGTYPE_INFO, run.describe());
    return validateCommandResponse(run.exitCode);
}

int CORVMAVOAdapter::runORVMAVODetached(QStringList& arguments, qint64& pid)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("runORVMAVODetached"));
    arguments << ORVMAVO_BINARY_SILENT;
    const QString program = pr_engineProgram();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("In runORVMAVO(); programName=%1 argList=%2")
                             .arg(program, arguments.join(QLatin1Char(' '))));
    if (!pr_startEngine(arguments, pid))
        return 1;
    // Whoever holds this number later is the engine only when it is this very process.
    CGlobal::recordEngineProcess(pid, program);
    return 0;
}

RetCode CORVMAVOAdapter::validateCommandResponse(int exitCode)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("validateCommandResponse"));
    const EngineExit* row = engineExitOf(exitCode);
    return row ? row->result : ENGINE_NOT_RUN;
}

QString CORVMAVOAdapter::convertToKVRNodeStatus(int exitCode)
{
    ORVLOG(LOGTYPE_INFO, pr_entryLine("convertToKVRNodeStatus"));
    const EngineExit* row = engineExitOf(exitCode);
    return QString::fromLatin1(row ? row->nodeStatus : UNKNOWN_NODE_STATUS);
}

// ---- the installation details file ------------------------------------------------------------------

QString CORVMAVOAdapter::getPathToInstallDetailsXML()
{
    return QDir(getDefaultDirectoryFilePath()).absolutePath() + QLatin1Char('/') + INSTALL_DETAILS_FILE;
}

bool CORVMAVOAdapter::removeInstallDetailsXML()
{
    const bool removed = CGlobal::deleteFile(getPathToInstallDetailsXML());
    return !removed;
}
