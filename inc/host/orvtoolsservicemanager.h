#ifndef ORVZELT_ORVTOOLSSERVICEMANAGER_H
#define ORVZELT_ORVTOOLSSERVICEMANAGER_H

#include <QString>

// Control of the agent's own service: query, start, stop, install and remove. Owners hold a
// manager through a QSharedPointer to this interface; one manager serves every command of one
// command tree, and only the manager that asked for a start or a stop reports it as pending.
//
// The four bool operations return true for FAILURE and false for success.
class CORVToolsServiceManager
{
public:
    // SERVICE_RUNNING (8), SERVICE_STOPPED (9), SERVICE_NOT_INSTALLED (10), SERVICE_START_PENDING
    // (12) or SERVICE_STOP_PENDING (13). Never fails: a missing file is a state.
    virtual int getServiceStatus() = 0;
    // Starts the service in the background; whether it came up shows later in the PID file.
    virtual bool startService() = 0;
    // Asks the running service to stop; it ends once its current work has finished.
    virtual bool stopService() = 0;
    // Puts the init script in place and links it into the run levels. `executablePath` is the
    // caller's executable; an implementation may ignore it.
    virtual bool installService(QString executablePath) = 0;
    // Removes the init script and its run-level links; leaves the service itself alone.
    virtual bool unInstallService() = 0;
    virtual ~CORVToolsServiceManager();
};

#endif
