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
    // Has the factory build the command's tree and runs it; the tree goes when this returns.
    int runCommand(const CHIntent& tree, int index);

    CKVRAdapter m_adapter;
    CKVRInterface m_interface;
    bool offlineEnvironment;
    int m_argc;
    char** m_argv;   // main's own vector, valid for the life of the process
};

#endif
