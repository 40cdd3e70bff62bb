#ifndef ORVZELT_REBOOTCOMMANDEXECUTOR_H
#define ORVZELT_REBOOTCOMMANDEXECUTOR_H

#include <QString>

#include "commandexecutor.h"

// ACTIVATE: reboots the server so that firmware installed by a deployment that ended
// "InstalledPendingReboot" takes effect. It asks the operator first (unless built without the
// prompt, or quiet), makes every check that can refuse, hands a delayed reboot to the system's
// shutdown program and then sets "Activating": a run that dies in between leaves
// "InstalledPendingReboot" with the reboot on its way (VERIFY settles it after the reboot), never
// "Activating" without one; a request is never "ActivateFailed" while a reboot it asked for is
// pending. VERIFY moves the request on after the reboot. DEPLOYREBOOT runs it too.
//
// The question may wait any time, and meanwhile another command or the appliance may start a new
// request. So right before the hand-over, on a fresh read, the request must still be the one asked
// about: its state passes the gate again, and its baseline ("UriBaseline") and the record of its
// installation ("LastBootUptime", written when DEPLOYFINISH ends it "InstalledPendingReboot") are
// the ones read before the question. A new request comes with a new baseline or, to come back to
// "InstalledPendingReboot", through a new installation; one that kept both installed the same
// baseline in the same boot, which the same reboot activates.
//
// Gate: "RequestStatus" "InstalledPendingReboot" (case ignored), else (INFO) "Current deploy
// status is <status>. Activation cannot be performed."; then, when the system has booted since
// the installation (rebootedSinceInstallation), (INFO) "Reboot detected. Use -verify command to
// move the state to activated".
//
// execute:
//   gate refuses                                                                 GENERAL_FAILURE (1)
//   prompt on and not silent: "Ready to activate need to reboot the server proceed with
//   reboot?[yes/no]:" (no line end), one line of standard input; without "yes" in it (any
//   case; end of input included) "Activate aborted" (ERROR), state kept          GENERAL_FAILURE (1)
//   the agent's namespaces read afresh from the controller ("Settings" past the cache), then
//   no longer the request asked about: the gate's refusal, or "The request changed while
//     ACTIVATE waited for the answer: nothing is rebooted. Check it with STATUS, then run
//     ACTIVATE again if it still needs the reboot." (ERROR); nothing written  GENERAL_FAILURE (1)
//   "RebootOptions" of the fresh read:
//     no object, or "DelaySeconds" absent or outside 60..3600 (ERROR log)  -> hand-over failure
//     "RebootMessage" ("" when absent) with each character SET refuses in it (a line break, a
//     tab, an escape) as a blank (WARN log); longer than 256 characters (ERROR log)
//                                                                          -> hand-over failure
//   the appliance asked for another request meanwhile (applianceChangedRequest): "ActivateFailed"
//     with "StateChangedInServerSettings", "Operation request was changed unexpectedly while
//     processing previous request" (ERROR), no reboot
//                                          StateChangedInServerSettings (16), or the write's
//   "<root>/sbin/shutdown -r +<minutes rounded up> <message>" run without a shell, the message one
//     argument; it did not run or exited non-zero                          -> hand-over failure
//   the hand-over is a wait: "Settings" read past the cache; the request no longer
//     "InstalledPendingReboot" (another process set a new request or took the appliance's over
//     meanwhile): the writer's "The request changed meanwhile: ..." (ERROR); another baseline:
//     "The request changed meanwhile: it names another baseline than the one being activated,
//     ..." (ERROR); unreadable: why (ERROR). Then the reboot is cancelled, "The scheduled reboot
//     was cancelled: the request is not the one it was asked for." (ERROR), nothing written
//                                                   GENERAL_FAILURE (1), or the read's code
//   then "Activating" (32) written and mirrored:
//     written and mirrored: "System is going to be rebooted in <DelaySeconds> seconds"   Success (32)
//     the write answered a failure: "RequestStatus" read back past the cache (activatingHeldAfterAll)
//       "Activating" held after all, or unreadable: a WARN line, then as written
//       another state: the reboot is cancelled ("shutdown -c"), "The scheduled reboot was
//       cancelled: the request could not be set to Activating. Run ACTIVATE again." (ERROR),
//       "InstalledPendingReboot" kept                                         the write's code
//     the appliance changed its request meanwhile: the request is "ActivateFailed" (the mirror),
//       the reboot is cancelled, "The scheduled reboot was cancelled: the appliance has changed
//       its request." (ERROR)                                                      StateChangedInServerSettings (16)
//     the mirror failed otherwise: "Activating" stands with its reboot; "The appliance could not
//       be told that the request is Activating (<code>); the reboot stays scheduled." (WARN),
//       "System is going to be rebooted in <DelaySeconds> seconds"           Success (32)
//     a cancellation that fails: "The scheduled reboot could not be cancelled: run \"shutdown
//       -c\" to cancel it." (ERROR) instead of the cancellation's line        Success (32)
//   hand-over failure: "ActivateFailed" (47) from "InstalledPendingReboot"; written: "Reboot
//   Failed" (ERROR) RebootError (47), else the write's
// Every exit with the reboot scheduled is 32. A "RequestStatus", "UriBaseline" or
// "LastBootUptime" that is absent or of another type throws.
class CRebootCommandExecutor : public CCommandExecutor
{
public:
    CRebootCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool prompt);
    ~CRebootCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

    // The delayed reboot: true when the shutdown program ran and accepted it (exit code 0).
    bool rebootServer(QString message, unsigned int seconds);
    // Cancels the reboot that rebootServer scheduled ("shutdown -c"): true when the shutdown
    // program ran and accepted it (exit code 0).
    static bool cancelScheduledReboot();

    // Whole minutes for shutdown's "+m": the seconds divided by 60, rounded up.
    static unsigned int delayMinutes(unsigned int seconds);

private:
    friend class CCommandExecutorTestPeer;

    // The operator's answer: true when the line read holds "yes".
    bool confirmed();
    // What shutdown is given: the delay and the message as they are handed over.
    struct RebootOrder {
        unsigned int seconds = 0;
        QString message;
    };
    // The gate on a request as read: "InstalledPendingReboot", and no reboot since the
    // installation; a refusal told.
    bool allowsReboot(const RequestFacts& request);
    // Inside one hold, before the hand-over: the decision (decide) on a fresh read, which must be
    // the request asked about (`askedAbout`: its baseline and version, staging folder, engine
    // number and installation record "LastBootUptime"), the gate again, the reboot options into
    // `order` (a hand-over failure otherwise: "ActivateFailed" 47), and, for the appliance's
    // request, the appliance's page holding it (checkAppliance: else "ActivateFailed" 16, or the
    // page's unread code). OK, or the code to end with, told.
    RetCode decideReboot(const RequestFacts& askedAbout, RebootOrder& order, std::optional<CStepRun>& run);
    // The reboot options of `request`; false for a hand-over failure.
    bool readRebootOrder(const RequestFacts& request, RebootOrder& order);
    // After the hand-over: "Activating" written and mirrored, or the reboot cancelled.
    RetCode recordActivating(const RebootOrder& order, CStepRun& run);
    // The end of the line that tells why the reboot was cancelled, by what was not written.
    static QString cancelledBecause(NotWritten::Kind kind);
    // After an "Activating" write the controller refused: "RequestStatus" read back afresh in
    // `hold`. True, with a WARN line, when the controller holds "Activating" or cannot be read;
    // false when it holds another state, or the write was not made for another reason.
    bool activatingHeldAfterAll(CPagesHold& hold);
    // Cancels the reboot for `why` (shown as the line's end) and gives `code`; Success (32) when the
    // cancellation fails, since the reboot is still coming.
    RetCode withRebootCancelled(RetCode code, const QString& why);

    bool m_prompt;
};

#endif
