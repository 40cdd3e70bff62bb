#ifndef ORVZELT_STARTCOMMANDEXECUTOR_H
#define ORVZELT_STARTCOMMANDEXECUTOR_H

#include <QSharedPointer>

#include "commandexecutor.h"
#include "stepatwork.h"

class CKVRAdapter;
class CORVToolsServiceManager;

// START: starts the agent's installed service while the agent is in an automatic mode, and checks
// that it came up. Reads settings only; writes none and leaves the request alone.
//
// Construction throws std::runtime_error "Uninitialized pointer of type
// CORVToolsServiceManagerSharedPtr" for a null manager, before anything is sent; otherwise it runs
// the controller check once. A failed check does not fail the construction: it switches off the
// gate and the mode test below for the life of the executor.
//
// Gate (with the controller reachable; serviceCommandGateAllows with "Activating" allowed):
// refused, it prints "Current deploy status is <status>. start command is not allowed".
//
// execute (all messages INFO unless marked ERROR):
//   gate refuses                                                         the gate's message    GENERAL_FAILURE (1)
//   controller reachable, "Mode" without "auto"   "ORV ZELT is presently in OnDemand mode; ORV
//                                                 ZELT service cannot be started"; the service
//                                                 is not asked                                  GENERAL_FAILURE (1)
//   then by the service manager's state:
//   stopped, start refused           "Failed to start ORV ZELT Service" (ERROR)                 GENERAL_FAILURE (1)
//   stopped, started; after a 20 s wait (events handled) the same manager says
//     running                        "ORV ZELT Service started successfully"                     OK (0)
//     start pending (no PID file)    "ORV ZELT Service accepted the start request successfully",
//                                    "Check the service status after some time"                  OK (0)
//     anything else                  "Failed to start ORV ZELT Service" (ERROR)                 GENERAL_FAILURE (1)
//   running                          "ORV ZELT Service is already running"                       OK (0)
//   not installed                    "Failed to get details of ORV ZELT Service; ORV ZELT may not
//                                    be registered as a service"                                 GENERAL_FAILURE (1)
//   start or stop pending            nothing                                                     GENERAL_FAILURE (1)
// A "RequestStatus", "IsSelfUpdate" or "Mode" that is absent or of another type throws out of
// execute (the cache's "Type mismatch" error).
class CStartCommandExecutor : public CCommandExecutor
{
public:
    CStartCommandExecutor(bool silent, bool nested, QSharedPointer<CORVToolsServiceManager> serviceManager,
                          CKVRAdapter& adapter, CKVRInterface& interface);
    ~CStartCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

    // START's refusal beside another process's step at work (commandBesideStep): when that
    // process is the agent's service, "<step> is at work in the ORV ZELT service (process id
    // <pid>, since <started>): the service runs, so START has nothing to start."; otherwise every
    // command's (CStepAtWork::besideText).
    static QString besideStepText(const CStepAtWork::Holder& holder);

private:
    friend class CCommandExecutorTestPeer;

    // Starts a stopped service and reports what the manager sees after the wait.
    RetCode startStoppedService();

    QSharedPointer<CORVToolsServiceManager> m_serviceManager;   // shared with the owner of this tree
    CKVRAdapter& m_kvrAdapter;
    bool m_zirmAccessible;           // the controller check at construction gave 0
};

#endif
