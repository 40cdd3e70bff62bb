#ifndef ORVZELT_VERIFYCOMMANDEXECUTOR_H
#define ORVZELT_VERIFYCOMMANDEXECUTOR_H

#include <QString>

#include "commandexecutor.h"

class CStagingFolder;

// VERIFY: completes a deployment whose components needed a reboot. It compares the boot time that
// DEPLOYFINISH recorded in "LastBootUptime" with the boot time of the running system; once the
// system has booted since, the request becomes "Activated" (from each state of its gate) and the
// components' reboot-pending results successes.
//
// Gate: "RequestStatus" "Activating", "InstalledPendingReboot" or "ActivateFailed" (a reboot that
// was not handed over, done by hand since; case ignored), else (INFO) "Current deploy status is
// <status>. Verify command not allowed".
//
// execute:
//   gate refuses                                                                       GENERAL_FAILURE (1)
//   a boot identity recorded for this "LastBootUptime" (bootIdentityChanged) decides alone: the
//   same boot is no reboot, another one is; without one, by the time:
//   no reboot: the present boot time unreadable, or "LastBootUptime" a stamp no more than 5 s
//   before it, or neither a stamp nor "None" ("", "garbage"): rebootAdvice (INFO), nothing
//   written                                                                            GENERAL_FAILURE (1)
//   rebooted ("None" counts at once), writes in this order:
//     the "SystemInventory" namespace with its reboot-pending results marked activated, only
//     when one changed (markComponentsActivated); "MessageID" "Success", "RequestStatus"
//     "Activated", then "LastBootUptime" "None" in the same check and lock, only when the state is
//     written, and the appliance's mirror (CStepRun::end)
//     published: "Verification successful" (INFO)                                     Success (32)
//     else (a refused write told, see CStepRun::end)                                         the write's
// A "RequestStatus", "LastBootUptime" or "StagingDirectory" that is absent or of another type
// throws.
class CVerifyCommandExecutor : public CCommandExecutor
{
public:
    CVerifyCommandExecutor(bool silent, bool nested, CKVRInterface& interface);
    ~CVerifyCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

    // Marks the reboot-pending results of the "SystemInventory" namespace activated and stores the
    // namespace when one changed, inside the caller's `hold` (the engine adapter's rule, over the
    // checked `staging` folder). A namespace that cannot be read: `teller` prints (INFO) "Failed
    // to update activation results", ERROR log "Failed to read the System Inventory name space\n";
    // a store not written: ERROR log "Failed to update the System Inventory name space after
    // activation\n", and `teller` tells what was not written with its code. Never fails the
    // caller: the request goes on from the state it writes.
    static void markComponentsActivated(CCommandExecutor& teller, CPagesHold& hold, const CStagingFolder& staging);

    // What VERIFY says when it finds no reboot, by the request's state: "InstalledPendingReboot"
    // "Requires reboot to activate some of the components. Use -activate command to reboot"; any
    // other ("Activating", "ActivateFailed", where ACTIVATE refuses) "Requires reboot to activate
    // some of the components. Reboot the server, then run the verify command".
    static QString rebootAdvice(const QString& status);

private:
    // Whether the system has booted since the recorded boot; logs both times.
    bool rebootDetected(const QString& recorded);
    // The results marked and "Activated" written inside the decision's `hold`.
    RetCode activate(CPagesHold& hold, CStepRun& run);
};

#endif
