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
    : CCommandExecutor(silent, nested, interface), m_kvrInterface(interface)
{
}

CVerifyCommandExecutor::~CVerifyCommandExecutor() = default;

bool CVerifyCommandExecutor::isCommandAllowed()
{
    return requestStatusAllows(*this, m_kvrInterface, StateGate::Verify);
}

RetCode CVerifyCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    // An unreadable record counts as a boot long ago only when it was read: a page that cannot be
    // read proves no reboot, and "Activated" is a success VERIFY must not write on a guess.
    if (const RetCode read = m_kvrInterface.initialize(ORVTOOLS_NS); read != OK) {
        tell(QStringLiteral("Could not read \"LastBootUptime\" from the controller (code %1): no reboot is "
                            "proven and the request is left as it is. Run the command again.")
                 .arg(static_cast<int>(read)),
             MSG_ERROR);
        return read;
    }
    if (!rebootDetected()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Could not detect reboot\n"));
        RequestStateFacts request;
        if (const RetCode unread = readState(request); unread != OK)
            return unread;
        tell(rebootAdvice(request.state), MSG_INFO);
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("present boot uptime is more than last boot uptime; changing status to activated\n"));
    const RetCode result = activate();
    m_kvrInterface.setString(ORVTOOLS_NS, ORVTOOLS_LAST_BOOT_UPTIME, LAST_BOOT_UPTIME_NONE);
    return result;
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

bool CVerifyCommandExecutor::rebootDetected()
{
    const QString recorded = m_kvrInterface.getString(ORVTOOLS_NS, ORVTOOLS_LAST_BOOT_UPTIME);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("In verify; last boot uptime detected as %1\n").arg(recorded));
    QDateTime presentBoot;
    CGlobal::getLastBootTime(presentBoot);
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("In verify; present boot uptime detected as %1\n").arg(lastBootUptimeText(presentBoot)));
    // The one rule ACTIVATE and STATUS follow too, so that where one of them sends the user, the
    // other takes the request: the recorded boot identity first, else the boot times.
    return rebootedSinceInstallation(recorded);
}

RetCode CVerifyCommandExecutor::activate()
{
    const DeployStatus activated = DeployStatus::Activated;
    // The results first: a run that dies between the two leaves the request for the next VERIFY,
    // never "Activated" beside results that still wait for a reboot.
    markComponentsActivated(*this, m_kvrInterface, CStagingFolder(m_kvrInterface.stagingDirectory()));
    if (const RetCode written = endStep(Step::Verify, activated, Success, QStringLiteral("Verification successful"));
        written != OK)
        return written;
    return Success;
}

void CVerifyCommandExecutor::markComponentsActivated(CCommandExecutor& teller, CKVRInterface& interface,
                                                     const CStagingFolder& staging)
{
    const std::unique_ptr<CORVMAVOAdapter> adapter = CORVMAVOAdapter::resultsReader(staging, interface, false);
    CORVToolsSystemInventoryNS inventory;
    if (interface.getORVToolsSystemInventoryNS(inventory) != OK) {
        teller.tell(QStringLiteral("Failed to update activation results"), CCommandExecutor::MSG_INFO);
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to read the System Inventory name space\n"));
        return;
    }
    const bool changed = adapter->updateActivationResults(inventory) == OK;
    if (changed && interface.setORVToolsSystemInventoryNS(inventory) != OK)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to update the System Inventory name space after activation\n"));
}
