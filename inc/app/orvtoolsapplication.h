#ifndef ORVZELT_ORVTOOLSAPPLICATION_H
#define ORVZELT_ORVTOOLSAPPLICATION_H

#include <QCoreApplication>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <csignal>
#include <optional>

#include "kvradapter.h"
#include "kvrinterface.h"
#include "retcode.h"

class CCommandExecutor;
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

    // Blocks for at least `ms` milliseconds while the thread's pending Qt events are handled
    // (CGlobal::wait; the layers below the application call that directly).
    static void timeToWait(int ms);

    // Replaces the list's content with every argument of the process, the program's path first.
    void getArgumentsOnLinux(QStringList& arguments);
    // Records "Running" or "Stopped" in "ServiceState" of the agent's namespace, inside a hold of
    // its own (setServiceState below).
    RetCode setServiceState(QString state);
    // One administrator command; the result is the process's exit code. Exceptions of its steps
    // pass through to main.
    int executeOnDemandMode();

    // The start-up recovery: the internal RECOVER command (index 18), quiet when `silent` (the
    // service's automatic run), with its messages on the console otherwise (an on-demand run).
    // RECOVER's result: NOTHING_TO_RECOVER (27) nothing to recover or left alone,
    // RecoveryStageFailed (48) or RecoveryDeployFailed (49) a request marked failed (the caller goes
    // on after these three), anything else a failed recovery; GENERAL_FAILURE (1) when the tree
    // cannot be built.
    RetCode recover(bool silent);
    // Whether another process holds the writers' lock: told, with that process, when it does.
    bool pagesBeingWritten();
    // Whether a run goes on after the recovery gave `result` (27, 48 or 49).
    static bool recoveryLetsRunGoOn(RetCode result);

    // The restore after an installation: when the full backup DEPLOY wrote
    // (INSTALLING_BACKUP_FILE beside the executable) exists, the link cache is cleared and
    //   the agent's namespace is gone                                  imported
    //   it exists, and the backup says "Installing" (its REQUESTSTATUS record, case ignored)
    //     while the controller's "RequestStatus", read afresh, is
    //       "Idle": a provider registered afresh                     imported (logged at INFO)
    //       "Installing": the results are not recorded yet           kept                      1
    //       anything else                                            deleted                   1
    //   it exists, and the backup says anything else or cannot be read deleted                 1
    // An import is of everything in the file (its result); the file is deleted once the import
    // succeeded, unless it says "Installing": the installation's finish or failed twin removes it
    // (removeInstallingBackup). A failed import keeps the file for the next run, logged at ERROR.
    // 1 without a file.
    static RetCode restoreProvider(bool silent, CKVRInterface& interface, CKVRAdapter& adapter, bool offline);
    // Imports the configuration file at `path` through a nested IMPORTCONFIG tree (with the
    // parameter "importeverything" when `everything`): 0 when it succeeded; otherwise its result
    // (1 when the tree cannot be built), logged at INFO "Unable to import settings from backup". A
    // file that reads whole but holds no record restores nothing: 1, logged at ERROR, before any
    // tree is built.
    static RetCode importSettingsFromBackup(bool silent, CKVRInterface& interface, CKVRAdapter& adapter, bool offline,
                                            QString path, bool everything);

    // The parts of the above that need no application object, for the process's own use and its
    // tests. The offline environment: "CINDRA" read as a decimal integer equals 1.
    static bool readOfflineEnvironment();
    // "ServiceState" := `state` inside `hold`, from the hold's read of the agent's page, unless equal
    // but for case (then 0 and nothing is written); else the write's result: 0, or the code of what
    // was not written (logged at ERROR with its reason: refused, unread, the lock not had). A missing
    // or mistyped member throws, as the typed read does.
    static RetCode setServiceState(CPagesHold& hold, const QString& state);
    // The words of the on-demand command line: the arguments without the program's path and
    // without the first one that is exactly "--silent".
    static QStringList onDemandCommandWords(QStringList arguments);

    // The service's stop flag: 0 at start, set once by the stop signal's handler.
    static volatile sig_atomic_t killSignalReceived;

    // ---- what runs before a command ----------------------------------------------------------
    // The preparatory steps of an on-demand command, by its index and the process's arguments
    // (after the program's path); "serversettings" is a whole argument, any case:
    //   index             notice   check, restore   migration, sync        recovery
    //   1, 9, 10, 15      -        -                -                      -
    //   2 STATUS          online   yes              not "serversettings"   not "serversettings"
    //   20 CONFIGURE      -        yes              not "serversettings"   not "serversettings"
    //   16 DEPLOYFINISH   -        yes              yes                    -
    //   any other         -        yes              yes                    yes
    struct OnDemandSteps {
        bool notice = false;           // "This operation may take a while"
        bool checkAndRestore = false;  // the controller check and, after it passed, the restore
        bool migrateAndSync = false;   // the provider migration, then the settings synchronisation
        bool recover = false;          // the start-up recovery
        bool showsWhatItCan = false;   // goes on after a recovery that could not read the request
        bool step = false;             // a step on the request (PREPARE_STEP)
        bool readsOnly = false;        // a command that only reads: it never waits for the writers' lock
        bool mendsPages = false;       // SET: a page that breaks its rules is left to it, unrecovered
    };
    static OnDemandSteps onDemandSteps(int index, const QStringList& arguments, bool offline);
    // Whether a page of the agent's breaks its rules in a member that a SET mends: no recovery
    // decides anything on it, and SET mends it or tells it.
    bool pageToMend();
    // The provider migration, then the settings synchronisation inside a hold of the writers'
    // lock (and "ServiceState" "Running" in it when `markRunning`). The settings come back from
    // the settings backup (SETTINGS_BACKUP_FILE beside the executable) when the controller's
    // provider registration is of another version (its type lacks "1.6.5": deregistered, the
    // three agent namespaces forgotten, imported) or, for this version, after offline work in the
    // online environment ("OperationMode" "Offline", any case, as the synchronisation's hold reads
    // it: imported, then "Online", then the synchronisation in a hold of its own). The results are
    // not looked at: each step logs its own failures. False when the writers' lock was not had (no
    // synchronisation ran). The provider lookup and the "OperationMode" read may throw.
    bool migrateAndSync(bool silent, bool markRunning);

    // ---- the automatic mode -------------------------------------------------------------------
    // One automatic run of the service: the controller check (a failure only logged, and the run
    // ends), migrateProvider, "Running", the settings synchronisation, the recovery (a failure
    // logged, and the run ends), then, in an automatic mode, the command autoModeCommand names,
    // quiet, its result not looked at; last the audit records go to the controller's health log.
    // Exceptions pass through.
    void executeAutoMode();
    // The mode holds "auto" anywhere, any case.
    static bool isAutomaticMode(const QString& mode);
    // The command of an automatic mode for the request's state: whole texts, any case, the first
    // row that matches.
    //   "RequestStatus"                           "Mode"                 command (index)
    //   Pending                                   autostage              STAGE (3)
    //   Pending, Staged                           autodeploy             DEPLOY (4)
    //   Pending, Staged, InstalledPendingReboot   autodeployreboot       DEPLOYREBOOT (5)
    //   Activating, InstalledPendingReboot        any automatic mode     VERIFY (17)
    // With `rebootedSinceInstallation` (rebootedSinceInstallation of "LastBootUptime", which the
    // run reads for an installed request only) an "InstalledPendingReboot" request goes to VERIFY
    // alone: the road goes on as after a reboot, where ACTIVATE would refuse.
    struct AutoModeCommand {
        int index;
        QString logText;  // logged before the command runs
    };
    static std::optional<AutoModeCommand> autoModeCommand(const QString& mode, const QString& requestStatus,
                                                          bool rebootedSinceInstallation = false);

    // ---- the service (startOnLinuxAsService) --------------------------------------------------
    // SIGUSR1 to killSignalHandler: empty mask, no flags (the wait's sleep ends at once); true.
    bool registerSignalhandler();
    // Sets the stop flag, nothing else.
    static void killSignalHandler(int signal);
    bool serviceTerminated();
    // One polling step: the automatic mode at the first step, once per polling interval and at the
    // first step after a watched engine has ended (watchedEngineEnded), skipped while the agent
    // updates itself (CPollingSchedule). Logs what it catches.
    void doPolling();
    // Waits "PollingIntervalInMinutes" x 60 milliseconds; a missing member throws.
    void waitForPollingInterval();
    // Turns of Qt events (up to 1 s) and a 5 s sleep until `ms` have passed or the stop flag is
    // set, both tested after a turn.
    void waitForTimeElapsedOrKillSignal(qint64 ms);
    // The agent's own update is being installed: "IsSelfUpdate" true, then an installation in
    // progress (installationInProgress, deploygate.h), read in this order until one fails. The
    // static form for a given cache.
    bool isSelfUpdateInProgress();
    static bool isSelfUpdateInProgress(CKVRInterface& interface);

private:
    // One command's tree: what the factory is asked for, and a line logged at INFO once the tree
    // stands and before it runs (none when empty). Made by name, one way per kind of run.
    struct TreeRun {
        int index;
        QList<QSharedPointer<CHIntent> > parameters;
        bool silent;
        bool offline;
        bool nested;
        QString beforeRun;

        // The command that the command line names, shown on the console.
        static TreeRun commandLine(int index, const QList<QSharedPointer<CHIntent> >& parameters, bool offline);
        // RECOVER ahead of another command, or the service's.
        static TreeRun recovery(bool silent, bool offline);
        // IMPORTCONFIG of a settings backup, inside another command's run.
        static TreeRun settingsRestore(const QList<QSharedPointer<CHIntent> >& parameters, bool silent, bool offline);
        // A command of the automatic mode: quiet, `logText` logged before it runs.
        static TreeRun automatic(int index, bool offline, const QString& logText);
    };
    // Has the factory build the tree and runs it: the tree's result, 1 when it cannot be built.
    // The tree goes when this returns, unless `ran` is given: it then holds the tree's top.
    static RetCode runTree(CKVRAdapter& adapter, CKVRInterface& interface, const TreeRun& run,
                           QSharedPointer<CCommandExecutor>* ran = nullptr);
    // Whether the configuration file at `path` reads whole and holds no record.
    static bool holdsNoRecord(const QString& path);
    // What restoreProvider does with the installation backup while the agent's namespace exists.
    enum class BackupUse { Import, Keep, Delete };
    static BackupUse backupAgainstProvider(CKVRInterface& interface, const QString& backup);
    // The backup's last REQUESTSTATUS record; empty when it has none or cannot be read.
    static QString backedUpRequestStatus(const QString& backup);
    // The on-demand run after the arguments are read: the command line, the steps the command
    // needs first (onDemandSteps, by the process's `arguments` after the program's path), then
    // the command from the executor factory.
    int runCommandLine(CCommandLineParser& parser, const QStringList& words, const QStringList& arguments);
    int dispatchCommand(const CHIntent& tree, int index, const QStringList& arguments);
    // The controller's firmware version and lock: 0, or the check's code after it was logged and,
    // on demand, printed; the service's texts differ.
    RetCode checkController(bool inService);
    // What a command that talks to the controller needs first, as `steps` say: the controller
    // check, the restore of an installation's settings, the provider migration with the settings
    // synchronisation, the start-up recovery. 0 to go on, else the failed check's or recovery's
    // code, which the user has been told.
    RetCode prepareCommand(const OnDemandSteps& steps);
    // Has the factory build the command's tree and runs it; the tree goes when this returns.
    int runCommand(const CHIntent& tree, int index);

    // The two imports of migrateAndSync.
    RetCode replaceOtherVersionProvider(bool silent, const QString& backup);
    RetCode restoreAfterOfflineWork(bool silent, const QString& backup);
    // Whether the settings backup is imported after offline work, on `hold`'s read.
    bool offlineRestoreDue(CPagesHold& hold);
    // The synchronisation (and "Running") inside `hold`.
    void syncInHold(CPagesHold& hold, bool markRunning);
    // executeAutoMode up to the health-log hand-over.
    void runAutoMode();

    // ---- the engine the service watches (no controller call: the process table and the agent's
    // own engine record, a local file) --------------------------------------------------------
    // After an automatic run: the engine of the request it left "Installing" (installationEngine,
    // else the agent's engine record), also one that ended while the run went on (the next turn
    // then finds it ended), unless a turn saw that engine end already; and the engine record as it
    // stands.
    void watchAfterAutomaticRun();
    // An engine that the agent's record names and that was started since the service last read
    // the record, by whichever command, is watched from now on (logged once); one that has ended
    // already counts as ended at once.
    void watchRecordedEngine();
    // Whether the watched engine has ended since and no other agent process claims a step (a
    // DEPLOY that records its own installation; the recovery would leave the request to it): the
    // engine is then watched no more, and its installation's results wait to be recorded.
    bool watchedEngineEnded();

    CKVRAdapter m_adapter;
    CKVRInterface m_interface;
    bool offlineEnvironment;
    // The engine the service watches for its end; 0 for none.
    qint64 m_watchedEngine = 0;
    // The engine a turn last saw end: a run that leaves its request "Installing" does not watch it
    // again.
    qint64 m_endedEngine = 0;
    // The last recovery could not read the request (it told which page).
    bool m_recoveryUnread = false;
    // The agent's engine record as the service last read it: its process id and start time.
    qint64 m_recordedEngine = 0;
    quint64 m_recordedEngineStart = 0;
    int m_argc;
    char** m_argv;   // main's own vector, valid for the life of the process
};

// The service run: closes the standard descriptors, installs the stop signal, records "Running",
// writes the PID file, polls until SIGUSR1, then records "Stopped" and deletes the PID file. It
// reaches the application object through QCoreApplication's instance. An exception that escapes
// records "Stopped" where it can and deletes the PID file this process wrote, then goes on to the
// caller.
void startOnLinuxAsService();

#endif
