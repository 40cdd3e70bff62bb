#ifndef ORVZELT_EXECUTORTESTPEER_H
#define ORVZELT_EXECUTORTESTPEER_H

#include <QSharedPointer>
#include <QString>

#include "clearstagingdirectorycommandexecutor.h"
#include "commandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "importconfigcommandexecutor.h"
#include "importconfigfrombrixcommandexecutor.h"
#include "importkeyscommandexecutor.h"
#include "setcommandexecutor.h"
#include "stagecommandexecutor.h"
#include "statuscommandexecutor.h"

class CORVToolsServiceManager;
class CSecurityUtility;

// Reaches the fields of built executors for the tests of the executor factory: the quiet flags of
// the base and the own fields of each executor class that declares this peer its friend. An
// executor that owns others keeps them in named fields and gets an accessor here, so that a test
// can check the classes, flags and sharing (by pointer identity) of a whole tree.
class CCommandExecutorTestPeer
{
public:
    static bool silent(const CCommandExecutor& executor) { return executor.m_silent; }
    // STAGE's decision (CCommandExecutor::decide) in a hold of its own, as STAGE makes it before
    // its work: for a test that runs one part of the step alone.
    static RetCode decide(CStageCommandExecutor& executor, Step step)
    {
        CPagesHold hold(executor.m_interface);
        executor.m_ownRun.reset();
        return executor.decide(hold, step, executor.m_ownRun);
    }
    static bool nested(const CCommandExecutor& executor) { return executor.m_nested; }
    static const CKVRInterface* interface(const CCommandExecutor& executor) { return &executor.m_interface; }

    // The service commands (START, STOP, REGISTER, DEREGISTER): their shared manager, nested
    // executor and own flags.
    template <class Executor>
    static QSharedPointer<CORVToolsServiceManager> serviceManager(const Executor& executor)
    {
        return executor.m_serviceManager;
    }
    template <class Executor>
    static QSharedPointer<CCommandExecutor> startExecutor(const Executor& executor)
    {
        return executor.m_startExecutor;
    }
    template <class Executor>
    static QSharedPointer<CCommandExecutor> stopExecutor(const Executor& executor)
    {
        return executor.m_stopExecutor;
    }
    template <class Executor>
    static bool zirmAccessible(const Executor& executor)
    {
        return executor.m_zirmAccessible;
    }
    template <class Executor>
    static bool removeProvider(const Executor& executor)
    {
        return executor.m_removeProvider;
    }
    template <class Executor>
    static QString servicePath(const Executor& executor)
    {
        return executor.m_servicePath;
    }

    // The deployment commands: their nested executors and own flags.
    template <class Executor>
    static QSharedPointer<CCommandExecutor> activateExecutor(const Executor& executor)
    {
        return executor.m_activateExecutor;
    }
    template <class Executor>
    static auto deployFinishExecutor(const Executor& executor)
    {
        return executor.m_deployFinishExecutor;
    }
    template <class Executor>
    static auto stageExecutor(const Executor& executor)
    {
        return executor.m_stageExecutor;
    }
    template <class Executor>
    static bool offline(const Executor& executor)
    {
        return executor.m_offline;
    }
    template <class Executor>
    static bool prompt(const Executor& executor)
    {
        return executor.m_prompt;
    }
    template <class Executor>
    static bool rebootAfter(const Executor& executor)
    {
        return executor.m_rebootAfter;
    }
    template <class Executor>
    static bool deployReboot(const Executor& executor)
    {
        return executor.m_deployReboot;
    }

    static bool backup(const CExportConfigCommandExecutor& executor) { return executor.m_backup; }
    static bool full(const CExportConfigCommandExecutor& executor) { return executor.m_full; }
    static QList<QSharedPointer<CHIntent> > parameters(const CExportConfigCommandExecutor& executor)
    {
        return executor.m_params;
    }

    static QList<QSharedPointer<CHIntent> > parameters(const CSetCommandExecutor& executor)
    {
        return executor.m_parameterList;
    }
    static QSharedPointer<CCommandExecutor> registerExecutor(const CSetCommandExecutor& executor)
    {
        return executor.m_registerExecutor;
    }
    static QSharedPointer<CCommandExecutor> deregisterExecutor(const CSetCommandExecutor& executor)
    {
        return executor.m_deregisterExecutor;
    }
    static QSharedPointer<CCommandExecutor> backupExecutor(const CSetCommandExecutor& executor)
    {
        return executor.m_backupExportExecutor;
    }
    static bool fromImport(const CSetCommandExecutor& executor) { return executor.m_fromImport; }

    static bool internalUse(const CClearStagingDirectoryCommandExecutor& executor) { return executor.m_internalUse; }
    static QSharedPointer<CCommandExecutor> clearStagingExecutor(const CStageCommandExecutor& executor)
    {
        return executor.m_clearStagingExecutor;
    }
    static QSharedPointer<CSecurityUtility> securityUtility(const CStageCommandExecutor& executor)
    {
        return executor.m_securityUtility;
    }
    static bool offline(const CStageCommandExecutor& executor) { return executor.m_offline; }
    // The imports: the SET executor they own and the parameters they were given.
    template <class Executor>
    static QSharedPointer<CCommandExecutor> setExecutor(const Executor& executor)
    {
        return executor.m_setExecutor;
    }
    static QList<QSharedPointer<CHIntent> > parameters(const CImportConfigCommandExecutor& executor)
    {
        return executor.m_params;
    }
    static bool importEverything(const CImportConfigCommandExecutor& executor) { return executor.m_importEverything; }
    static QList<QSharedPointer<CHIntent> > parameters(const CImportConfigFromBRIXCommandExecutor& executor)
    {
        return executor.m_parameters;
    }
    static const CKVRAdapter* adapter(const CImportConfigFromBRIXCommandExecutor& executor)
    {
        return &executor.m_kvrAdapter;
    }
    static QList<QSharedPointer<CHIntent> > parameters(const CImportKeysCommandExecutor& executor)
    {
        return executor.m_parameters;
    }
    static QSharedPointer<CSecurityUtilityLinux> securityUtility(const CImportKeysCommandExecutor& executor)
    {
        return executor.m_securityUtility;
    }
    static QString keyDirectory(const CImportKeysCommandExecutor& executor) { return executor.m_keyDirectory; }

    static bool offline(const CStatusCommandExecutor& executor) { return executor.m_offline; }
    static bool serverSettingsOnly(const CStatusCommandExecutor& executor) { return executor.m_serverSettingsOnly; }
};

#endif
