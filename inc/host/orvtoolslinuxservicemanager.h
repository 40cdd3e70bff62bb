#ifndef ORVZELT_ORVTOOLSLINUXSERVICEMANAGER_H
#define ORVZELT_ORVTOOLSLINUXSERVICEMANAGER_H

#include "orvtoolsservicemanager.h"

class CKVRInterface;

// The agent's SysV service. Its state is judged by two files: the init script
// "/etc/init.d/orvzeltd" (installed or not) and the PID file "/var/run/orvzeltd.pid", which the
// service writes when it has started and deletes when it ends. The PID file counts only while it
// names the service process that wrote it (CGlobal::isRecordedServiceProcess: the agent's service,
// root's, with the start time recorded beside the PID file): a file left behind by a service that
// died, or naming any other process (another user's, or one that took the number later), reads
// as no file. A PID file that exists but
// cannot be read still counts, since it cannot be judged.
//
// Results (true = failure):
//   getServiceStatus  no init script 10; else a PID file 13 after this manager's stop, else 8;
//                     else 12 after this manager's start, else 9.
//   startService      runs "/opt/orv/orvzelt/bin/orvzelt /svc" detached, without a shell; true
//                     when the executable is missing or cannot be started.
//   stopService       sends SIGUSR1 to the agent's service process named in the PID file; true,
//                     silently, when there is no PID file; true with the "-1" log line when the
//                     file cannot be read, names no process, or names another process, or when
//                     the signal cannot be sent.
//   installService    copies the shipped script from "/opt/orv/orvzelt/scripts/" over the
//                     installed one and links it as S99 in run levels 3 and 5 and K15 in run
//                     level 6, in "/etc/rc.d/rcN.d/" where that folder exists, else in
//                     "/etc/rcN.d/"; an existing entry of a link's name is left alone. True
//                     when the shipped script is missing, the installed one is missing after
//                     the copy, or a link cannot be made.
//   unInstallService  removes the links from both places, then the script; false without an
//                     installed script (nothing is touched), true when the script stays.
// Neither installing nor removing touches the flags or the PID file, or starts or stops the
// service. Every log line is INFO.
class CORVToolsLinuxServiceManager : public CORVToolsServiceManager
{
public:
    // Contacts nothing; the interface is kept and never read.
    explicit CORVToolsLinuxServiceManager(CKVRInterface& interface);

    int getServiceStatus() override;
    bool startService() override;
    bool stopService() override;
    bool installService(QString executablePath) override;
    bool unInstallService() override;
    ~CORVToolsLinuxServiceManager() override;

    // A PID file left behind: it exists and can be read, but names no agent service process (no
    // process of that number, another program, or a first line that is not a positive decimal
    // number). True, with `pidText` := its first line trimmed (at most 64 bytes read), for such a
    // file; false when there is no file, it cannot be read, or it names the service.
    static bool readStalePidFile(QString& pidText);

private:
    enum class PidFileState { Absent, Unreadable, NamesNoService, NamesService };
    static PidFileState readPidFile(qint64& pid);

    CKVRInterface& m_interface;
    bool m_startRequested = false;   // set by a successful start, never cleared
    bool m_stopRequested = false;    // set by a sent stop signal, never cleared
};

#endif
