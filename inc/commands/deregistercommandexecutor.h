#ifndef ORVZELT_DEREGISTERCOMMANDEXECUTOR_H
#define ORVZELT_DEREGISTERCOMMANDEXECUTOR_H

#include <QSharedPointer>

#include "commandexecutor.h"

class CKVRAdapter;
class CORVToolsServiceManager;
class CPagesHold;

// DEREGISTER: stops the agent's service and removes it; built for the command of its own, it also
// removes the agent's provider registration from the controller. SET runs it (without the
// provider removal) when "Mode" goes back to on demand and takes its result.
//
// Built with the tree's service manager and a STOP executor over that same manager (never null:
// it is run without a check), so that the removal asks the manager that requested the stop.
// Construction throws std::runtime_error "Uninitialized pointer of type
// CORVToolsServiceManagerSharedPtr" for a null manager and sends nothing.
//
// Gate, of the instance that removes the provider only (SET's is always allowed): when the agent's
// namespace exists, "RequestStatus" "Installing" (case ignored) is refused unless "IsSelfUpdate" is
// true (StateGate::Deregister): "Current deploy status is Installing. Deregistration is not
// allowed: run DEPLOYFINISH to record the installation's results first, then deregister." (INFO).
// Then, for both instances (refusal()), nothing stopped or removed:
//   another agent process's step at work    CStepAtWork::besideText (ERROR)     COMMAND_NOT_ALLOWED (14)
//   the stop's own gate refuses             its message, then "Service deregistration failed: the
//                                           service cannot be stopped in this state, so nothing is
//                                           removed. <way out>" (ERROR)          COMMAND_NOT_ALLOWED (14)
// The way out by the request's state: "Staging" (no process works on it: an interrupted run's) is
// settled by STATUS's recovery; "Activating" waits for the reboot, then VERIFY; "Installing" for
// DEPLOYFINISH; otherwise DEREGISTER again once the service has stopped.
//
// execute: the refusal above, then STOP (it may wait minutes for the service's run). A STOP that
// did not give 0 (still running 1, pending 12 or 13) removes nothing: "Service deregistration
// failed: the service was not stopped, so nothing is removed. <way out>" (ERROR), STOP's code. A
// STOP that gave 0 while the service still works on an operation (it accepted the stop, the service
// manager still reads it running or stopping) removes nothing either: "Service deregistration
// failed: the service has not stopped yet, so nothing is removed. It stops once its current
// operation has ended: wait until then (STATUS shows the request's state), then run DEREGISTER
// again." (ERROR), GENERAL_FAILURE (1).
// With `removeProvider`, the rest runs in a hold of the writers' lock (CPagesHold): a lock held by
// another process past the wait is refused with the lock's refusal (who holds it, what to do;
// ERROR), then "The service is stopped and stays registered." (INFO), GENERAL_FAILURE (1), nothing
// removed. Inside the hold, the record of the step at work is looked at again and, when the
// agent's namespace exists, the request (and the self-update flag) is read afresh and both gates
// (its own, then the stop's) asked again: another process's step claimed meanwhile, or a request
// the service's run took into "Installing", "Staging" or "Activating", is refused as above, nothing
// removed, "The service is stopped and stays registered." (INFO), COMMAND_NOT_ALLOWED (14). A
// request that cannot be read, at the gate or afresh after STOP, refuses the same way with the
// read's code (unreadText, ERROR), nothing removed.
//   removal failed   "Service deregistration failed" (ERROR)                      GENERAL_FAILURE (1)
//   removed (also when nothing was installed)   "Service deregistration successful"            OK (0)
// Then, with `removeProvider`, when the agent's namespace exists: an installation backup
// (INSTALLING_BACKUP_FILE) is kept when the request reads "Installing" (a self-update's) or could
// not be read; else it is removed, logged at INFO ("The installation backup <path> belongs to no
// installation in progress (the request is <state>); it is removed with the provider"). Then the
// provider is deleted on the controller; removed, "Successfully removed ORVZELT KVR Provider" and
// the cached "ORVZELT", "Settings" and "SystemInventory" are marked not loaded (the next read asks
// the controller); refused, "Failed to remove the ORVZELT KVR Provider" (ERROR). The provider step
// never changes the result. An exception of the nested STOP passes through, provider step unrun.
class CDeregisterCommandExecutor : public CCommandExecutor
{
public:
    CDeregisterCommandExecutor(bool silent, bool nested, QSharedPointer<CORVToolsServiceManager> serviceManager,
                               QSharedPointer<CCommandExecutor> stop, CKVRAdapter& adapter, CKVRInterface& interface,
                               bool removeProvider);
    ~CDeregisterCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;
    // What execute refuses before anything is stopped or removed, told with `command` as the
    // command to run again: OK when nothing refuses (SET asks it, with its own "SET MODE=<mode>",
    // before it writes a mode that deregisters).
    RetCode refusal(const QString& command = QStringLiteral("DEREGISTER"));
    // The refusal, then STOP, told with `command` as the command to run again: OK once the service
    // has ended (or none ran), and only then may anything be removed. SET runs it before it writes a
    // mode that deregisters, then removeStoppedService after the write.
    RetCode stopForRemoval(const QString& command = QStringLiteral("DEREGISTER"));
    // The service's removal alone, after stopForRemoval gave OK.
    RetCode removeStoppedService();

private:
    friend class CCommandExecutorTestPeer;

    bool requestAllowsRemovalAfterTheStop(CPagesHold& hold);
    RetCode removeService();
    // "Service deregistration failed: <why>, so nothing is removed. <way out>", the way out naming
    // `command` to run again.
    QString notRemovedText(const QString& why, const QString& command);
    void removeProviderRegistration();
    void removeStaleInstallingBackup();

    QSharedPointer<CORVToolsServiceManager> m_serviceManager;   // shared with m_stopExecutor
    QSharedPointer<CCommandExecutor> m_stopExecutor;
    CKVRAdapter& m_kvrAdapter;
    bool m_removeProvider;
};

#endif
