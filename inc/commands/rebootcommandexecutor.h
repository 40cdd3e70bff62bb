#ifndef ORVZELT_REBOOTCOMMANDEXECUTOR_H
#define ORVZELT_REBOOTCOMMANDEXECUTOR_H

#include <QString>

#include "commandexecutor.h"

// ACTIVATE: reboots the server so that firmware installed by a deployment that ended
// "InstalledPendingReboot" takes effect. It asks the operator first (unless built without the
// prompt, or quiet), hands a delayed reboot to the system's shutdown program and then sets
// "Activating": a run that dies in between leaves "InstalledPendingReboot" with the reboot on its
// way, never "Activating" without one. VERIFY moves the request on after the reboot. DEPLOYREBOOT
// runs it too.
//
// Gate: "RequestStatus" "InstalledPendingReboot" (case ignored), else (INFO) "Current deploy
// status is <status>. Activation cannot be performed."; then, when the system has booted since
// the installation (rebootedSinceInstallation), (INFO) "Reboot detected. Use -verify command to
// move the state to activated".
//
// execute:
//   gate refuses                                                                 1
//   prompt on and not silent: "Ready to activate need to reboot the server proceed with
//   reboot?[yes/no]:" (no line end), one line of standard input; without "yes" in it (any
//   case; end of input included) "Activate aborted" (ERROR), state kept          1
//   settings reloaded (result ignored); "RebootOptions" of "Settings" read:
//     no object, or "DelaySeconds" absent or outside 60..3600 (ERROR log)  -> hand-over failure
//     "<root>/sbin/shutdown -r +<minutes rounded up> <RebootMessage>" run without a shell, the
//     message one argument ("" when absent); it did not run or exited non-zero -> hand-over failure
//   scheduled: "System is going to be rebooted in <DelaySeconds> seconds", then "Activating" (32)
//     written                                                                    32
//     not written (the reboot stays scheduled; ERROR log)     the refused write's code, never 32
//   hand-over failure: "ActivateFailed" (47) from "InstalledPendingReboot"; written: "Reboot
//   Failed" (ERROR) 47, else the write's
// A "RequestStatus" or "LastBootUptime" that is absent or of another type throws.
class CRebootCommandExecutor : public CCommandExecutor
{
public:
    CRebootCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool prompt);
    ~CRebootCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

    // The platform's delayed reboot: on Linux rebootLinuxServer. True when the shutdown program
    // ran and accepted the reboot (exit code 0).
    bool rebootServer(QString message, unsigned int seconds);
    bool rebootLinuxServer(QString message, unsigned int seconds);

    // Whole minutes for shutdown's "+m": the seconds divided by 60, rounded up.
    static unsigned int delayMinutes(unsigned int seconds);

private:
    friend class CCommandExecutorTestPeer;

    // The operator's answer: true when the line read holds "yes".
    bool confirmed();
    // Whether the system has booted since the installation that recorded `lastBootUptime`: by the
    // boot identity recorded for it when there is one (bootIdentityChanged); else, when the present
    // boot time is readable, by the time: a text that is no stamp ("None", "") or one more than 5 s
    // before the present boot time.
    bool rebootedSinceInstallation(const QString& lastBootUptime);
    // Reads the reboot options and hands the reboot over; false for a hand-over failure.
    bool scheduleReboot(unsigned int& seconds);
    RetCode failActivation();

    CKVRInterface& m_kvrInterface;   // the process's cache, the one the base holds too
    bool m_prompt;
};

#endif
