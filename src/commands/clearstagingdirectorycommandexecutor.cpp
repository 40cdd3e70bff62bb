#include "clearstagingdirectorycommandexecutor.h"

#include "deploygate.h"
#include "global.h"
#include "orvtoolsconstants.h"
#include "stagingfolder.h"
#include "stepatwork.h"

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
    // An engine installs from the staging directory whatever the request's state says by now.
    // (Beside another process's step, which may be staging into it, the command's gate refused
    // it already, and execute holds the staging folder; STAGE asked both.)
    // Through the copy: STAGE's own still sees the request from before STAGE wrote "Staging". The
    // command's own, once it holds the folder, reads afresh: a request staged since the command
    // began keeps its staged set.
    return readRequest(m_settings, m_readFrom)
        .visit(
            [this](const RequestFacts& request) {
                m_stagingDirectory = request.stagingDirectory;
                if (m_internalUse)
                    return requestStatusAllows(*this, StateGate::ClearStagingForStage, request.state);
                return requestStatusAllows(*this, StateGate::ClearStaging, request.state)
                       && engineAllows(*this, request, QStringLiteral("Staging directory cannot be cleared"));
            },
            [this](const RequestUnread& unread) {
                tellUnread(unread);
                return false;
            });
}

RetCode CClearStagingDirectoryCommandExecutor::execute()
{
    // The gate first: a command it refuses is refused at once, never after a wait for the folder.
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    // Held to the end: no other work (a STAGE, a DEPLOY, SET's move of the staged set) is in the
    // folder or starts in it while it is emptied; no step's claim is taken, as no state says one works.
    const CStagingAtWork folder(QStringLiteral("CLEARSTAGING"), [this](const QString& text) { tell(text, MSG_INFO); });
    if (folder.refused()) {
        tell(CStagingAtWork::refusalText(folder.other(), QStringLiteral("CLEARSTAGING")), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    // Read afresh from the controller under the hold: a request staged meanwhile keeps its staged set.
    if (!m_internalUse)
        m_readFrom = RequestReadFrom::Controller;
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    // The folder the gate's look read: the setting is not read again.
    const QString path = m_stagingDirectory;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Clearing staging directory %1").arg(path));
    return clearStagingDirectory(CStagingFolder(path));
}

RetCode CClearStagingDirectoryCommandExecutor::clear(const CStagingFolder& staging)
{
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Clearing staging directory %1").arg(staging.path()));
    return clearStagingDirectory(staging);
}

RetCode CClearStagingDirectoryCommandExecutor::clearStagingDirectory(const CStagingFolder& staging)
{
    // The controller names the folder: only the agent's own folder in it is emptied (CStagingFolder).
    if (staging.status() == CSafeFolder::Walk::MISSING) {
        tell(QStringLiteral("Clear staging: Staging directory %1 does not exist").arg(staging.path()), MSG_ERROR);
        return OK;
    }
    QStringList earlier;
    const bool cleared = staging.clear(&earlier);
    if (!earlier.isEmpty())
        tell(CStagingFolder::earlierText(staging.path(), earlier), MSG_WARNING);
    if (!cleared) {
        // A refused folder is told as what it is, with what to do.
        const QString advice = staging.refusedAdvice();
        if (!advice.isEmpty())
            tell(advice, MSG_ERROR);
        tell(CLEAR_FAILED_TEXT, MSG_ERROR);
        return GENERAL_FAILURE;
    }
    tell(QStringLiteral("Cleared Staging directory"), MSG_INFO);
    return OK;
}
