#ifndef ORVZELT_REGISTERCOMMANDEXECUTOR_H
#define ORVZELT_REGISTERCOMMANDEXECUTOR_H

#include <QSharedPointer>
#include <QString>

#include "commandexecutor.h"

class CKVRAdapter;
class CORVToolsServiceManager;
class CStagingFolder;

// REGISTER: puts the agent's service in place and starts it while the agent is in an automatic
// mode, and makes sure the staging directory exists. SET runs it when "Mode" becomes automatic
// and takes its result. Writes no setting.
//
// Built with the tree's service manager and a START executor over that same manager (never null:
// it is run without a check); `servicePath` is the running executable, handed to the install.
// Construction throws std::runtime_error "Uninitialized pointer of type
// CORVToolsServiceManagerSharedPtr" for a null manager, before anything is sent; otherwise it runs
// the controller check once. A failed check does not fail the construction: it switches off the
// gate, the mode test and the staging directory below.
//
// Gate (with the controller reachable; serviceCommandGateAllows without "Activating"): refused,
// it prints "Current deploy status is <status>. Register command is not allowed".
//
// execute (INFO unless marked ERROR; the log lines "Zirm Accessibility = 1|0", "installService
// status is = 0|1" and "start command retCode is = <n>" are INFO and never printed):
//   gate refuses                                  the gate's message; nothing else happens    COMMAND_NOT_ALLOWED (14)
//   controller reachable, "StagingDirectory" names a path not written as one absolute path
//   without "." or ".." parts, repeated or trailing "/", or a folder that holds visible entries
//   without the agent's mark (not the default folder): CStagingFolder::advice (ERROR), then
//   "Registration failed" (ERROR); nothing else happens                                   INVALID_PARAMETER_VALUE (15)
//   controller reachable, "Mode" without "auto"   "Registration successful"; the service is
//                                                 neither asked nor touched                     OK (0)
//   service running or stopped                    "Service already registered", then START
//   otherwise (not installed, pending)            install, a 5 s wait (events handled) whatever
//                                                 it gave, then START
//     install failed                              "Registration failed" (ERROR); no START       GENERAL_FAILURE (1)
//   START gave 0                                  its messages, "Registration successful"       OK (0)
//   START failed                                  its messages, "Registration failed" (ERROR);
//                                                 the installed service stays            START's
// After every row but the refusals, with the controller reachable: "StagingDirectory" of
// "ORVZELT", read once before the service rows, is created with its parents when no folder is
// there and CStagingFolder accepts the place (a refusal is logged; the outcome is not looked at).
// A "RequestStatus", "IsSelfUpdate", "Mode" or "StagingDirectory" that is absent or of another
// type throws out of execute.
class CRegisterCommandExecutor : public CCommandExecutor
{
public:
    CRegisterCommandExecutor(bool silent, bool nested, QSharedPointer<CORVToolsServiceManager> serviceManager,
                             QSharedPointer<CCommandExecutor> start, QString servicePath, CKVRAdapter& adapter,
                             CKVRInterface& interface);
    ~CRegisterCommandExecutor() override;

    RetCode execute() override;
    bool isCommandAllowed() override;
    // What execute refuses before it registers anything, for a service that will stage into
    // `stagingDirectory`: the gate (COMMAND_NOT_ALLOWED, 14) and, with the controller reachable,
    // the folder (INVALID_PARAMETER_VALUE, 15), each with its messages as above; OK when neither.
    // SET asks it before it writes a mode that would run REGISTER, so that a refusal leaves the
    // mode as it was.
    RetCode refusal(const QString& stagingDirectory);
    // Whether the agent's service runs: an automatic mode without it (a registration that failed
    // after the mode was written) is registered again by SET of that mode.
    bool serviceRunning() const;

private:
    friend class CCommandExecutorTestPeer;

    RetCode registerService();
    // Installs the service; false when that failed.
    bool installService();
    RetCode registrationFailed(RetCode result);
    // The folder's refusal (CStagingFolder::advice, then "Registration failed"), or OK.
    RetCode refuseUnusableFolder(const CStagingFolder& staging);
    void makeStagingDirectory(const CStagingFolder& staging);

    QSharedPointer<CORVToolsServiceManager> m_serviceManager;   // shared with m_startExecutor
    QSharedPointer<CCommandExecutor> m_startExecutor;
    QString m_servicePath;
    CKVRAdapter& m_kvrAdapter;
    bool m_zirmAccessible;           // the controller check at construction gave 0
};

#endif
