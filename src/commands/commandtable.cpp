/*
 * Holds the one table of commands that the parser, the factory and the step guards look up by
 * index. Each row gives a command's index, its command-line words, its parameter grammar and
 * option word, and whether its parameters keep their case. It also gives the preparation the
 * command needs, how it behaves while a step is at work elsewhere, and the callback that builds
 * its executor tree through the factory. Four rows also name the states under which the command
 * runs automatically. commandRow finds a row by linear search, and the last two functions derive a
 * refusal and a lock wait from a row's beside-step use.
 */
#include "commandtable.h"

#include <iterator>

#include "clearstagingdirectorycommandexecutor.h"
#include "configurecommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "global.h"
#include "helpcommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "importconfigfrombrixcommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "isselfupdatecommandexecutor.h"
#include "orvtoolsmembers.h"
#include "recovercommandexecutor.h"
#include "securityutilitylinux.h"
#include "startcommandexecutor.h"
#include "stepatwork.h"
#include "statuscommandexecutor.h"
#include "verifycommandexecutor.h"
#include "versioncommandexecutor.h"

static const char kOrvLogSource[] = "src/commandtable";

// The rows are a function-local static, initialised on the first call only, so the locals below
// feed them just that once. Each call then returns a new CommandRows built from the static array.
CommandRows commandRows()
{
    using Factory = CCommandExecutorFactory;
    using Request = CCommandExecutorFactory::TreeRequest;
    using Tree = QSharedPointer<CCommandExecutor>;
    using G = CommandGrammar;
    // A row with no automatic-mode use: no states, no mode flag and no message.
    const AutoModeUse manual{{}, nullptr, nullptr};
    const unsigned none = PREPARE_NOTHING;
    const unsigned all = PREPARE_ALL;
    // ReadsOnly, KeysDecide and LeavesIt carry OK because commandBesideStep takes a code only from
    // Refuses rows. refuses builds that use with the code to return.
    const BesideStepUse reads{BesideStep::ReadsOnly, OK};
    const BesideStepUse keys{BesideStep::KeysDecide, OK};
    const BesideStepUse leaves{BesideStep::LeavesIt, OK};
    const auto refuses = [](RetCode code) { return BesideStepUse{BesideStep::Refuses, code}; };
    // clang-format off
    static const CommandRow rows[] = {
        {CMD_HELP, {"HELP", "?"}, G::NoParameter, nullptr, false, none, reads,
         [](Factory& f, const Request& r) {
             return Tree(new CHelpCommandExecutor(r.silent, r.nested, f.m_interface)); },
         manual},
        {CMD_STATUS, {"STATUS"}, G::OptionWord, "SERVERSETTINGS", false, PREPARE_NOTICE | all | PREPARE_SETTINGS_FORM, reads,
         [](Factory& f, const Request& r) {
             // STATUS is handed the server-settings flag, which is set when any parameter is named
             // SERVERSETTINGS.
             return Tree(new CStatusCommandExecutor(r.silent, r.nested, f.m_interface, r.offline, r.serverSettings)); },
         manual},
        {CMD_STAGE, {"STAGE"}, G::OptionWord, "SIMULATE", false, all | PREPARE_STEP, refuses(COMMAND_NOT_ALLOWED),
         [](Factory& f, const Request& r) { return f.stageExecutor(r, r.offline); },
         {DeployStatus::Pending, &ORVTOOLS_MODE_AUTOSTAGE, "Performing staging\n"}},
        {CMD_DEPLOY, {"DEPLOY"}, G::OptionWord, "SIMULATE", false, all | PREPARE_STEP, refuses(COMMAND_NOT_ALLOWED),
         [](Factory& f, const Request& r) { return f.deployExecutor(r, false); },
         {DeployStatus::Pending | DeployStatus::Staged, &ORVTOOLS_MODE_AUTODEPLOY, "Performing deployment\n"}},
        // Always online, and never asking: it runs unattended.
        {CMD_DEPLOYREBOOT, {"DEPLOYREBOOT"}, G::NoParameter, nullptr, false, all | PREPARE_STEP, refuses(COMMAND_NOT_ALLOWED),
         [](Factory& f, const Request& r) { return f.deployExecutor(r, true); },
         {DeployStatus::Pending | DeployStatus::Staged | DeployStatus::InstalledPendingReboot,
          &ORVTOOLS_MODE_AUTODEPLOYREBOOT,
          "Performing deployment followed by reboot if needed\n"}},
        {CMD_SET, {"SET"}, G::SetPairs, nullptr, true, all, keys,
         [](Factory& f, const Request& r) { return Tree(f.setExecutor(r, false)); },
         manual},
        {CMD_IMPORTCONFIG, {"IMPORTCONFIG"}, G::ImportFile, nullptr, true, all, keys,
         [](Factory& f, const Request& r) {
             // Import builds a complete set chain with fromImport true, and passes on the
             // importeverything flag, found anywhere among the parameters.
             return Tree(new CImportConfigCommandExecutor(r.silent, r.nested, f.m_interface, r.parameters,
                                                          f.setExecutor(r, true), r.importEverything)); },
         manual},
        {CMD_EXPORTCONFIG, {"EXPORTCONFIG"}, G::ExportFile, nullptr, true, all, reads,
         [](Factory& f, const Request& r) {
             // Built with nesting as the caller asked, not in backup mode and not full. The
             // caller's parameters name the file.
             return Tree(new CExportConfigCommandExecutor(r.silent, r.nested, false, f.m_interface, r.parameters,
                                                          false)); },
         manual},
        {CMD_REGISTER, {"REGISTER"}, G::NoParameter, nullptr, false, none, refuses(COMMAND_NOT_ALLOWED),
         [](Factory& f, const Request& r) {
             const QSharedPointer<CORVToolsServiceManager> manager = f.serviceManager();
             // Register and the start executor it wraps share the one service manager fetched
             // above.
             return f.registerExecutor(r, manager, f.startExecutor(r, manager)); },
         manual},
        {CMD_DEREGISTER, {"DEREGISTER"}, G::NoParameter, nullptr, false, none, refuses(COMMAND_NOT_ALLOWED),
         [](Factory& f, const Request& r) {
             const QSharedPointer<CORVToolsServiceManager> manager = f.serviceManager();
             // The same sharing as for REGISTER, with stop inside, and the provider removed (true)
             // unlike the deregistration inside set.
             return f.deregisterExecutor(r, manager, f.stopExecutor(r, manager), true); },
         manual},
        {CMD_CLEARSTAGING, {"CLEARSTAGING"}, G::NoParameter, nullptr, false, all, refuses(GENERAL_FAILURE),
         [](Factory& f, const Request& r) {
             // Last argument false, unlike the clear-staging executor that stageExecutor builds
             // inside staging.
             return Tree(new CClearStagingDirectoryCommandExecutor(r.silent, r.nested, f.m_interface, false)); },
         manual},
        {CMD_ACTIVATE, {"ACTIVATE"}, G::OptionWord, "FORCE", false, all | PREPARE_STEP, refuses(GENERAL_FAILURE),
         [](Factory& f, const Request& r) { return f.activateExecutor(r, !r.force); },
         manual},
        {CMD_STOP, {"STOP"}, G::NoParameter, nullptr, false, all, refuses(COMMAND_NOT_ALLOWED),
         [](Factory& f, const Request& r) { return f.stopExecutor(r, f.serviceManager()); },
         manual},
        {CMD_START, {"START"}, G::NoParameter, nullptr, false, all, refuses(GENERAL_FAILURE),
         [](Factory& f, const Request& r) { return f.startExecutor(r, f.serviceManager()); },
         manual},
        {CMD_VERSION, {"VERSION"}, G::OptionWord, "SHORT", false, none, reads,
         [](Factory& f, const Request& r) {
             // The short form is chosen only when SHORT is the first parameter.
             return Tree(new CVersionCommandExecutor(r.silent, r.nested, f.m_interface, r.shortForm)); },
         manual},
        {CMD_DEPLOYFINISH, {"DEPLOYFINISH"}, G::NoParameter, nullptr, false, PREPARE_CONTROLLER | PREPARE_SYNC, refuses(GENERAL_FAILURE),
         [](Factory& f, const Request& r) {
             // DEPLOYFINISH always runs online, with an activation that does not prompt and no
             // reboot after.
             return f.deployFinishExecutor(r, f.activateExecutor(r, false), false, false); },
         manual},
        {CMD_VERIFY, {"VERIFY"}, G::NoParameter, nullptr, false, all | PREPARE_STEP, refuses(GENERAL_FAILURE),
         [](Factory& f, const Request& r) {
             // VERIFY's automatic use covers Activating and InstalledPendingReboot, with no mode
             // flag behind it.
             return Tree(new CVerifyCommandExecutor(r.silent, r.nested, f.m_interface)); },
         {DeployStatus::Activating | DeployStatus::InstalledPendingReboot, nullptr,
          "Performing activation verification\n"}},
        // The recovery finishes an installation in the environment it runs in: offline, DEPLOYFINISH
        // built online would refuse the request's "Offline" for ever.
        {CMD_RECOVER, {}, G::Refused, nullptr, false, all, leaves,
         [](Factory& f, const Request& r) {
             // RECOVER has no command words, so the parser's word map, filled from each row's
             // words, never leads to it. Its finish executor takes the request's offline flag
             // instead of DEPLOYFINISH's fixed online.
             return Tree(new CRecoverCommandExecutor(
                 r.silent, r.nested, f.m_interface,
                 f.deployFinishExecutor(r, f.activateExecutor(r, false), false, r.offline))); },
         manual},
        {CMD_ISSELFUPDATE, {"ISSELFUPDATE"}, G::NoParameter, nullptr, false, all, reads,
         [](Factory& f, const Request& r) {
             return Tree(new CIsSelfUpdateCommandExecutor(r.silent, r.nested, f.m_interface)); },
         manual},
        // Its BIOS and storage programs would change the devices an installing engine flashes.
        {CMD_CONFIGURE, {"CONFIGURE"}, G::Configure, nullptr, false, all | PREPARE_SETTINGS_FORM, refuses(GENERAL_FAILURE),
         [](Factory& f, const Request& r) {
             // Configure receives the raw parameters and the server-settings flag along with both
             // the interface and the adapter.
             return Tree(new CConfigureCommandExecutor(r.silent, r.nested, r.parameters, f.m_interface, f.m_adapter,
                                                       r.offline, r.serverSettings)); },
         manual},
        // Keys only add to the RPM database's trust, and rpm serialises its own writers: no step
        // at work is harmed.
        {CMD_IMPORTKEYS, {"IMPORTKEYS"}, G::ImportKeys, nullptr, true, all, leaves,
         [](Factory& f, const Request& r) {
             // Each build makes its own Linux security utility for the key import.
             return Tree(new CImportKeysCommandExecutor(r.silent, r.nested, f.m_interface,
                                                        QSharedPointer<CSecurityUtilityLinux>(new CSecurityUtilityLinux()),
                                                        r.parameters)); },
         manual},
        {CMD_IMPORTCONFIGFROMBRIX, {"IMPORTCONFIGFROMBRIX"}, G::NoParameter, nullptr, false, all, keys,
         [](Factory& f, const Request& r) {
             // The whole tree is nested, whatever the caller asked: nothing of it reaches the console.
             Request nested = r;
             // Copying the request leaves the caller's flags as they were. Only this tree and the
             // set chain built from the copy see nested true.
             nested.nested = true;
             return Tree(new CImportConfigFromBRIXCommandExecutor(nested.silent, nested.nested, f.m_adapter,
                                                                  f.m_interface, nested.parameters,
                                                                  f.setExecutor(nested, true))); },
         manual},
    };
    // clang-format on
    return {std::begin(rows), std::end(rows)};
}

// Linear search over the rows: the first row with the index is taken, and an unknown index gives
// nullptr.
const CommandRow* commandRow(int index)
{
    for (const CommandRow& row : commandRows()) {
        if (row.index == index)
            return &row;
    }
    return nullptr;
}

// Returns nothing when the command may go ahead: an unknown index, a row whose beside-step use is
// not Refuses, or no step held elsewhere. Otherwise the refusal is printed unless silent, always
// logged as an error, and the row's own code is returned.
std::optional<RetCode> commandBesideStep(int index, bool silent)
{
    const CommandRow* row = commandRow(index);
    CStepAtWork::Holder atWork;
    // The holder filled by heldElsewhere is what both refusal texts below are made from.
    if (!row || row->besideStep.beside != BesideStep::Refuses || !CStepAtWork::heldElsewhere(atWork))
        return std::nullopt;
    // START has its own text; every other refusing row is named by its first word, such as
    // CLEARSTAGING. RECOVER has no words but never gets here, because its use is LeavesIt.
    const QString text = row->index == CMD_START ? CStartCommandExecutor::besideStepText(atWork)
                                                 : CStepAtWork::besideText(atWork, QString::fromLatin1(*row->words.begin()));
    if (!silent)
        CGlobal::printOnConsole(text, true);
    ORVLOG(LOGTYPE_ERROR, text);
    return row->besideStep.refusedWith;
}

// Only read-only commands skip waiting for the writers' lock. Every other row, and an unknown
// index, waits up to the ceiling.
CWritersLock::Wait writersLockWaitOf(int index)
{
    const CommandRow* row = commandRow(index);
    return row && row->besideStep.beside == BesideStep::ReadsOnly ? CWritersLock::Wait::NotAtAll
                                                                   : CWritersLock::Wait::UpToCeiling;
}
