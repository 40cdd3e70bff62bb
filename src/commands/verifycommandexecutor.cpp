#include "verifycommandexecutor.h"

#include "bootuptime.h"
#include "deploygate.h"
#include "global.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "orvtoolssysteminventoryns.h"
#include "stagingfolder.h"

static const char kOrvLogSource[] = "src/verifycommandexecutor";

CVerifyCommandExecutor::CVerifyCommandExecutor(bool silent, bool nested, CKVRInterface& interface)
    : CCommandExecutor(silent, nested, interface)
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

bool CVerifyCommandExecutor::isCommandAllowed()
{
    return requestStatusAllows(*this, m_interface, StateGate::Verify);
}

RetCode CVerifyCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    // The request and its boot record decided on, the results marked and "Activated" written inside
    // one hold: no wait lies between them. An unreadable record counts as a boot long ago only when
    // it was read: a page that cannot be read proves no reboot, and "Activated" is a success VERIFY
    // must not write on a guess.
    CPagesHold hold(m_interface);
    std::optional<CStepRun> run;
    if (const RetCode decided = decide(hold, Step::Verify, run); decided != OK)
        return decided;
    if (!rebootDetected(run->facts().bootRecord())) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Could not detect reboot\n"));
        tell(rebootAdvice(run->facts().state), MSG_INFO);
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("present boot uptime is more than last boot uptime; changing status to activated\n"));
    return activate(hold, *run);
}

QString CVerifyCommandExecutor::rebootAdvice(const QString& status)
{
    // ACTIVATE takes only a request that waits for its reboot; once one was ordered, or could not
    // be handed over, the server itself is to be rebooted.
    if (isDeployStatus(status, DeployStatus::InstalledPendingReboot))
        return QStringLiteral("Requires reboot to activate some of the components. Use -activate command to reboot");
    return QStringLiteral("Requires reboot to activate some of the components. Reboot the server, then run the "
                          "verify command");
}

bool CVerifyCommandExecutor::rebootDetected(const QString& recorded)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("In verify; last boot uptime detected as %1\n").arg(recorded));
    QDateTime presentBoot;
    CGlobal::getLastBootTime(presentBoot);
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("In verify; present boot uptime detected as %1\n").arg(lastBootUptimeText(presentBoot)));
    // The one rule ACTIVATE and STATUS follow too, so that where one of them sends the user, the
    // other takes the request: the recorded boot identity first, else the boot times.
    return rebootedSinceInstallation(recorded);
}

RetCode CVerifyCommandExecutor::activate(CPagesHold& hold, CStepRun& run)
{
    const DeployStatus activated = DeployStatus::Activated;
    // The results first: a run that dies between the two leaves the request for the next VERIFY,
    // never "Activated" beside results that still wait for a reboot.
    markComponentsActivated(*this, hold, CStagingFolder(run.facts().stagingDirectory));
    // The reboot's record is spent with the state it proves, in the same check and hold: a request
    // found changed keeps its record. Not written, the boot record stays: VERIFY run again takes it.
    if (const RetCode written = run.end(hold, Step::Verify, activated, Success,
                                        QStringLiteral("Verification successful"),
                                        {{{ORVTOOLS_LAST_BOOT_UPTIME, LAST_BOOT_UPTIME_NONE}}},
                                        QStringLiteral("The reboot stays recorded: run VERIFY again once the "
                                                       "controller takes writes."));
        written != OK)
        return written;
    return Success;
}

void CVerifyCommandExecutor::markComponentsActivated(CCommandExecutor& teller, CPagesHold& hold,
                                                     const CStagingFolder& staging)
{
    CKVRInterface& interface = hold.cache();
    const std::unique_ptr<CORVMAVOAdapter> adapter = CORVMAVOAdapter::resultsReader(staging, interface, false);
    CORVToolsSystemInventoryNS inventory;
    if (interface.getORVToolsSystemInventoryNS(inventory) != OK) {
        teller.tell(QStringLiteral("Failed to update activation results"), CCommandExecutor::MSG_INFO);
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to read the System Inventory name space\n"));
        return;
    }
    if (adapter->updateActivationResults(inventory) != OK)
        return;
    hold.writeInventory(inventory,
                        QStringLiteral("the activated results into \"%1\"").arg(ORVTOOLS_SYSTEM_INVENTORY_NS))
        .visit([]() {},
               [&teller](const NotWritten& notWritten) {
                   ORVLOG(LOGTYPE_ERROR,
                          QStringLiteral("Failed to update the System Inventory name space after activation\n"));
                   (void)teller.tellNotWritten(notWritten, QStringLiteral("The request goes on from its state; the "
                                                                          "components' results keep their texts "
                                                                          "before the reboot."));
               });
}
