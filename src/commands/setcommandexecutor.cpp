#include "setcommandexecutor.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "agentmode.h"
#include "command.h"
#include "configfile.h"
#include "setkeys.h"
#include "setters.h"
#include "deploygate.h"
#include "deploystatus.h"
#include "global.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "deregistercommandexecutor.h"
#include "registercommandexecutor.h"
#include "setvaluerules.h"
#include "stepatwork.h"

static const char kOrvLogSource[] = "src/setcommandexecutor";

namespace {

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
    // Another member breaks the page too: the write of this one would not mend it. Told as every
    // command tells a broken page, with the SET that mends that member; nothing is written.
    if (const std::optional<PageFault> left =
            broken ? m_interface.faultBeside(broken->page, broken->fault.member) : std::nullopt) {
        RequestUnread other = *broken;
        other.fault = *left;
        tellUnread(other);
        return other.code;
    }
    if (broken)
        m_interface.takeFault(broken->page, broken->fault.member);
    const auto endTaken = [](CKVRInterface* cache) { cache->endTakenFault(); };
    std::unique_ptr<CKVRInterface, decltype(endTaken)> taken(broken ? &m_interface : nullptr, endTaken);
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
    if (run.mendingRefused) {
        // Nothing goes beside a page that still breaks its rules (without the member, an optional
        // one, the working copy would pass them: the controller's page keeps the broken value).
        CSetters::removeStagedCopies(run);
        m_refusedKeys = run.refusedKeys;
        return run.refusal;
    }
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
    // What was taken is in place and told; a key refused ends the command with its code for scripts.
    m_refusedKeys = run.refusedKeys;
    return run.refusal;
}

std::optional<RequestUnread> CSetCommandExecutor::pageItMends() const
{
    if (m_fromImport)
        return std::nullopt;
    std::optional<RequestUnread> broken;
    readRequest(m_interface).visit([](const RequestFacts&) {}, [&broken](const RequestUnread& unread) {
        if (unread.why == RequestUnread::Why::BrokenRule)
            broken = unread;
    });
    if (!broken)
        return std::nullopt;
    bool selfUpdate = false;
    for (const QSharedPointer<CHIntent>& node : m_parameterList) {
        const Record record = readRecord(node, selfUpdate);
        const SetKeyRow* row = record.settable ? setKeyRow(record.index) : nullptr;
        if (row && !row->internal && pageMemberOf(*row) == broken->fault.member)
            return broken;
    }
    return std::nullopt;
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
        CSetters::removeStagedCopies(run);
        return written;
    }
    if (!run.agentChanged)
        return OK;
    CSetters(*this).removePreviousStagingDirectory(run);
    // The staged set is moved: the folders and the claim go before the service starts, whose
    // first turn would find them at work.
    run.atWork.reset();
    run.folder.reset();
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
    CSetters setters(*this);
    const SetOutcome outcome = row->setter(setters, value, run);
    switch (outcome.kind) {
    case SetOutcome::Kind::Refused:
        tell(outcome.text.trimmed().isEmpty() ? QStringLiteral("Failed to set %1").arg(QLatin1String(row->word))
                                              : outcome.text,
             MSG_ERROR);
        refuse(run, index, outcome.code);
        return;
    case SetOutcome::Kind::Held:
        tell(outcome.text, MSG_INFO);
        if (!outcome.written)
            return;
        break;
    case SetOutcome::Kind::Taken:
        // STAGERETRYCOUNT, a request setting, is reported with the agent's.
        (row->nameSpace == &ORVTOOLS_NS || index == KEY_STAGERETRYCOUNT ? run.agentText : run.requestText) +=
            outcome.text;
        break;
    }
    (row->nameSpace == &ORVTOOLS_NS ? run.agentChanged : run.requestChanged) = true;
    run.gates << row->gate;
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
        return CSetters::setOptions(value, *row->member, force ? forceOptionWords() : optionalComponentWords(), copy)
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
    if (row && !row->internal && !run.mended.isEmpty() && pageMemberOf(*row) == run.mended)
        run.mendingRefused = true;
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
    // The setter copies the staged set and SET then removes the agent's own folder of the folder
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
                return CWriteAnswer::notWritten(NotWritten::unread(QStringLiteral("the settings of ORV ZELT"), unread));
            })
        .visit([]() { return RetCode(OK); },
               [this](const NotWritten& notWritten) {
                   return tellNotWritten(notWritten,
                                         QStringLiteral("Run SET again once the controller takes writes."),
                                         QStringLiteral("Check the request with STATUS, then run SET again."));
               });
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
