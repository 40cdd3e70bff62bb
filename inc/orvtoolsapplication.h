#ifndef ORVZELT_ORVTOOLSAPPLICATION_H
#define ORVZELT_ORVTOOLSAPPLICATION_H

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <csignal>

#include "kvradapter.h"
#include "kvrinterface.h"
#include "retcode.h"

class CCommandLineParser;
class CHIntent;

// The process's application object: lives from just after the instance check to the end of main
// and owns the process's one controller adapter and one namespace cache, which every factory,
// executor and engine adapter reaches by reference. Building it sends nothing to the controller.
class CORVTOOLSApplication : public QCoreApplication
{
    Q_OBJECT

public:
    // Qt keeps a reference to the count: it must outlive the object (main's own argc).
    CORVTOOLSApplication(int& argc, char** argv);
    // Destroys the cache, then the adapter, then the base (the order of the fields).
    ~CORVTOOLSApplication() override;

    // Blocks for at least `ms` milliseconds while the thread's pending Qt events are handled.
    static void timeToWait(int ms);

    // Replaces the list's content with every argument of the process, the program's path first.
    void getArgumentsOnLinux(QStringList& arguments);
    // Records "Running" or "Stopped" in "ServiceState" of the agent's namespace.
    RetCode setServiceState(QString state);
    // One administrator command; the result is the process's exit code. Exceptions of its steps
    // pass through to main.
    int executeOnDemandMode();

    // The start-up recovery: the internal RECOVER command (index 18), quiet when `silent` (the
    // service's automatic run), with its messages on the console otherwise (an on-demand run).
    // RECOVER's result: 27 nothing to recover or left alone, 48 or 49 a request marked failed
    // (the caller goes on after these three), anything else a failed recovery; 1 when the tree
    // cannot be built.
    RetCode recover(bool silent);
    // Whether a run goes on after the recovery gave `result` (27, 48 or 49).
    static bool recoveryLetsRunGoOn(RetCode result);

    // The restore after an installation: when the full backup DEPLOY wrote
    // (INSTALLING_BACKUP_FILE beside the executable) exists, the link cache is cleared, the file is
    // imported with everything in it when the agent's namespace no longer exists on the controller,
    // and the file is deleted in every case. The import's result; 1 when nothing was imported (no
    // file, or the namespace still there).
    static RetCode restoreProvider(bool silent, CKVRInterface& interface, CKVRAdapter& adapter, bool offline);
    // Imports the configuration file at `path` through a nested IMPORTCONFIG tree (with the
    // parameter "importeverything" when `everything`): 0 when it succeeded; otherwise its result,
    // logged at INFO "Unable to import settings from backup"; 1, logged "Unable to create import
    // command executor object", when the tree cannot be built.
    static RetCode importSettingsFromBackup(bool silent, CKVRInterface& interface, CKVRAdapter& adapter, bool offline,
                                            QString path, bool everything);

    // The parts of the above that need no application object, for the process's own use and its
    // tests. The offline environment: "CINDRA" read as a decimal integer equals 1.
    static bool readOfflineEnvironment();
    // "ServiceState" := `state` unless equal but for case (then 0 and nothing is written); else
    // the write's result. A missing or mistyped member throws, as the cache's getters do.
    static RetCode setServiceState(CKVRInterface& interface, const QString& state);
    // The on-demand command line: the arguments without the program's path and without the first
    // one that is exactly "--silent", joined with single blanks.
    static QString onDemandCommandLine(QStringList arguments);

    // The service's stop flag: 0 at start, set once by the stop signal's handler.
    static volatile sig_atomic_t killSignalReceived;

private:
    // The on-demand run after the arguments are read: the command line, the controller check where
    // the command needs it, then the command from the executor factory.
    int runCommandLine(CCommandLineParser& parser, const QString& line);
    int dispatchCommand(const CHIntent& tree, int index);
    // The controller's firmware version and lock: 0, or the check's code after the user is told.
    RetCode checkController();
    // What a command that talks to the controller needs first: the restore of an installation's
    // settings, the settings synchronisation and the start-up recovery (not for the server-settings
    // forms; no recovery before DEPLOYFINISH). 0 to go on, else the failed recovery's code.
    RetCode prepareCommand(const CHIntent& tree, int index);
    // Has the factory build the command's tree and runs it; the tree goes when this returns.
    int runCommand(const CHIntent& tree, int index);

    CKVRAdapter m_adapter;
    CKVRInterface m_interface;
    bool offlineEnvironment;
    int m_argc;
    char** m_argv;   // main's own vector, valid for the life of the process
};

#endif
