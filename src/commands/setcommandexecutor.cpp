#include "setcommandexecutor.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "agentmode.h"
#include "command.h"
#include "configfile.h"
#include "setkeys.h"
#include "deploygate.h"
#include "deploystatus.h"
#include "global.h"
#include "logmask.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "deregistercommandexecutor.h"
#include "registercommandexecutor.h"
#include "setvaluerules.h"
#include "stagingfolder.h"
#include "stepatwork.h"

static const char kOrvLogSource[] = "src/setcommandexecutor";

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

// Whether a change of "Mode" from `current` to `newMode` puts the service in place (REGISTER).
bool modeChangeRegisters(const QString& current, const QString& newMode)
{
    // A "Mode" that names no mode (a page mended by SET) is no automatic one.
    return !isAutomaticMode(current) && isAutomaticMode(newMode);
}

// Whether a change of "Mode" from `current` to `newMode` takes the service away (DEREGISTER).
bool modeChangeDeregisters(const QString& current, const QString& newMode)
{
    // From a "Mode" that names no mode, the service an earlier mode registered goes too.
    return !isMode(current, ORVTOOLS_MODE_ONDEMAND) && isMode(newMode, ORVTOOLS_MODE_ONDEMAND);
}

// Whether `path` is `base` or lies below it (both comparable forms).
bool isWithin(const QString& path, const QString& base)
{
    return path == base || path.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/'));
}

// The members `names` of `page` as a write sends them, by their stored type.
QList<PageMember> pageMembersOf(const CHIntent& page, const QStringList& names)
{
    QList<PageMember> members;
    for (const QString& name : names) {
        bool ok = false;
        switch (page.type(name)) {
        case CHIntent::Bool:
            members << PageMember{name, page.gb(name, ok)};
            break;
        case CHIntent::LongLong:
            members << PageMember{name, page.gi(name, ok)};
            break;
        case CHIntent::String:
            members << PageMember{name, page.gs(name, ok)};
            break;
        default:
            members << PageMember{name, QVariant(), page.gh(name, ok)};
            break;
        }
    }
    return members;
}

}  // namespace

CSetCommandExecutor::Run::Run(const RequestFacts& facts)
    : agent(facts.agentPage), agentAtStart(agent), request(facts.settingsPage), requestAtStart(request)
{
}

CSetCommandExecutor::CSetCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                                         QList<QSharedPointer<CHIntent> > params,
                                         QSharedPointer<CCommandExecutor> registerExecutor,
                                         QSharedPointer<CCommandExecutor> deregisterExecutor,
                                         QSharedPointer<CCommandExecutor> backup, QString appFilePath, bool fromImport)
    : CCommandExecutor(silent, nested, interface), m_parameterList(params), m_registerExecutor(registerExecutor),
      m_deregisterExecutor(deregisterExecutor), m_backupExportExecutor(backup), m_fromImport(fromImport)
{
    Q_UNUSED(appFilePath);
}

CSetCommandExecutor::~CSetCommandExecutor() = default;

void CSetCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent> > parameters)
{
    m_parameterList = parameters;
}

// ---- the command ----------------------------------------------------------------------------------

RetCode CSetCommandExecutor::execute()
{
    m_refusedKeys.clear();
    // A page that breaks its rules by a member this SET writes is read, for this SET alone, as the
    // controller gave it: the key is set over it as over any page, and its write mends it.
    const std::optional<RequestUnread> broken = pageItMends();
    const auto endTaken = [](CKVRInterface* cache) { cache->endTakenFault(); };
    std::unique_ptr<CKVRInterface, decltype(endTaken)> taken(nullptr, endTaken);
    if (broken) {
        m_interface.takeFault(broken->page, broken->fault.member);
        taken.reset(&m_interface);
    }
    // Every gate of SET may ask the request's state, and the working copies are the two pages as
    // read: unread, nothing is applied.
    RequestFacts request;
    if (const RetCode unread = readFacts(request); unread != OK)
        return unread;
    Run run(request);
    if (broken) {
        // Written anew, whatever type the broken member had: a setter keeps a member's type.
        run.mended = broken->fault.member;
        dropMember(broken->page == ORVTOOLS_NS ? static_cast<CHIntent&>(run.agent) : run.request, run.mended);
    }
    for (const QSharedPointer<CHIntent>& node : m_parameterList)
        applyParameter(node, run);
    if (const RetCode written = writeAndRegister(run); written != OK)
        return written;
    report(run);
    // The service stopped before the writes goes once they are told.
    if (run.deregisterService) {
        if (const RetCode removed = handOver(run); removed != OK)
            return removed;
    }
    if (m_backupExportExecutor)
        m_backupExportExecutor->execute();   // its result does not change SET's
    // What was taken is in place and reported; a key that was not ends the command with its code,
    // so that a script sees it.
    m_refusedKeys = run.refusedKeys;
    return run.refusal;
}

std::optional<RequestUnread> CSetCommandExecutor::pageItMends() const
{
    if (m_fromImport)
        return std::nullopt;
    const std::optional<RequestUnread> broken = readRequest(m_interface)
                                                    .visit([](const RequestFacts&) { return std::optional<RequestUnread>(); },
                                                           [](const RequestUnread& unread) {
                                                               return unread.why == RequestUnread::Why::BrokenRule
                                                                          ? std::optional<RequestUnread>(unread)
                                                                          : std::optional<RequestUnread>();
                                                           });
    if (!broken)
        return std::nullopt;
    bool selfUpdate = false;
    for (const QSharedPointer<CHIntent>& node : m_parameterList) {
        const Record record = readRecord(node, selfUpdate);
        const SetKeyRow* row = record.settable ? setKeyRow(record.index) : nullptr;
        // The member of its page a key's row writes, as a page's fault names it ("RebootOptions.Action").
        if (row && !row->internal
            && (row->inner ? *row->member + QLatin1Char('.') + *row->inner : *row->member) == broken->fault.member)
            return broken;
    }
    return std::nullopt;
}

QStringList CSetCommandExecutor::refusedKeys() const
{
    return m_refusedKeys;
}

RetCode CSetCommandExecutor::writeAndRegister(Run& run)
{
    if (!run.requestChanged && !run.agentChanged)
        return OK;
    RetCode written = stopBeforeTheMode(run);
    if (written == OK)
        written = writeInHold(run);
    if (written != OK) {
        // The setting still names the folder the staged set was copied from: the copies go.
        removeStagedCopies(run);
        return written;
    }
    if (!run.agentChanged)
        return OK;
    removePreviousStagingDirectory(run);
    return run.registerService ? handOver(run) : OK;
}

RetCode CSetCommandExecutor::writeInHold(Run& run)
{
    // Each page is read afresh inside one hold and only the members this SET changed are written:
    // no other agent process writes in between, and what it wrote before stays.
    CPagesHold hold(m_interface);
    if (const RetCode moved = requestMovedMeanwhile(hold, run); moved != OK)
        return moved;
    if (run.requestChanged) {
        if (const RetCode written = writeRequest(hold, run); written != OK)
            return written;
    }
    return run.agentChanged ? writeAgent(hold, run) : OK;
}

void CSetCommandExecutor::removeStagedCopies(const Run& run)
{
    for (const QString& folder : run.stagedCopies) {
        if (!CStagingFolder(folder).removeOwn())
            ORVLOG(LOGTYPE_WARN,
                   QStringLiteral("The copy of the staged set in %1 could not be removed: the next ORV ZELT "
                                  "command removes it")
                       .arg(shownValue(folder)));
    }
}

RetCode CSetCommandExecutor::requestMovedMeanwhile(CPagesHold& hold, const Run& run)
{
    // A SET that writes the request looks at it on the read its write is made from (writeRequest).
    if (run.requestChanged)
        return OK;
    return hold.readState().visit(
        [&](const RequestStateFacts& now) {
            return stepBegunSinceTheGates(run, now.state) ? COMMAND_NOT_ALLOWED : RetCode(OK);
        },
        [this](const RequestUnread& unread) {
            tellUnread(unread);
            return unread.code;
        });
}

bool CSetCommandExecutor::stepBegunSinceTheGates(const Run& run, const QString& now)
{
    bool ok = false;
    const QString gated = run.requestAtStart.gs(SETTINGS_REQUEST_STATUS, ok);
    const bool stepState =
        isDeployStatus(now, DeployStatus::Staging) || isDeployStatus(now, DeployStatus::Installing);
    if (!stepState || CGlobal::sameWord(now, gated))
        return false;
    // A key whose gate lets it through in the new state too has nothing to keep from the step.
    const bool allLetThrough = std::all_of(run.gates.begin(), run.gates.end(), [this, &now](const SetGateRow* gate) {
        return setGateStillAllows(*gate, now, m_selfUpdateRequested);
    });
    if (allLetThrough)
        return false;
    tell(QStringLiteral("The request became %1 while SET ran: nothing is written. Run SET again once the request's "
                        "state allows it (STATUS shows it).")
             .arg(shownValue(now)),
         MSG_ERROR);
    return true;
}

CSetCommandExecutor::Record CSetCommandExecutor::readRecord(const QSharedPointer<CHIntent>& node,
                                                            bool& selfUpdate) const
{
    Record record;
    record.index = node ? node->gi(PARAMETER_INDEX_TAG, record.keyed) : 0;
    if (!record.keyed)
        return record;
    bool valued = false;
    record.value = node->gs(PARAMETER_VALUE_TAG, valued);
    if (m_selfUpdateImage && record.index == KEY_ISSELFUPDATE
        && CGlobal::sameWord(record.value, QStringLiteral("true")))
        selfUpdate = true;
    record.settable = valued && !isNoBaselineRecord(record.index, record.value);
    return record;
}

void CSetCommandExecutor::applyParameter(const QSharedPointer<CHIntent>& node, Run& run)
{
    const Record record = readRecord(node, m_selfUpdateRequested);
    if (!record.settable)
        return;
    const int index = record.index;
    const QString& value = record.value;
    const SetKeyRow* row = setKeyRow(index);
    if (row && row->internal && !m_selfUpdateRequested) {
        const QString refusal = internalRecordRefusal(index, value);
        if (!refusal.isEmpty()) {
            tell(refusal, MSG_ERROR);
            refuse(run, index, COMMAND_NOT_ALLOWED);
        }
        return;
    }
    // A value the agent holds already changes nothing: no state gate has anything to keep from it,
    // so a restore or an import of the agent's own export never fails on one.
    const bool unchanged = row && !row->internal && holdsAlready(index, value);
    if (!unchanged && !isCommandAllowed(index, value)) {
        refuse(run, index, refusedWith(COMMAND_NOT_ALLOWED));
        return;
    }
    if (!isArgumentsValueValid(index, value)) {
        tell(invalidValueText(index), MSG_ERROR);
        refuse(run, index, INVALID_PARAMETER_VALUE);
        return;
    }
    if (const RetCode refused = registrationRefusal(index, value, run); refused != OK) {
        refuse(run, index, refused);
        return;
    }
    if (const RetCode held = claimForStagingDirectory(index, value, run); held != OK) {
        refuse(run, index, held);
        return;
    }
    // isCommandAllowed refuses a key without a row.
    const int agentLines = run.agentText.size();
    const int requestLines = run.requestText.size();
    const bool changed = row->setter(*this, value, run);
    (row->nameSpace == &ORVTOOLS_NS ? run.agentChanged : run.requestChanged) |= changed;
    if (changed)
        run.gates << row->gate;
    // A working copy that did not take its value failed to set it; a mode already in place
    // changes nothing and fails nothing.
    if (changed || (index == KEY_MODE && isMode(value, requestFacts().mode)))
        return;
    // Told at once, as every refusal is: the texts keep only what was taken.
    QString refusal = run.agentText.mid(agentLines) + run.requestText.mid(requestLines);
    run.agentText.truncate(agentLines);
    run.requestText.truncate(requestLines);
    if (refusal.trimmed().isEmpty())
        refusal = QStringLiteral("Failed to set %1").arg(QLatin1String(row->word));
    tell(refusal, MSG_ERROR);
    refuse(run, index, INVALID_PARAMETER_VALUE);
}

bool CSetCommandExecutor::holdsAlready(int index, const QString& value)
{
    const SetKeyRow* row = setKeyRow(index);
    if (!row)
        return false;
    // The pages as the typed read finds them: unread, nothing is held.
    const std::optional<RequestFacts> facts =
        readRequest(m_interface)
            .visit([](const RequestFacts& read) { return std::optional<RequestFacts>(read); },
                   [](const RequestUnread&) { return std::optional<RequestFacts>(); });
    if (!facts)
        return false;
    const CHIntent* stored = *row->nameSpace == ORVTOOLS_NS ? static_cast<const CHIntent*>(&facts->agentPage)
                                                           : static_cast<const CHIntent*>(&facts->settingsPage);
    bool ok = false;
    switch (index) {
    case KEY_MODE:
        return isMode(value, stored->gs(ORVTOOLS_MODE, ok));
    case KEY_BASELINEURI:
        // From the command line a baseline also starts a request, unless one is pending already.
        return stored->gs(SETTINGS_URI_BASELINE, ok) == value
               && (m_fromImport || isDeployStatus(requestStatus(), DeployStatus::Pending));
    case KEY_REQUESTSTATUS:
        // States are compared without regard to case.
        return CGlobal::sameWord(stored->gs(SETTINGS_REQUEST_STATUS, ok), value);
    case KEY_FORCE:
    case KEY_OPTIONALCOMPONENTS: {
        // The options as this value would leave them, on a copy.
        const bool force = index == KEY_FORCE;
        CHIntent copy(*stored);
        return setOptions(value, *row->member, force ? forceOptionWords() : optionalComponentWords(), copy)
               && CHIntent::sameJsonContent(copy.toJsonFromHIntent(), stored->toJsonFromHIntent());
    }
    default:
        break;
    }
    // A member of its own, or of an object (the reboot options), compared by its stored type.
    QSharedPointer<CHIntent> object;
    const CHIntent* holder = stored;
    QString member = *row->member;
    if (row->inner) {
        object = stored->gh(*row->member, ok);
        if (!object)
            return false;
        holder = object.data();
        member = *row->inner;
    }
    switch (holder->type(member)) {
    case CHIntent::Bool:
        return CGlobal::sameWord(value, holder->gb(member, ok) ? QStringLiteral("true") : QStringLiteral("false"));
    case CHIntent::LongLong: {
        bool number = false;
        const qint64 given = value.toLongLong(&number, 10);
        return number && given == holder->gi(member, ok);
    }
    case CHIntent::String:
        return holder->gs(member, ok) == value;
    default:
        return false;
    }
}

bool CSetCommandExecutor::changesNothing(const QList<QSharedPointer<CHIntent> >& records)
{
    // As execute would walk them: the internal keys count only after ISSELFUPDATE=true in the
    // self-update's own import; elsewhere only those it never changes, which must hold what the
    // agent holds.
    bool selfUpdate = m_selfUpdateRequested;
    for (const QSharedPointer<CHIntent>& node : records) {
        const Record record = readRecord(node, selfUpdate);
        if (!record.settable)
            continue;
        const SetKeyRow* row = setKeyRow(record.index);
        if (row && row->internal && !selfUpdate) {
            if (!internalRecordRefusal(record.index, record.value).isEmpty())
                return false;
            continue;
        }
        if (!holdsAlready(record.index, record.value))
            return false;
    }
    return true;
}

bool CSetCommandExecutor::isNoBaselineRecord(int index, const QString& value) const
{
    // An export made while no request had a baseline holds "None" for it: nothing to set, as for
    // an empty value.
    return m_fromImport && index == KEY_BASELINEURI && CGlobal::sameWord(value, QStringLiteral("None"));
}

QString CSetCommandExecutor::internalRecordRefusal(int index, const QString& value)
{
    // What each record the agent keeps to itself would change, and where it is stored.
    QString what;
    QString stored;
    switch (index) {
    case KEY_REQUESTSTATUS:
        what = QStringLiteral("the request's state");
        stored = requestStatus();
        break;
    case KEY_ORVMAVOPID:
        what = QStringLiteral("the process id of the installation's engine");
        stored = QString::number(requestFacts().enginePid);
        break;
    case KEY_ISSELFUPDATE:
        what = QStringLiteral("whether the agent updates itself");
        stored = requestFacts().selfUpdate ? QStringLiteral("true") : QStringLiteral("false");
        break;
    default:
        // The requestor and the baseline's version: a self-update's bookkeeping, passed over.
        return QString();
    }
    if (holdsAlready(index, value))
        return QString();
    const QString key = QString::fromLatin1(setKeyRow(index)->word);
    return QStringLiteral("Failed to set %1: a configuration file never changes %2; it stays \"%3\" (the file holds "
                          "\"%4\"). Leave %1 out of the file: it is one of a self-update's own records.")
        .arg(key, what, shownValue(stored), shownValue(value));
}

void CSetCommandExecutor::refuse(Run& run, int index, RetCode code)
{
    if (run.refusal == OK)
        run.refusal = code;
    const SetKeyRow* row = setKeyRow(index);
    run.refusedKeys << (row ? QString::fromLatin1(row->word) : QString::number(index));
}

QString CSetCommandExecutor::invalidValueText(int index)
{
    if (index == KEY_REBOOTMESSAGE)
        return QStringLiteral("Failed to set RebootMessage: a configuration file cannot hold a message that begins "
                              "with \"#\" or \"//\" or reads \"[<...>]\", so no export or settings backup would give "
                              "it back. Word the message another way.");
    return QStringLiteral("Argument value provided is invalid %1").arg(index);
}

RetCode CSetCommandExecutor::registrationRefusal(int index, const QString& mode, const Run& run)
{
    if (index == KEY_MODE && modeChangeDeregisters(requestFacts().mode, mode))
        return deregistrationRefusal(mode);
    if (index != KEY_MODE || !(modeChangeRegisters(requestFacts().mode, mode) || registersAgain(mode)))
        return OK;
    const QSharedPointer<CRegisterCommandExecutor> registration =
        m_registerExecutor.dynamicCast<CRegisterCommandExecutor>();
    if (!registration)
        return OK;  // a stand-in: nothing to ask
    // The folder the service will stage into, as this SET has set it so far.
    bool ok = false;
    const RetCode refused = registration->refusal(run.agent.gs(ORVTOOLS_STAGING_DIRECTORY, ok));
    if (refused != OK)
        tell(QStringLiteral("Failed to set Mode: the service it needs cannot be registered; Mode stays %1.")
                 .arg(requestFacts().mode),
             MSG_ERROR);
    return refused;
}

bool CSetCommandExecutor::registersAgain(const QString& mode)
{
    // An import of the mode held (a restore) gives back what was exported and changes nothing.
    if (m_fromImport || !isMode(mode, requestFacts().mode) || !isAutomaticMode(mode))
        return false;
    const QSharedPointer<CRegisterCommandExecutor> registration =
        m_registerExecutor.dynamicCast<CRegisterCommandExecutor>();
    return registration && !registration->serviceRunning();
}

RetCode CSetCommandExecutor::deregistrationRefusal(const QString& mode)
{
    const QSharedPointer<CDeregisterCommandExecutor> deregistration =
        m_deregisterExecutor.dynamicCast<CDeregisterCommandExecutor>();
    if (!deregistration)
        return OK;  // a stand-in: nothing to ask
    // Its advice names this SET, never DEREGISTER, which would remove the provider and the pages.
    const RetCode refused = deregistration->refusal(QStringLiteral("SET MODE=%1").arg(shownValue(mode)));
    if (refused != OK)
        tell(QStringLiteral("Failed to set Mode: the service cannot be stopped and unregistered now; Mode stays %1.")
                 .arg(requestFacts().mode),
             MSG_ERROR);
    return refused;
}

RetCode CSetCommandExecutor::stopBeforeTheMode(const Run& run)
{
    const QSharedPointer<CDeregisterCommandExecutor> deregistration =
        m_deregisterExecutor.dynamicCast<CDeregisterCommandExecutor>();
    if (!run.deregisterService || !deregistration)
        return OK;  // a stand-in: the hand-over runs it whole
    // An on-demand "Mode" beside a service that still runs would leave it registered, and SET of the
    // same mode again would change nothing: the mode is written only once the service has ended.
    bool ok = false;
    const RetCode stopped =
        deregistration->stopForRemoval(QStringLiteral("SET MODE=%1").arg(shownValue(run.agent.gs(ORVTOOLS_MODE, ok))));
    // A mended "Mode" names no mode to stay.
    if (stopped != OK)
        tell(QStringLiteral("Failed to set Mode: the service did not stop, so nothing of this SET is written")
                 + (run.mended == ORVTOOLS_MODE ? QStringLiteral(".")
                                                : QStringLiteral("; Mode stays %1.").arg(requestFacts().mode)),
             MSG_ERROR);
    return stopped;
}

RetCode CSetCommandExecutor::claimForStagingDirectory(int index, const QString& value, Run& run)
{
    bool ok = false;
    if (index != KEY_STAGINGDIRECTORY || run.atWork || value == run.agent.gs(ORVTOOLS_STAGING_DIRECTORY, ok))
        return OK;
    // The setter copies the staged set and SET's end removes the agent's own folder of the folder
    // left: no step may work in either meanwhile, nor have begun since the gate read the request.
    run.folder.emplace(QStringLiteral("SET STAGINGDIRECTORY"), [this](const QString& text) { tell(text, MSG_INFO); });
    if (run.folder->refused()) {
        tell(CStagingAtWork::refusalText(run.folder->other(), QStringLiteral("SET STAGINGDIRECTORY")), MSG_ERROR);
        run.folder.reset();
        return COMMAND_NOT_ALLOWED;
    }
    run.atWork.emplace(StagingWork::MoveOfStagedSet);
    if (run.atWork->refused()) {
        tell(CStepAtWork::besideText(run.atWork->other(), QStringLiteral("SET")), MSG_ERROR);
        run.atWork.reset();
        run.folder.reset();
        return COMMAND_NOT_ALLOWED;
    }
    RequestStateFacts now;
    if (const RetCode unread = readState(now, RequestReadFrom::Controller); unread != OK)
        return unread;
    return isCommandAllowed(index, value) ? OK : refusedWith(COMMAND_NOT_ALLOWED);
}

bool CSetCommandExecutor::applyStagingDirectory(const QString& target, Run& run)
{
    // The current folder is the working copy's: an earlier parameter may have changed it. A broken
    // member names no folder, and none holds a staged set of the agent's to move.
    const bool named = run.mended != ORVTOOLS_STAGING_DIRECTORY;
    if (named && run.agent.type(ORVTOOLS_STAGING_DIRECTORY) != CHIntent::String)
        return false;
    bool ok = false;
    const QString current = named ? run.agent.gs(ORVTOOLS_STAGING_DIRECTORY, ok) : QString();
    const bool staged = named && isDeployStatus(requestStatus(), DeployStatus::Staged);
    run.previousStagingDirectory = current;
    if (!setStagingDirectory(current, target, run.agent, run.agentText, run.directoryChanged, named))
        return false;
    if (staged && target != current)
        run.stagedCopies << target;
    return true;
}

RetCode CSetCommandExecutor::writeRequest(CPagesHold& hold, Run& run)
{
    // The state this SET gives the request, if any: a new request, or an import's record.
    const std::optional<Step> stateWriter = run.makePending               ? std::optional<Step>(Step::NewRequest)
                                            : run.importedState.isEmpty() ? std::nullopt
                                                                          : std::optional<Step>(Step::ImportedState);
    const QString state = run.makePending ? deployStatusText(DeployStatus::Pending) : run.importedState;
    // A new baseline that writes no state (the command line's while the request is pending) still
    // belongs only to a request that takes one; the self-update's own records bring theirs.
    bool ok = false;
    const bool newBaseline =
        !stateWriter && !m_selfUpdateRequested
        && run.request.gs(SETTINGS_URI_BASELINE, ok) != run.requestAtStart.gs(SETTINGS_URI_BASELINE, ok);
    // Another process may have written the request since the working copy was taken (the
    // appliance's take-over its state, STAGE its version): the hold's fresh copy keeps what this SET
    // did not change. A new state or baseline goes only to the request it was meant for, as that
    // read finds it: else nothing of the request is written, so that no new baseline lands under
    // another request.
    std::optional<RequestFacts> fresh;
    if (const RetCode unread = hold.readRequest().visit(
            [&fresh](const RequestFacts& facts) {
                fresh = facts;
                return RetCode(OK);
            },
            [this](const RequestUnread& failed) {
                tellUnread(failed);
                return failed.code;
            });
        unread != OK)
        return unread;
    if (!stateWriter && !newBaseline && stepBegunSinceTheGates(run, fresh->state))
        return COMMAND_NOT_ALLOWED;
    CORVToolsSettingsNS changed = fresh->settingsPage;
    CHIntent::putChangedMembers(run.requestAtStart, run.request, changed);
    const QStringList names = CHIntent::changedMembers(run.requestAtStart, run.request);
    const QString what = newBaseline ? QStringLiteral("the new baseline") : QStringLiteral("the request's settings");
    RequestStateAnswer written{CWriteAnswer::written()};
    if (stateWriter || newBaseline) {
        // The state and the members that belong to it ("UriBaseline", "UriBaselineVersion") in
        // one patch through the request's one writer: a refused or killed write leaves neither.
        // A new baseline is a new request, "Pending" whatever the request became meanwhile.
        const RequestStateWrite write{stateWriter ? *stateWriter : Step::NewRequest,
                                      stateWriter ? state : deployStatusText(DeployStatus::Pending),
                                      QString(),
                                      false,
                                      pageMembersOf(changed, names)};
        written = writeRequestState(hold, write);
    } else {
        written.state = hold.writePage(changed, names, what);
    }
    return written.state.visit(
        [this, &stateWriter, &written]() {
            if (stateWriter == Step::NewRequest)
                ORVLOG(LOGTYPE_INFO, QStringLiteral("Install state set to pending"));
            return written.resets.visit(
                []() { return RetCode(OK); },
                [this](const NotWritten& notWritten) { return tellNotWritten(notWritten, resetsWayOut()); });
        },
        [&](const NotWritten& notWritten) {
            NotWritten told = notWritten;
            if (newBaseline)
                told.what = what;
            return tellNotWritten(told,
                                  QStringLiteral("Nothing of this SET is written; run it again once the controller "
                                                 "takes writes."),
                                  QStringLiteral("Nothing of this SET is written; check the request with STATUS, then "
                                                 "run SET again if it still holds."));
        });
}

RetCode CSetCommandExecutor::writeAgent(CPagesHold& hold, Run& run)
{
    // As for the request: DEPLOY, DEPLOYFINISH and the service write this namespace too.
    return hold.readRequest()
        .visit(
            [&](const RequestFacts& fresh) {
                CORVToolsNS changed = fresh.agentPage;
                CHIntent::putChangedMembers(run.agentAtStart, run.agent, changed);
                return hold.writePage(changed, CHIntent::changedMembers(run.agentAtStart, run.agent),
                                      QStringLiteral("the settings of ORV ZELT"));
            },
            [](const RequestUnread& unread) {
                return CWriteAnswer::notWritten({NotWritten::Kind::Unread, unread.code,
                                                 QStringLiteral("the settings of ORV ZELT"), {}, unread, {}, {}});
            })
        .visit([]() { return RetCode(OK); },
               [this](const NotWritten& notWritten) {
                   return tellNotWritten(notWritten,
                                         QStringLiteral("Run SET again once the controller takes writes."),
                                         QStringLiteral("Check the request with STATUS, then run SET again."));
               });
}

void CSetCommandExecutor::removePreviousStagingDirectory(const Run& run)
{
    if (!run.directoryChanged || !QFileInfo::exists(run.previousStagingDirectory))
        return;
    const QString shown = shownValue(run.previousStagingDirectory);
    // A folder that can be no staging directory (a system folder, the agent's own tree) is never
    // looked into: left as it is.
    const auto leftInPlace = [&](const QString& why) {
        tell(QStringLiteral("Previous staging directory %1 left in place: %2, so ORV ZELT removes nothing from it")
                 .arg(shown, why),
             MSG_WARNING);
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
        tell(QStringLiteral("Failed to remove ORV ZELT's folder from the previous staging directory %1").arg(shown),
             MSG_ERROR);
    else if (own)
        tell(QStringLiteral("Previous staging directory %1 left in place, without ORV ZELT's own folder").arg(shown),
             MSG_INFO);
    else
        tell(QStringLiteral("Previous staging directory %1 left in place").arg(shown), MSG_INFO);
}

RetCode CSetCommandExecutor::handOver(const Run& run)
{
    if (!run.registerService && !run.deregisterService)
        return OK;
    const QSharedPointer<CCommandExecutor> service = run.registerService ? m_registerExecutor : m_deregisterExecutor;
    if (!service) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("No service executor to follow the mode change"));
        return GENERAL_FAILURE;
    }
    // Stopped before the write (stopBeforeTheMode).
    if (const QSharedPointer<CDeregisterCommandExecutor> deregistration =
            service.dynamicCast<CDeregisterCommandExecutor>())
        return deregistration->removeStoppedService();
    return service->execute();
}

void CSetCommandExecutor::report(const Run& run)
{
    if (!run.requestText.isEmpty())
        printUserMessage(run.requestText, false, true, MSG_INFO);
    if (!run.agentText.isEmpty()) {
        if (run.modeGiven) {
            // A mode change is shown and goes to the controller's health log, also from the
            // service's quiet runs.
            CGlobal::printOnConsole(run.agentText, true);
            ORVLOG_AUDIT(LOGTYPE_INFO, run.agentText, m_silent ? CLogger::AUDIT_SERVICE : CLogger::AUDIT_ONDEMAND);
        } else {
            printUserMessage(run.agentText, false, true, MSG_INFO);
        }
    }
}

// ---- gates ----------------------------------------------------------------------------------------

namespace {
[[noreturn]] void throwUnread(const RequestUnread& unread)
{
    throw std::runtime_error(unreadText(unread).toStdString());
}
}  // namespace

QString CSetCommandExecutor::requestStatus()
{
    return readRequestState(m_interface)
        .visit([](const RequestStateFacts& request) { return request.state; },
               [](const RequestUnread& unread) -> QString { throwUnread(unread); });
}

RequestFacts CSetCommandExecutor::requestFacts()
{
    return readRequest(m_interface)
        .visit([](const RequestFacts& request) { return request; },
               [](const RequestUnread& unread) -> RequestFacts { throwUnread(unread); });
}

bool CSetCommandExecutor::isCommandAllowed(int index, QString value)
{
    const SetKeyRow* row = setKeyRow(index);
    return row && setGateAllows(*this, m_interface, *row->gate, value, m_selfUpdateRequested);
}

bool CSetCommandExecutor::isArgumentsValueValid(int index, QString value)
{
    // "None" passes the command line and the imports, but names no image to fetch.
    if (index == KEY_BASELINEURI)
        return !CGlobal::sameWord(value, QStringLiteral("None")) && baselineUriRule(value);
    // A message that the configuration files cannot carry would be lost by the next export and
    // import, or restore of a backup.
    if (index == KEY_REBOOTMESSAGE)
        return value.isEmpty() || CConfigFile::carriesValue(value);
    return true;
}

bool CSetCommandExecutor::isModeChangeAllowed(QString newMode)
{
    return modeChangeAllows(*this, m_interface, newMode);
}

// ---- setters --------------------------------------------------------------------------------------

bool CSetCommandExecutor::setPollingInterval(int minutes, CHIntent& ns, QString& text)
{
    return setRangedInteger(ORVTOOLS_POLLING_INTERVAL_IN_MINUTES, minutes, SHORTEST_POLLING_INTERVAL_MINUTES,
                            LONGEST_POLLING_INTERVAL_MINUTES, ns, text);
}

bool CSetCommandExecutor::setStageRetryCount(int count, CHIntent& ns, QString& text)
{
    return setRangedInteger(SETTINGS_STAGE_RETRY_COUNT, count, FEWEST_STAGE_RETRIES, MOST_STAGE_RETRIES, ns, text);
}

bool CSetCommandExecutor::setRangedInteger(const QString& member, int value, int lowest, int highest, CHIntent& ns,
                                           QString& text)
{
    if (value < lowest || value > highest) {
        text += QStringLiteral("Failed to set %1: Value given is out of range (%2-%3)\n").arg(member).arg(lowest).arg(highest);
        return false;
    }
    if (!ns.amm(member, value))
        return false;   // no line for a failed store
    text += QStringLiteral("Set %1: %2\n").arg(member).arg(value);
    return true;
}

bool CSetCommandExecutor::setMode(QString newMode, CHIntent& ns, QString& text, bool& registerService,
                                  bool& deregisterService)
{
    const QString current = requestFacts().mode;
    if (CGlobal::sameWord(newMode, current)) {
        if (!registersAgain(newMode)) {
            tell(QStringLiteral("Mode already set to %1\n").arg(newMode), MSG_INFO);
            return false;
        }
        // Nothing of the page changes; the hand-over registers the service the mode needs.
        registerService = true;
        text += QStringLiteral("Mode already set to %1\nService will be registered and started").arg(newMode);
        return true;
    }
    // The three closing lines end without a line break: a line of the next parameter follows on.
    if (!ns.amm(ORVTOOLS_MODE, newMode)) {
        text += QStringLiteral("Failed to set Mode");
        return false;
    }
    text += QStringLiteral("Set Mode: %1\n").arg(newMode);
    if (modeChangeRegisters(current, newMode)) {
        registerService = true;
        text += QStringLiteral("Service will be registered and started");
    } else if (modeChangeDeregisters(current, newMode)) {
        deregisterService = true;
        text += QStringLiteral("Service will be stopped and unregistered");
    }
    return true;
}

bool CSetCommandExecutor::setStagingDirectory(QString current, QString target, CHIntent& ns, QString& text,
                                              bool& directoryChanged, bool ownSetToMove)
{
    // Paths compare exactly: one that differs in letter case only names another folder.
    if (target == current) {
        // The folder in place: one the agent would never stage into is named again only to be
        // told what to do about it.
        const QString advice = CStagingFolder(current).advice();
        if (!advice.isEmpty()) {
            text += STAGING_DIRECTORY_FAILED + QStringLiteral(": ") + advice + QLatin1Char('\n');
            return false;
        }
        tell(QStringLiteral("Set StagingDirectory: %1\n").arg(target), MSG_INFO);
        return true;   // written again, nothing moved or removed
    }
    const QString state = ownSetToMove ? requestStatus() : QString();
    if (!isStagingTargetAcceptable(current, target, text))
        return false;
    // Made when missing (its parent must exist), and checked as it is: the agent's own folder.
    CStagingFolder staging(target, CSafeFolder::MAKE_FOLDER);
    if (staging.status() == CSafeFolder::Walk::REFUSED) {
        text += STAGING_DIRECTORY_FAILED + STAGING_DIRECTORY_INVALID
                + CStagingFolder::refusedText(staging.refusal(), false) + QLatin1Char('\n');
        return false;
    }
    if (!staging.isReady()) {
        text += STAGING_DIRECTORY_FAILED + QStringLiteral(": Target directory could not be created\n");
        return false;
    }
    // What else the folder holds is another program's: the agent works only in a folder of its own
    // there. In "Staged" that folder is copied along, and nothing else of the current folder; the
    // one it was copied from goes once the new setting is written (removePreviousStagingDirectory).
    if (isDeployStatus(state, DeployStatus::Staged)) {
        const CStagingFolder from(current);
        QString failure;
        if (!from.isReady() || !from.copyOwnInto(staging, failure)) {
            // The request stays "Staged" where it is; the cause is what to mend before SET again.
            text +=
                STAGING_DIRECTORY_FAILED
                + QStringLiteral(": Copy operation Failed: ORV ZELT's own folder of %1 was not copied to %2: "
                                 "%3. Mend that, then run SET STAGINGDIRECTORY=%2 again\n")
                      .arg(shownValue(current), shownValue(target), failure.isEmpty() ? from.whyNotReady() : failure);
            return false;
        }
        text += QStringLiteral("Staged components moved to %1\n").arg(target);
    }
    if (!ns.amm(ORVTOOLS_STAGING_DIRECTORY, target)) {
        text += STAGING_DIRECTORY_FAILED + QLatin1Char('\n');
        return false;
    }
    text += QStringLiteral("Set StagingDirectory: %1\n").arg(target);
    directoryChanged = true;
    return true;
}

bool CSetCommandExecutor::isStagingTargetAcceptable(const QString& current, const QString& target, QString& text)
{
    if (target.startsWith(QLatin1Char('\\'))) {
        text += STAGING_DIRECTORY_FAILED + QStringLiteral(": Target directory cannot be a UNC path\n");
        return false;
    }
    // The folder is opened part by part as C strings: a NUL would cut the path where no check
    // looked, a line break would add lines wherever the path is written as one.
    const QString outside = pathValueFault(target);
    if (!outside.isEmpty()) {
        text += STAGING_DIRECTORY_FAILED
                + QStringLiteral(": Target directory %1 %2: %3\n")
                      .arg(shownValue(target), outside, unprintablePathAdvice(target, QStringLiteral("folder")));
        return false;
    }
    // The path checked must be the path used: the kernel would resolve a ".." through links the
    // check never saw.
    if (target.startsWith(QLatin1Char('/')) && !CStagingFolder::isCanonicalPath(target)) {
        text += STAGING_DIRECTORY_FAILED + QStringLiteral(": Target directory must be ") + CStagingFolder::FORM_RULE
                + QLatin1Char('\n');
        return false;
    }
    // Every later use of the staging directory checks it again (CStagingFolder): a folder refused
    // here would stop every later STAGE.
    if (!CStagingFolder::isAcceptablePath(target)) {
        text += STAGING_DIRECTORY_FAILED + STAGING_DIRECTORY_INVALID
                + CStagingFolder::refusedText(CStagingFolder::pathRefusal(target), true) + QLatin1Char('\n');
        return false;
    }
    // The copy of staged content and the removal of the previous folder would destroy a new
    // folder inside the current one, or the current one inside the new. A current folder that can
    // be no staging directory ("/", a system folder) is neither copied from nor removed: it does
    // not stand in the way.
    if (!current.isEmpty() && CStagingFolder::pathRefusal(current).isEmpty()) {
        const QString from = comparableFolder(current);
        const QString to = comparableFolder(target);
        if (isWithin(to, from) || isWithin(from, to)) {
            text += STAGING_DIRECTORY_FAILED +
                    QStringLiteral(": Target directory cannot be inside the current staging directory or contain it\n");
            return false;
        }
    }
    return true;
}

bool CSetCommandExecutor::setOptions(const QString& list, const QString& object, const QList<OptionWord>& words,
                                     CHIntent& ns)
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

bool CSetCommandExecutor::setInstallationOptions(QString options, CHIntent& ns, QString& text)
{
    const QString state = options.isEmpty() ? QString() : requestStatus();
    if (options.isEmpty() || !setOptions(options, SETTINGS_INSTALLATION_OPTIONS, forceOptionWords(), ns)) {
        text += QStringLiteral("Failed to set ForceOptions\n");
        return false;
    }
    text += QStringLiteral("Set ForceOptions: %1\n").arg(options);
    if (isDeployStatus(state, DeployStatus::Staged))
        text += QStringLiteral("Current deploy status is staged. For force options to take effect reissue the stage command\n");
    else if (!isDeployStatus(state, DeployStatus::Pending))
        text += QStringLiteral("Force options will take effect during next stage/deploy operation\n");
    return true;
}

bool CSetCommandExecutor::setOptionalComponents(QString components, CHIntent& ns, QString& text)
{
    const QString state = components.isEmpty() ? QString() : requestStatus();
    if (components.isEmpty() || !setOptions(components, SETTINGS_OPTIONAL_COMPONENTS, optionalComponentWords(), ns)) {
        text += QStringLiteral("Failed to set OptionalComponents\n");
        return false;
    }
    text += QStringLiteral("Set OptionalComponents: %1\n").arg(components);
    if (isDeployStatus(state, DeployStatus::Staged))
        text += QStringLiteral("Current deploy status is staged. For OptionalComponents to take effect reissue the stage command\n");
    else if (!isDeployStatus(state, DeployStatus::Pending))
        text += QStringLiteral("OptionalComponents settings will take effect during next stage/deploy operation\n");
    return true;
}

bool CSetCommandExecutor::setRebootOptions(QString action, QString message, int delay, CHIntent& ns, QString& text)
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
    stores = stores && ns.amm(SETTINGS_REBOOT_OPTIONS, options);
    if (stores)
        lines += QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
    else
        lines = QStringLiteral("Failed to set RebootOptions\n");
    text += lines;
    return stores;
}

bool CSetCommandExecutor::setUriBaseline(QString uri, CHIntent& ns, QString& text, bool& makePending)
{
    makePending = false;
    // A file's address the request holds already is a restore: no new request.
    const bool restored = m_fromImport && holdsAlready(KEY_BASELINEURI, uri);
    if (!ns.amm(SETTINGS_URI_BASELINE, uri)) {
        text += QStringLiteral("Failed to set Baseline URI\n");
        return false;
    }
    text += QStringLiteral("Set Baseline URI: %1\n").arg(maskAddressValue(uri));
    // A new address starts a new request, from the command line or a file alike: never a new
    // address under an old state. Only the imports that carry the request's own records (the
    // self-update's, after ISSELFUPDATE=true, and the restore of a full backup) set the state
    // through them.
    if ((m_fromImport && (m_selfUpdateRequested || restored)) || isDeployStatus(requestStatus(), DeployStatus::Pending))
        return true;
    makePending = true;
    const bool cleared = ns.amm(SETTINGS_URI_BASELINE_VERSION, QString());
    ORVLOG(LOGTYPE_INFO, cleared ? QStringLiteral("Cleared Baseline version \n") : QStringLiteral("Failed to clear Baseline version \n"));
    text += QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to take effect\n");
    return cleared;
}

bool CSetCommandExecutor::setBooleanMember(const QString& member, const QString& value, CHIntent& ns, QString& text)
{
    const bool on = CGlobal::sameWord(value, QStringLiteral("true"));
    const bool known = on || CGlobal::sameWord(value, QStringLiteral("false"));
    if (!known || !ns.amm(member, on)) {
        text += QStringLiteral("Failed to set %1\n").arg(member);
        return false;
    }
    text += QStringLiteral("Set %1: %2\n").arg(member, on ? QStringLiteral("True") : QStringLiteral("False"));
    return true;
}

bool CSetCommandExecutor::setIgnoreWarnings(QString value, CHIntent& ns, QString& text)
{
    return setBooleanMember(SETTINGS_IGNORE_WARNINGS, value, ns, text);
}

bool CSetCommandExecutor::setSaveLogs(QString value, CHIntent& ns, QString& text)
{
    return setBooleanMember(SETTINGS_SAVE_LOGS, value, ns, text);
}

bool CSetCommandExecutor::setTpmByPassFlag(QString value, CHIntent& ns, QString& text)
{
    return setBooleanMember(SETTINGS_TPM_BYPASS_FLAG, value, ns, text);
}

// The internal setters: no text; the namespace's validity rules judge the values at the write.

bool CSetCommandExecutor::setOperationRequestor(QString value, CHIntent& ns)
{
    return ns.amm(ORVTOOLS_OPERATION_REQUESTOR, value);
}

bool CSetCommandExecutor::setIsSelfUpdate(QString value, CHIntent& ns)
{
    if (CGlobal::sameWord(value, QStringLiteral("true")))
        return ns.amm(ORVTOOLS_IS_SELF_UPDATE, true);
    if (CGlobal::sameWord(value, QStringLiteral("false")))
        return ns.amm(ORVTOOLS_IS_SELF_UPDATE, false);
    return false;
}

bool CSetCommandExecutor::setORVMAVOPID(QString value, CHIntent& ns)
{
    return ns.amm(ORVTOOLS_ORVMAVO_PID, value.toInt(nullptr, 10));
}

bool CSetCommandExecutor::setRequestStatus(QString value, Run& run)
{
    // Written apart from the namespace, by the request's one writer (writeRequest).
    if (!isKnownDeployStatus(value)) {
        run.requestText += QStringLiteral("Failed to set RequestStatus: %1 names none of the request's states\n")
                               .arg(shownValue(value));
        return false;
    }
    run.importedState = value;
    return true;
}

bool CSetCommandExecutor::setBaselineVersion(QString value, CHIntent& ns)
{
    return ns.amm(SETTINGS_URI_BASELINE_VERSION, value);
}
