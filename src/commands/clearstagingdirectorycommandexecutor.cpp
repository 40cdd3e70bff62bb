#include "clearstagingdirectorycommandexecutor.h"

#include "deploygate.h"
#include "global.h"
#include "orvtoolsconstants.h"
#include "stagingfolder.h"

static const char kOrvLogSource[] = "src/clearstagingdirectorycommandexecutor";

namespace {
const QString CLEAR_FAILED_TEXT = QStringLiteral("Failed to clear staging directory");
}  // namespace

CClearStagingDirectoryCommandExecutor::CClearStagingDirectoryCommandExecutor(bool silent, bool nested,
                                                                             CKVRInterface& interface, bool internalUse)
    : CCommandExecutor(silent, nested, interface), m_settings(interface), m_internalUse(internalUse)
{
}

CClearStagingDirectoryCommandExecutor::~CClearStagingDirectoryCommandExecutor() = default;

bool CClearStagingDirectoryCommandExecutor::isCommandAllowed()
{
    return requestStatusAllows(*this, m_settings,
                               m_internalUse ? StateGate::ClearStagingForStage : StateGate::ClearStaging);
}

RetCode CClearStagingDirectoryCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return GENERAL_FAILURE;
    const QString path = m_settings.stagingDirectory();
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Clearing staging directory %1").arg(path));
    return clearStagingDirectory(path);
}

RetCode CClearStagingDirectoryCommandExecutor::clearStagingDirectory(const QString& path)
{
    // The controller names the folder: only a folder of the agent's own is ever emptied.
    const CStagingFolder staging(path);
    if (staging.status() == CStagingFolder::MISSING) {
        printUserMessage(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(path), true, true,
                         MSG_ERROR);
        return OK;
    }
    if (staging.clear() != CStagingFolder::DONE) {
        printUserMessage(CLEAR_FAILED_TEXT, true, true, MSG_ERROR);
        return GENERAL_FAILURE;
    }
    printUserMessage(QStringLiteral("Cleared Staging directory"), true, true, MSG_INFO);
    return OK;
}
