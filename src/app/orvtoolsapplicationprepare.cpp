// What runs before a command: which preparatory steps an on-demand command takes, and the
// provider migration with the restore after offline work.

#include "orvtoolsapplication.h"

#include "commandtable.h"
#include "configfile.h"
#include "global.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "pageshold.h"
#include "requestread.h"

static const char kOrvLogSource[] = "src/orvtoolsapplicationprepare";

namespace {
// What the type of a provider registration of this agent's version holds.
const QString AGENT_PROVIDER_VERSION = QStringLiteral("1.6.5");
const QString SERVER_SETTINGS_ARGUMENT = QStringLiteral("serversettings");
const QString IMPORTING_TEXT = QStringLiteral("Importing settings from backup");

}  // namespace

CORVTOOLSApplication::OnDemandSteps CORVTOOLSApplication::onDemandSteps(int index, const QStringList& arguments,
                                                                        bool offline)
{
    const CommandRow* row = commandRow(index);
    const unsigned preparation = row ? row->preparation : PREPARE_ALL;
    // STATUS and CONFIGURE about the appliance's settings alone, told by a whole argument.
    const bool serverSettings =
        (preparation & PREPARE_SETTINGS_FORM) && arguments.contains(SERVER_SETTINGS_ARGUMENT, Qt::CaseInsensitive);
    OnDemandSteps steps;
    steps.notice = (preparation & PREPARE_NOTICE) && !offline;
    steps.checkAndRestore = preparation & PREPARE_CONTROLLER;
    steps.migrateAndSync = (preparation & PREPARE_SYNC) && !serverSettings;
    steps.recover = (preparation & PREPARE_RECOVERY) && !serverSettings;
    // STATUS shows what it can of a request that could not be read, and ends with the read's code.
    steps.showsWhatItCan = index == CMD_STATUS;
    steps.mendsPages = index == CMD_SET;
    steps.step = preparation & PREPARE_STEP;
    steps.readsOnly = row && row->besideStep.beside == BesideStep::ReadsOnly;
    return steps;
}

bool CORVTOOLSApplication::migrateAndSync(bool silent, bool markRunning)
{
    // Finds the provider, or registers it; throws when neither works.
    const QString type = m_adapter.getORVZELTProviderType();
    const QString backup = CGlobal::g_zeltBinDir.absolutePath() + QLatin1Char('/') + SETTINGS_BACKUP_FILE;
    if (type.isEmpty())
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Could not read provider type from ZIRM"));
    else if (!type.contains(AGENT_PROVIDER_VERSION))
        replaceOtherVersionProvider(silent, backup);
    {
        // Whether the settings come back after offline work is decided on the hold's read of the
        // request, which the synchronisation then uses as it is.
        CPagesHold hold(m_interface);
        if (!hold.held())
            return false;
        if (type.isEmpty() || !type.contains(AGENT_PROVIDER_VERSION) || !offlineRestoreDue(hold)) {
            syncInHold(hold, markRunning);
            return true;
        }
    }
    restoreAfterOfflineWork(silent, backup);
    CPagesHold hold(m_interface);
    if (!hold.held())
        return false;
    syncInHold(hold, markRunning);
    return true;
}

void CORVTOOLSApplication::syncInHold(CPagesHold& hold, bool markRunning)
{
    // Their results are not looked at: each logs its own failures.
    m_interface.syncFromKVR(hold, true, true);
    if (markRunning)
        setServiceState(hold, ORVTOOLS_SERVICE_RUNNING);
}

bool CORVTOOLSApplication::offlineRestoreDue(CPagesHold& hold)
{
    if (offlineEnvironment)
        return false;
    // A missing member throws here too; unread, nothing is imported.
    return hold.readState().visit(
        [](const RequestStateFacts& request) {
            return CGlobal::sameWord(request.operationMode, SETTINGS_OPERATION_MODE_OFFLINE);
        },
        [](const RequestUnread&) { return false; });
}

RetCode CORVTOOLSApplication::replaceOtherVersionProvider(bool silent, const QString& backup)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Provider Migration: Removing ORV ZELT external provider"));
    RetCode removed = GENERAL_FAILURE;
    {
        // The old provider takes the pages with it: removed under the writers' lock, as every write
        // of them is (the lock's refusal is logged). Let go before the import, whose own hold
        // registers the agent afresh.
        CWritersLock lock;
        if (lock.held())
            removed = m_adapter.deregisterORVToolsNS();
    }
    if (removed != OK) {
        // The old provider stays; the next run tries again.
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to remove the ORVZELT external Provider"));
        return removed;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully removed ORVZELT external Provider"));
    // Read anew at their next use, from the provider that the adapter then registers.
    m_interface.unInitialize(ORVTOOLS_NS);
    m_interface.unInitialize(ORVTOOLS_SETTINGS_NS);
    m_interface.unInitialize(ORVTOOLS_SYSTEM_INVENTORY_NS);
    ORVLOG(LOGTYPE_INFO, IMPORTING_TEXT);
    return importSettingsFromBackup(silent, m_interface, m_adapter, offlineEnvironment, backup, false);
}

RetCode CORVTOOLSApplication::restoreAfterOfflineWork(bool silent, const QString& backup)
{
    ORVLOG(LOGTYPE_INFO, IMPORTING_TEXT);
    const RetCode imported =
        importSettingsFromBackup(silent, m_interface, m_adapter, offlineEnvironment, backup, false);
    // After a failed import "OperationMode" stays "Offline", and the next run imports again.
    if (imported == OK) {
        CPagesHold hold(m_interface);
        hold.write(ORVTOOLS_SETTINGS_NS, {{SETTINGS_OPERATION_MODE, SETTINGS_OPERATION_MODE_ONLINE}},
                   QStringLiteral("the operation mode Online"))
            .visit([]() {},
                   [](const NotWritten& notWritten) {
                       ORVLOG(LOGTYPE_ERROR, notWritten.text(QStringLiteral("The next command imports the backup "
                                                                            "again.")));
                   });
    }
    return imported;
}
