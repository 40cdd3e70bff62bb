#include "setters.h"

#include <QDir>
#include <QFileInfo>

#include "agentmode.h"
#include "deploystatus.h"
#include "global.h"
#include "hintent.h"
#include "logmask.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "setkeys.h"
#include "stagingfolder.h"

static const char kOrvLogSource[] = "src/setters";

namespace {

const QString STAGING_DIRECTORY_FAILED = QStringLiteral("Failed to set StagingDirectory");
const QString STAGING_DIRECTORY_INVALID = QStringLiteral(": Target directory is not a valid staging directory: ");

// A folder as compared for nesting: canonical when it exists, else clean and absolute.
QString comparableFolder(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Whether `path` is `base` or lies below it (both comparable forms).
bool isWithin(const QString& path, const QString& base)
{
    return path == base || path.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
}

SetOutcome stagingRefused(const QString& why)
{
    return SetOutcome::refused(STAGING_DIRECTORY_FAILED + why + QLatin1Char('\n'));
}

}  // namespace

bool modeChangeRegisters(const QString& current, const QString& newMode)
{
    return !isAutomaticMode(current) && isAutomaticMode(newMode);
}

bool modeChangeDeregisters(const QString& current, const QString& newMode)
{
    return !isMode(current, ORVTOOLS_MODE_ONDEMAND) && isMode(newMode, ORVTOOLS_MODE_ONDEMAND);
}

SetOutcome CSetters::setPollingInterval(int minutes, CHIntent& ns)
{
    return setRangedInteger(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, minutes, SHORTEST_POLLING_INTERVAL_MINUTES,
                            LONGEST_POLLING_INTERVAL_MINUTES, ns);
}

SetOutcome CSetters::setStageRetryCount(int count, CHIntent& ns)
{
    return setRangedInteger(SETTINGS_STAGE_RETRY_COUNT, count, FEWEST_STAGE_RETRIES, MOST_STAGE_RETRIES, ns);
}

SetOutcome CSetters::setRangedInteger(const QString& member, int value, int lowest, int highest, CHIntent& ns)
{
    if (value < lowest || value > highest)
        return SetOutcome::refused(QStringLiteral("Failed to set %1: Value given is out of range (%2-%3)\n")
                                       .arg(member)
                                       .arg(lowest)
                                       .arg(highest));
    if (!ns.amm(member, value))
        return SetOutcome::refused();  // no line for a failed store
    return SetOutcome::taken(QStringLiteral("Set %1: %2\n").arg(member).arg(value));
}

SetOutcome CSetters::setMode(QString newMode, CHIntent& ns, bool& registerService, bool& deregisterService)
{
    const QString current = m_set.requestFacts().mode;
    if (CGlobal::sameWord(newMode, current)) {
        if (!m_set.registersAgain(newMode))
            return SetOutcome::held(QStringLiteral("Mode already set to %1\n").arg(newMode), false);
        // Nothing of the page changes; the hand-over registers the service the mode needs.
        registerService = true;
        return SetOutcome::taken(
            QStringLiteral("Mode already set to %1\nService will be registered and started").arg(newMode));
    }
    if (!ns.amm(ORVTOOLS_MODE, newMode))
        return SetOutcome::refused(QStringLiteral("Failed to set Mode"));
    QString text = QStringLiteral("Set Mode: %1\n").arg(newMode);
    if (modeChangeRegisters(current, newMode)) {
        registerService = true;
        text += QStringLiteral("Service will be registered and started");
    } else if (modeChangeDeregisters(current, newMode)) {
        deregisterService = true;
        text += QStringLiteral("Service will be stopped and unregistered");
    }
    return SetOutcome::taken(text);
}

SetOutcome CSetters::applyStagingDirectory(const QString& target, CSetCommandExecutor::Run& run)
{
    // A broken member names no folder, and none holds a staged set of the agent's to move.
    const bool named = run.mended != ORVTOOLS_STAGING_DIRECTORY;
    if (named && run.agent.type(ORVTOOLS_STAGING_DIRECTORY) != CHIntent::String)
        return SetOutcome::refused();
    bool ok = false;
    const QString current = named ? run.agent.gs(ORVTOOLS_STAGING_DIRECTORY, ok) : QString();
    const bool staged = named && isDeployStatus(m_set.requestStatus(), DeployStatus::Staged);
    run.previousStagingDirectory = current;
    const SetOutcome outcome = setStagingDirectory(current, target, run.agent, run.directoryChanged, named);
    if (outcome.kind != SetOutcome::Kind::Refused && staged && target != current)
        run.stagedCopies << target;
    return outcome;
}

SetOutcome CSetters::setStagingDirectory(QString current, QString target, CHIntent& ns, bool& directoryChanged,
                                         bool ownSetToMove)
{
    // Paths compare exactly: one that differs in letter case only names another folder.
    if (target == current) {
        // The folder in place: one the agent would never stage into is named again only to be
        // told what to do about it.
        const QString advice = CStagingFolder(current).advice();
        if (!advice.isEmpty())
            return stagingRefused(QStringLiteral(": ") + advice);
        return SetOutcome::held(QStringLiteral("Set StagingDirectory: %1\n").arg(target), true);  // nothing moved
    }
    const QString state = ownSetToMove ? m_set.requestStatus() : QString();
    if (const std::optional<SetOutcome> refused = stagingTargetRefusal(current, target))
        return *refused;
    // Made when missing (its parent must exist), and checked as it is: the agent's own folder.
    CStagingFolder staging(target, CSafeFolder::MAKE_FOLDER);
    if (staging.status() == CSafeFolder::Walk::REFUSED)
        return stagingRefused(STAGING_DIRECTORY_INVALID + CStagingFolder::refusedText(staging.refusal(), false));
    if (!staging.isReady())
        return stagingRefused(QStringLiteral(": Target directory could not be created"));
    // What else the folder holds is another program's: the agent works only in a folder of its own
    // there. In "Staged" that folder is copied along, and nothing else of the current folder; the
    // one it was copied from goes once the new setting is written (removePreviousStagingDirectory).
    QString text;
    if (isDeployStatus(state, DeployStatus::Staged) && !CStagingFolder(current).refusedAdvice().isEmpty()) {
        // A folder the agent refuses is never read: its staged set stays there, and DEPLOY stages
        // the request again in the new folder, as for a set without its record.
        text += QStringLiteral("Staged components not moved from the refused folder %1: DEPLOY stages the "
                               "request again\n")
                    .arg(shownValue(current));
    } else if (isDeployStatus(state, DeployStatus::Staged)) {
        const CStagingFolder from(current);
        QString failure;
        if (!from.isReady() || !from.copyOwnInto(staging, failure)) {
            // The request stays "Staged" where it is; the cause is what to mend before SET again.
            return stagingRefused(
                QStringLiteral(": Copy operation Failed: ORV ZELT's own folder of %1 was not copied to %2: %3. Mend "
                               "that, then run SET STAGINGDIRECTORY=%2 again")
                    .arg(shownValue(current), shownValue(target), failure.isEmpty() ? from.whyNotReady() : failure));
        }
        text += QStringLiteral("Staged components moved to %1\n").arg(target);
    }
    if (!ns.amm(ORVTOOLS_STAGING_DIRECTORY, target))
        return SetOutcome::refused(text + STAGING_DIRECTORY_FAILED + QLatin1Char('\n'));
    directoryChanged = true;
    return SetOutcome::taken(text + QStringLiteral("Set StagingDirectory: %1\n").arg(target));
}

std::optional<SetOutcome> CSetters::stagingTargetRefusal(const QString& current, const QString& target)
{
    if (target.startsWith(QLatin1Char('\\')))
        return stagingRefused(QStringLiteral(": Target directory cannot be a UNC path"));
    // The folder is opened part by part as C strings: a NUL would cut the path where no check
    // looked, a line break would add lines wherever the path is written as one.
    const QString outside = pathValueFault(target);
    if (!outside.isEmpty())
        return stagingRefused(
            QStringLiteral(": Target directory %1 %2: %3")
                .arg(shownValue(target), outside, unprintablePathAdvice(target, QStringLiteral("folder"))));
    // The path checked must be the path used: the kernel would resolve a ".." through links the
    // check never saw.
    if (target.startsWith(QLatin1Char('/')) && !CStagingFolder::isCanonicalPath(target))
        return stagingRefused(QStringLiteral(": Target directory must be ") + CStagingFolder::FORM_RULE);
    // Every later use of the staging directory checks it again (CStagingFolder): a folder refused
    // here would stop every later STAGE.
    if (!CStagingFolder::isAcceptablePath(target))
        return stagingRefused(STAGING_DIRECTORY_INVALID
                              + CStagingFolder::refusedText(CStagingFolder::pathRefusal(target), true));
    // The copy of staged content and the removal of the previous folder would destroy a new
    // folder inside the current one, or the current one inside the new. A current folder that can
    // be no staging directory ("/", a system folder) is neither copied from nor removed: it does
    // not stand in the way.
    if (!current.isEmpty() && CStagingFolder::pathRefusal(current).isEmpty()) {
        const QString from = comparableFolder(current);
        const QString to = comparableFolder(target);
        if (isWithin(to, from) || isWithin(from, to))
            return stagingRefused(
                QStringLiteral(": Target directory cannot be inside the current staging directory or contain it"));
    }
    return std::nullopt;
}

void CSetters::removeStagedCopies(const CSetCommandExecutor::Run& run)
{
    for (const QString& folder : run.stagedCopies) {
        if (!CStagingFolder(folder).removeOwn())
            ORVLOG(LOGTYPE_WARN,
                   QStringLiteral("The copy of the staged set in %1 could not be removed: the next ORV ZELT "
                                  "command removes it")
                       .arg(shownValue(folder)));
    }
}

void CSetters::removePreviousStagingDirectory(const CSetCommandExecutor::Run& run)
{
    if (!run.directoryChanged || !QFileInfo::exists(run.previousStagingDirectory))
        return;
    const QString shown = shownValue(run.previousStagingDirectory);
    // A folder that can be no staging directory (a system folder, the agent's own tree) is never
    // looked into: left as it is.
    const auto leftInPlace = [&](const QString& why) {
        m_set.tell(
            QStringLiteral("Previous staging directory %1 left in place: %2, so ORV ZELT removes nothing from it")
                .arg(shown, why),
            CCommandExecutor::MSG_WARNING);
    };
    const QString refused = CStagingFolder::pathRefusal(run.previousStagingDirectory);
    if (!refused.isEmpty())
        return leftInPlace(refused);
    CStagingFolder previous(run.previousStagingDirectory);
    if (!previous.isReady())
        return leftInPlace(previous.refusal());
    // Only the agent's own folder in it goes; the folder itself and all else in it stay.
    const bool own = previous.hasOwn();
    if (!previous.removeOwn())
        m_set.tell(
            QStringLiteral("Failed to remove ORV ZELT's folder from the previous staging directory %1").arg(shown),
            CCommandExecutor::MSG_ERROR);
    else if (own)
        m_set.tell(
            QStringLiteral("Previous staging directory %1 left in place, without ORV ZELT's own folder").arg(shown),
            CCommandExecutor::MSG_INFO);
    else
        m_set.tell(QStringLiteral("Previous staging directory %1 left in place").arg(shown),
                   CCommandExecutor::MSG_INFO);
}

bool CSetters::setOptions(const QString& list, const QString& object, const QList<OptionWord>& words, CHIntent& ns)
{
    bool ok = false;
    const QSharedPointer<CHIntent> stored = ns.gh(object, ok);
    if (!stored)
        return false;
    // Changed on a copy, so a failed store leaves the working copy as it was.
    const QSharedPointer<CHIntent> options(stored->clone());
    for (const OptionWord& word : words) {
        if (!list.contains(word.word, Qt::CaseInsensitive))
            continue;
        for (const QString& member : word.members) {
            if (!options->amm(member, true))
                return false;
        }
    }
    return ns.amm(object, options);
}

SetOutcome CSetters::setInstallationOptions(QString options, CHIntent& ns)
{
    const QString state = options.isEmpty() ? QString() : m_set.requestStatus();
    if (options.isEmpty() || !setOptions(options, SETTINGS_INSTALLATION_OPTIONS, forceOptionWords(), ns))
        return SetOutcome::refused(QStringLiteral("Failed to set ForceOptions\n"));
    QString text = QStringLiteral("Set ForceOptions: %1\n").arg(options);
    if (isDeployStatus(state, DeployStatus::Staged))
        text += QStringLiteral(
            "Current deploy status is staged. For force options to take effect reissue the stage command\n");
    else if (!isDeployStatus(state, DeployStatus::Pending))
        text += QStringLiteral("Force options will take effect during next stage/deploy operation\n");
    return SetOutcome::taken(text);
}

SetOutcome CSetters::setOptionalComponents(QString components, CHIntent& ns)
{
    const QString state = components.isEmpty() ? QString() : m_set.requestStatus();
    if (components.isEmpty() || !setOptions(components, SETTINGS_OPTIONAL_COMPONENTS, optionalComponentWords(), ns))
        return SetOutcome::refused(QStringLiteral("Failed to set OptionalComponents\n"));
    QString text = QStringLiteral("Set OptionalComponents: %1\n").arg(components);
    if (isDeployStatus(state, DeployStatus::Staged))
        text += QStringLiteral(
            "Current deploy status is staged. For OptionalComponents to take effect reissue the stage command\n");
    else if (!isDeployStatus(state, DeployStatus::Pending))
        text += QStringLiteral("OptionalComponents settings will take effect during next stage/deploy operation\n");
    return SetOutcome::taken(text);
}

SetOutcome CSetters::setRebootOptions(QString action, QString message, int delay, CHIntent& ns)
{
    bool ok = false;
    const QSharedPointer<CHIntent> stored = ns.gh(SETTINGS_REBOOT_OPTIONS, ok);
    // Changed on a copy: a failed store leaves the working copy as it was.
    const QSharedPointer<CHIntent> options(stored ? stored->clone() : nullptr);
    QString lines;
    bool stores = !options.isNull();
    if (stores && !action.isEmpty()) {
        stores = options->amm(REBOOT_OPTION_ACTION, action);
        lines += QStringLiteral("Set RebootAllowed: %1\n").arg(action);
    }
    if (stores && !message.isEmpty()) {
        stores = options->amm(REBOOT_OPTION_MESSAGE, message);
        lines += QStringLiteral("Set RebootMessage: %1\n").arg(message);
    }
    if (stores && delay >= 0) {
        stores = options->amm(REBOOT_OPTION_DELAY_SECONDS, delay);
        lines += QStringLiteral("Set RebootDelay: %1\n").arg(delay);
    }
    if (!stores || !ns.amm(SETTINGS_REBOOT_OPTIONS, options))
        return SetOutcome::refused(QStringLiteral("Failed to set RebootOptions\n"));
    return SetOutcome::taken(
        lines + QStringLiteral("RebootOptions settings will take effect during the next activation operation\n"));
}

SetOutcome CSetters::setUriBaseline(QString uri, CHIntent& ns, bool& makePending)
{
    makePending = false;
    // A file's address the request holds already is a restore: no new request.
    const bool restored = m_set.m_fromImport && m_set.holdsAlready(KEY_BASELINEURI, uri);
    if (!ns.amm(SETTINGS_URI_BASELINE, uri))
        return SetOutcome::refused(QStringLiteral("Failed to set Baseline URI\n"));
    QString text = QStringLiteral("Set Baseline URI: %1\n").arg(maskAddressValue(uri));
    // A new address starts a new request, from the command line or a file alike: never a new
    // address under an old state. Only the imports that carry the request's own records (the
    // self-update's, after ISSELFUPDATE=true, and the restore of a full backup) set the state
    // through them.
    if ((m_set.m_fromImport && (m_set.m_selfUpdateRequested || restored))
        || isDeployStatus(m_set.requestStatus(), DeployStatus::Pending))
        return SetOutcome::taken(text);
    makePending = true;
    const bool cleared = ns.amm(SETTINGS_URI_BASELINE_VERSION, QString());
    ORVLOG(LOGTYPE_INFO, cleared ? QStringLiteral("Cleared Baseline version \n")
                                 : QStringLiteral("Failed to clear Baseline version \n"));
    text += QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to take effect\n");
    return cleared ? SetOutcome::taken(text) : SetOutcome::refused(text);
}

SetOutcome CSetters::setBooleanMember(const QString& member, const QString& value, CHIntent& ns)
{
    const bool on = CGlobal::sameWord(value, QStringLiteral("true"));
    const bool known = on || CGlobal::sameWord(value, QStringLiteral("false"));
    if (!known || !ns.amm(member, on))
        return SetOutcome::refused(QStringLiteral("Failed to set %1\n").arg(member));
    return SetOutcome::taken(
        QStringLiteral("Set %1: %2\n").arg(member, on ? QStringLiteral("True") : QStringLiteral("False")));
}

SetOutcome CSetters::setIgnoreWarnings(QString value, CHIntent& ns)
{
    return setBooleanMember(SETTINGS_IGNORE_WARNINGS, value, ns);
}

SetOutcome CSetters::setSaveLogs(QString value, CHIntent& ns)
{
    return setBooleanMember(SETTINGS_SAVE_LOGS, value, ns);
}

SetOutcome CSetters::setTpmByPassFlag(QString value, CHIntent& ns)
{
    return setBooleanMember(SETTINGS_TPM_BYPASS_FLAG, value, ns);
}

namespace {
SetOutcome stored(bool taken)
{
    return taken ? SetOutcome::taken(QString()) : SetOutcome::refused();
}
}  // namespace

SetOutcome CSetters::setOperationRequestor(QString value, CHIntent& ns)
{
    return stored(ns.amm(ORVTOOLS_OPERATION_REQUESTOR, value));
}

SetOutcome CSetters::setIsSelfUpdate(QString value, CHIntent& ns)
{
    const bool on = CGlobal::sameWord(value, QStringLiteral("true"));
    return stored((on || CGlobal::sameWord(value, QStringLiteral("false"))) && ns.amm(ORVTOOLS_IS_SELF_UPDATE, on));
}

SetOutcome CSetters::setORVMAVOPID(QString value, CHIntent& ns)
{
    return stored(ns.amm(ORVTOOLS_ORVMAVO_PID, value.toInt(nullptr, 10)));
}

SetOutcome CSetters::setRequestStatus(QString value, CSetCommandExecutor::Run& run)
{
    // Written apart from the namespace, by the request's one writer.
    if (!isKnownDeployStatus(value))
        return SetOutcome::refused(
            QStringLiteral("Failed to set RequestStatus: %1 names none of the request's states\n")
                .arg(shownValue(value)));
    run.importedState = value;
    return SetOutcome::taken(QString());
}

SetOutcome CSetters::setBaselineVersion(QString value, CHIntent& ns)
{
    return stored(ns.amm(SETTINGS_URI_BASELINE_VERSION, value));
}
