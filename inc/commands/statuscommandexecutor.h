#ifndef ORVZELT_STATUSCOMMANDEXECUTOR_H
#define ORVZELT_STATUSCOMMANDEXECUTOR_H

#include <QString>

#include "commandexecutor.h"

// STATUS: shows where the agent stands, in one of two forms.
//   the report (no parameter)       CORVToolsReport over the cache, to the console, with the
//                                   task states of "tasksettings" when offline ("N/A" online);
//                                   then, while another agent process claims a step
//                                   (CStepAtWork), "<step> is at work in another ORV ZELT process
//                                   (process id <pid>, since <yyyy-MM-dd hh:mm:ss>)." (INFO)
//   the summary ("serversettings")  the appliance's request from "OrvServerSettings":
//       "Update Manager URL"  "ApplianceUri"
//       "Deploy Type"         "InstallType"
//       "Task Status"         "Bios:<state>; LocalStorage:<state>; Deploy:<State>" (a state
//                             read empty shows "N/A"; "Deploy:" shows "State" as it is)
//       "Baseline URI"        "BaselineUri"
//       "Force Deploy"        "Yes" when "ForceInstall" reads true, else "No"
//     each line the label filled with '.' to 40 characters, ": ", the value filled with blanks
//     to 40 characters, nothing cut; printed with CGlobal::printOnConsole even when silent, never
//     logged. Without an "InstallState" object: INFO "Unable to read InstallState from
//     orvserversettings namespace" and no line. Other missing members read empty, or false.
// Runs in every request state and writes nothing itself.
//
// execute():
//   the form's namespaces could not be loaded at all: for the report neither "ORVZELT" nor
//   "Settings", for the summary "OrvServerSettings" (what could be printed is printed)    GENERAL_FAILURE (1)
//   otherwise                                                                              OK (0)
// An exception of the cache or the report (a member of another type) passes through.
class CStatusCommandExecutor : public CCommandExecutor
{
public:
    CStatusCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool offline, bool serverSettingsOnly);
    ~CStatusCommandExecutor() override;

    RetCode execute() override;
    // Always true; execute does not ask.
    bool isCommandAllowed() override;
    // Prints the summary; always 1 (not read).
    int displayServerSettingsOnlyStatus();

    // The summary's tasks: the state of the last task of each type (BIOS, STORAGE; case ignored)
    // in the appliance's list, "" when none or when its "TaskResults" lack a "TaskState". A task
    // without "Properties", "BaselineSettings" or "Type" is passed over.
    void readApplianceTaskStates(QString& bios, QString& storage);
    // One summary line: the label filled with "." to 40 characters, ": ", the value shown escaped
    // (shownValue) and filled with blanks to 40 characters.
    static QString summaryLine(const QString& label, const QString& value);

private:
    friend class CCommandExecutorTestPeer;

    bool m_offline;
    bool m_serverSettingsOnly;
};

#endif
