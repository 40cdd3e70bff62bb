#ifndef ORVZELT_COMMANDEXECUTORFACTORY_H
#define ORVZELT_COMMANDEXECUTORFACTORY_H

#include <QList>
#include <QSharedPointer>
#include <QString>

class CCommandExecutor;
class CHIntent;
class CORVToolsServiceManager;
class CSetCommandExecutor;
class CKVRAdapter;
class CKVRInterface;
struct CommandRows;

// Turns a command index (CommandIndex) into a ready executor tree: the one place that knows which
// executor classes make up a command, with which flags, and which objects the executors of one
// tree share. Stateless: made on the stack for one request and dropped. It keeps nothing of what
// it built, so a tree lives as long as the last holder of its top executor, and two calls share
// nothing. Building decides nothing and sends nothing by itself (an executor's constructor may).
//
// create(index, parameters, out, silent, offline, nested): note offline before nested, while
// every executor constructor takes (silent, nested) first.
//   1 to 22                        out := the new tree (what it held is released)        true
//   any other index                throws std::runtime_error "Failed to initialize command
//                                  execution object; unsupported command"; out unchanged
// An executor constructor's exception passes through; out is replaced only once the whole tree
// stands. Every executor gets (silent, nested) as its first two arguments unless its row says
// otherwise; the list goes by value (the same nodes) to every executor that takes one.
//
// Each command's tree is its row's builder in the command table (commandtable.h). Building blocks
// that several rows use (STAGE, ACTIVATE, DEPLOYFINISH, the service manager, SET, ...) are private
// member functions taking the TreeRequest and their own arguments.
class CCommandExecutorFactory
{
public:
    // What the rows read: the caller's flags and what the parameter list says. Every flag is
    // worked out for every index; each row reads the ones it needs.
    struct TreeRequest {
        QList<QSharedPointer<CHIntent> > parameters;
        bool silent;
        bool nested;
        bool offline;
        bool serverSettings;    // some node "serversettings"
        bool importEverything;  // some node "importeverything"
        bool force;             // the first node "force"
        bool shortForm;         // the first node "short"
    };

    // A row's tree builder (commandtable.h): it builds its objects inner ones first, each held by
    // a QSharedPointer from its `new`, and returns the top executor.
    using TreeBuilder = QSharedPointer<CCommandExecutor> (*)(CCommandExecutorFactory& factory,
                                                             const TreeRequest& request);

    CCommandExecutorFactory(CKVRAdapter& adapter, CKVRInterface& interface);
    CCommandExecutorFactory(const CCommandExecutorFactory&) = delete;
    CCommandExecutorFactory& operator=(const CCommandExecutorFactory&) = delete;

    bool create(int index, QList<QSharedPointer<CHIntent> > parameters, QSharedPointer<CCommandExecutor>& out,
                bool silent, bool offline, bool nested);

    // Whether some node of the list, or its first node, has the text member "parameter_name"
    // equal to `name` with case ignored. A node without the member (or a null node) names nothing.
    static bool anyParameterNamed(const QList<QSharedPointer<CHIntent> >& parameters, const QString& name);
    static bool firstParameterNamed(const QList<QSharedPointer<CHIntent> >& parameters, const QString& name);

    // The exporter of a settings backup: a new CExportConfigCommandExecutor(silent, nested true,
    // backup, interface, one FILENAME parameter, full) whose file is the executable's folder + "/"
    // + `relativePath`, as formed (not cleaned). SET's trees use (backup true,
    // SETTINGS_BACKUP_FILE, full false); DEPLOY (backup true, INSTALLING_BACKUP_FILE, full true).
    static QSharedPointer<CCommandExecutor> formExportConfigCommandExecutorObject(bool silent, bool backup,
                                                                                 QString relativePath,
                                                                                 CKVRInterface& interface, bool full);

private:
    friend CommandRows commandRows();  // the rows' builders use the building blocks below

    // The service commands' building blocks. A tree gets one new service manager, handed to every
    // service executor in it (START, STOP, REGISTER, DEREGISTER), so that a start or stop that one
    // requests is seen as pending by the others. Built in this order: manager, START, STOP,
    // REGISTER, DEREGISTER. The constructors of START, STOP and REGISTER run the controller check.
    QSharedPointer<CORVToolsServiceManager> serviceManager();
    QSharedPointer<CCommandExecutor> startExecutor(const TreeRequest& request,
                                                   const QSharedPointer<CORVToolsServiceManager>& manager);
    QSharedPointer<CCommandExecutor> stopExecutor(const TreeRequest& request,
                                                  const QSharedPointer<CORVToolsServiceManager>& manager);
    // REGISTER over `start`, which runs over the same manager; the service path is this executable.
    QSharedPointer<CCommandExecutor> registerExecutor(const TreeRequest& request,
                                                      const QSharedPointer<CORVToolsServiceManager>& manager,
                                                      const QSharedPointer<CCommandExecutor>& start);
    // DEREGISTER over `stop`, which runs over the same manager.
    QSharedPointer<CCommandExecutor> deregisterExecutor(const TreeRequest& request,
                                                        const QSharedPointer<CORVToolsServiceManager>& manager,
                                                        const QSharedPointer<CCommandExecutor>& stop,
                                                        bool removeProvider);

    // STAGE, also inside DEPLOY and DEPLOYREBOOT: built in the order security utility,
    // CLEARSTAGING for internal use, STAGE; every executor with the request's flags.
    QSharedPointer<CCommandExecutor> stageExecutor(const TreeRequest& request, bool offline);

    // DEPLOY, or DEPLOYREBOOT with `deployReboot`: STAGE (its own CLEARSTAGING and security utility),
    // ACTIVATE, DEPLOYFINISH over that same ACTIVATE, then DEPLOY. DEPLOY follows the offline flag
    // and asks before a reboot; DEPLOYREBOOT is online throughout, reboots after an installation
    // that needs it and never asks.
    QSharedPointer<CCommandExecutor> deployExecutor(const TreeRequest& request, bool deployReboot);
    // The deployment commands' building blocks. ACTIVATE asks on the console with `prompt`.
    // DEPLOYFINISH over `activate`, which DEPLOY and DEPLOYREBOOT also hold themselves; it runs it
    // after an installation that needs a reboot only with `rebootAfter`.
    QSharedPointer<CCommandExecutor> activateExecutor(const TreeRequest& request, bool prompt);
    QSharedPointer<CCommandExecutor> deployFinishExecutor(const TreeRequest& request,
                                                          const QSharedPointer<CCommandExecutor>& activate,
                                                          bool rebootAfter, bool offline);

    // SET, also inside IMPORTCONFIG and IMPORTCONFIGFROMBRIX (from import): built in the order
    // service manager, START, STOP, REGISTER, DEREGISTER (keeping the provider), settings backup
    // exporter, SET, with one service manager for the four service executors.
    QSharedPointer<CSetCommandExecutor> setExecutor(const TreeRequest& request, bool fromImport);

    CKVRAdapter& m_adapter;
    CKVRInterface& m_interface;
};

#endif
