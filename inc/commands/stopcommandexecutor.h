#ifndef ORVZELT_STOPCOMMANDEXECUTOR_H
#define ORVZELT_STOPCOMMANDEXECUTOR_H

#include <QSharedPointer>

#include "commandexecutor.h"

class CKVRAdapter;
class CORVToolsServiceManager;

// STOP: asks the agent's running service to stop and waits until it has ended. Reads settings
// only; writes none and leaves the request alone.
//
// Construction as START's (CStartCommandExecutor): a null manager throws before anything is sent;
// the controller check runs once, and a failed check switches the gate off.
//
// Gate: asks the controller whether the agent's provider namespace exists, every time, first;
// with the namespace there and the controller reachable, serviceCommandGateAllows without
// "Activating"; refused, it prints "Current deploy status is <status>. stop command is not
// allowed".
//
// execute (all messages INFO):
//   gate refuses                      the gate's message; nothing signalled                    COMMAND_NOT_ALLOWED (14)
//   by the service manager's state:
//   running    takes the REST tool lock (waiting while another agent process runs the tool),
//              "ORV ZELT Service is running; stopping it", the stop signal, the lock released;
//              then the same manager is asked every second (waits with events handled) for up
//              to 20 s, until it says other than stop pending:
//     stopped                         "ORV ZELT Service stopped successfully"                    OK (0)
//     stop pending                    "Waiting for ORV ZELT Service to stop", then a look every
//                                     10 s (plain sleeps, no lock) for up to 300 s:
//       stopped                       "ORV ZELT Service stopped successfully"                    OK (0)
//       still stopping at the limit   "ORV ZELT Service accepted the stop request successfully",
//                                     "ORV ZELT Service is performing an operation, Check the
//                                     service status after the operation is completed"          OK (0)
//       anything else                 nothing more                                               GENERAL_FAILURE (1)
//     anything else                   nothing more (a PID file that cannot be read, say)         GENERAL_FAILURE (1)
//   stopped    a PID file left behind (naming no agent service process) is logged with its text
//              and deleted; "ORV ZELT is not running as a service"                              OK (0)
//   not installed                     nothing printed; WARN "Failed to get details of ORV ZELT
//                                     Service; ORV ZELT may not be registered as a service"     OK (0)
//   start or stop pending             nothing                   SERVICE_START_PENDING (12) or SERVICE_STOP_PENDING (13)
// Failures of the lock and of the signal are not reported: the states read afterwards decide.
// A "RequestStatus" or "IsSelfUpdate" that is absent or of another type throws out of execute.
class CStopCommandExecutor : public CCommandExecutor
{
public:
    CStopCommandExecutor(bool silent, bool nested, QSharedPointer<CORVToolsServiceManager> serviceManager,
                         CKVRAdapter& adapter, CKVRInterface& interface);
    ~CStopCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;

private:
    friend class CCommandExecutorTestPeer;

    RetCode stopRunningService();
    void requestStop();
    // Polls while the stop is pending; the state it ended with.
    int waitWhileStopping();
    RetCode reportStopped(int state);
    void removeStalePidFile();

    QSharedPointer<CORVToolsServiceManager> m_serviceManager;   // shared with the owner of this tree
    CKVRAdapter& m_kvrAdapter;
    bool m_zirmAccessible;           // the controller check at construction gave 0
};

#endif
