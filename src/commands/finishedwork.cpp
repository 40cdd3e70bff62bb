#include "finishedwork.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "global.h"
#include "lifecycle.h"
#include "requestidentity.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "src/finishedwork";

namespace {
const QString RECORD_NAME = QStringLiteral("finished_step.json");
// Far beyond any record (the inventory in it is no larger than a controller's answer): a file
// larger than this is not the agent's.
const qint64 RECORD_LIMIT = CGlobal::ANSWER_OUTPUT_CAP + 64 * 1024;

CSafeFolder workFolder()
{
    return CSafeFolder(CGlobal::g_engineTmpDir.absolutePath());
}

// Whether `record`, ending in `reached`, is one STAGE keeps: a state the kept staging ends in, and
// staged files exactly with "Staged" (nothing to stage, "Activated", staged none).
bool asStageKeepsIt(DeployStatus reached, const QJsonObject& record)
{
    if (!stepRow(Step::FinishedStaging).succeeds.contains(reached) || !record["selfUpdate"].isBool()
        || !record["stagedFiles"].isBool())
        return false;
    return record["stagedFiles"].toBool() == (reached == DeployStatus::Staged);
}
}  // namespace

QString CFinishedWork::path()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(RECORD_NAME);
}

bool CFinishedWork::keep(const Outcome& outcome, const DecidedRequest& madeFor)
{
    const QJsonObject request{{"state", madeFor.state},
                              {"identity", identityRecord(madeFor.identity)},
                              {"stagingDirectory", madeFor.stagingDirectory},
                              {"enginePid", madeFor.enginePid}};
    QJsonObject record{{"reached", deployStatusText(outcome.reached)},
                       {"selfUpdate", outcome.selfUpdate},
                       {"stagedFiles", outcome.stagedFiles},
                       {"request", request}};
    if (outcome.inventory)
        record.insert("inventory", QJsonDocument::fromJson(outcome.inventory->toJsonFromHIntent().toUtf8()).object());
    if (CGlobal::replaceFile(path(), QJsonDocument(record).toJson(QJsonDocument::Compact), 0600))
        return true;
    ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record %1 of the finished work cannot be written").arg(path()));
    return false;
}

std::optional<CFinishedWork::Outcome> CFinishedWork::kept()
{
    const CSafeFolder folder = workFolder();
    if (folder.kind(RECORD_NAME) == CSafeFolder::MISSING)
        return std::nullopt;
    QByteArray content;
    const QJsonObject record = folder.readFile(RECORD_NAME, content, RECORD_LIMIT)
                                   ? QJsonDocument::fromJson(content).object()
                                   : QJsonObject();
    const std::optional<DeployStatus> reached = deployStatusFromText(record["reached"].toString());
    const QJsonObject request = record["request"].toObject();
    const QSharedPointer<CHIntent> inventory =
        record.contains("inventory")
            ? CHIntent::toHIntentFromJson(QString::fromUtf8(QJsonDocument(record["inventory"].toObject()).toJson()))
            : QSharedPointer<CHIntent>();
    if (!reached || request.isEmpty() || !asStageKeepsIt(*reached, record)
        || (record.contains("inventory") && !inventory)) {
        // Not as STAGE keeps it: nothing in it is believed, and it is gone, so that the staging
        // is settled as without it (failed) and no later command trips over it.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record %1 of the finished work cannot be read: it is removed, and "
                                             "the staging is settled as without it; STATUS then says what to do")
                                  .arg(path()));
        forget();
        return std::nullopt;
    }
    Outcome outcome;
    outcome.reached = *reached;
    outcome.selfUpdate = record["selfUpdate"].toBool();
    outcome.stagedFiles = record["stagedFiles"].toBool();
    outcome.madeFor = request;
    if (inventory) {
        CORVToolsSystemInventoryNS kept;
        static_cast<CHIntent&>(kept) = *inventory;
        outcome.inventory = kept;
    }
    return outcome;
}

bool CFinishedWork::madeFor(const Outcome& outcome, const DecidedRequest& request)
{
    const QJsonObject& kept = outcome.madeFor;
    return CGlobal::sameWord(kept["state"].toString(), request.state)
           && kept["stagingDirectory"].toString() == request.stagingDirectory
           && kept["enginePid"].toInt() == request.enginePid && recordNames(kept["identity"].toObject(), request.identity);
}

void CFinishedWork::forget()
{
    if (workFolder().kind(RECORD_NAME) != CSafeFolder::MISSING && !workFolder().remove(RECORD_NAME))
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The record %1 of the finished work cannot be removed").arg(path()));
}
