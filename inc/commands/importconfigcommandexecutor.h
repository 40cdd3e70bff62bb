#ifndef ORVZELT_IMPORTCONFIGCOMMANDEXECUTOR_H
#define ORVZELT_IMPORTCONFIGCOMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "commandexecutor.h"
#include "configfile.h"

class CHIntent;
class CSetCommandExecutor;

// IMPORTCONFIG: puts the settings of a configuration file (configfile.h) back by handing its
// records to the SET executor it owns (built for imports). The settings restore of the
// application runs the same command nested, with a second parameter "importeverything" for the
// full backup.
//
// Gate: "RequestStatus" (case ignored) "Idle", "Installing", "InstalledPendingReboot",
// "InstallFailed", "StageFailed", "Activated" or "ActivateFailed", or a file that the reader takes
// and whose every record holds what the agent holds already (CSetCommandExecutor::changesNothing:
// a restore, or the agent's own export, changes nothing in any state); anything else prints
// "Current deploy status is <status as read>. ImportConfig command is not allowed" (info).
//
// The file: the value of the first parameter when its PARAMETER_NAME_TAG is exactly "FILENAME",
// else empty.
//
// execute():
//   gate refuses                   the refusal; nothing else runs                           GENERAL_FAILURE (1)
//   otherwise "Importing configuration settings" (info), then
//   nothing at the path            "Unable to locate config file <path>" (error)            GENERAL_FAILURE (1)
//   the path holds a control       "Unable to locate config file <shown>: the path holds a
//   character (pathValueFault)     control character (U+....): name a file whose path holds
//                                  no control character" (error)                           GENERAL_FAILURE (1)
//   the reader refuses the file    "Error while reading config file <path>" (error); no
//   (a folder included)            record is applied, the reason is only in the log          GENERAL_FAILURE (1)
//   REBOOTMESSAGE is not           "Failed to import configuration settings: REBOOTMESSAGE in
//   printable (a tab, an escape;   <path> holds a control character (U+0009), which no reboot
//   isPrintableText)               message may hold. Remove it from the file." (error); nothing is
//                                  applied, no inventory step                              INVALID_PARAMETER_VALUE (15)
//   any other value holds a NUL or "Failed to import configuration settings: <KEY> in <path>
//   a carriage return (line-       holds a NUL (U+0000), which no value in the file may
//   ValueFault; the reader         hold. Remove it from the file." (error); nothing is
//   refuses it)                    applied, no inventory step                              INVALID_PARAMETER_VALUE (15)
//   BASELINEURI holds a URL whose  "Failed to import configuration settings: BASELINEURI in
//   credentials read "****" (a     <path> shows its password as "****", which is no address
//   shown copy, holdsMasked-       to store. Write the address with its password into the
//   UrlCredentials; any other      file, or leave BASELINEURI out of it and set it with SET."
//   record is taken as it is)      (error); nothing is applied, no inventory step          INVALID_PARAMETER_VALUE (15)
//   SET refused records (its       SET's messages, "Failed to import configuration settings:
//   refusedKeys), the others       <KEY>, <KEY> not applied; the file's other settings are
//   applied                        in place. Import it again once the request's state allows
//                                  them, or correct their values in the file." (error)       SET's (14, 15)
//   SET failed otherwise (a        SET's messages, "Failed to import configuration
//   write, REGISTER)               settings" (error)                                         SET's
//   SET's result 0                 SET's messages, "Configuration settings imported
//                                  successfully and will take effect during stage/deploy
//                                  operation" (info)                                         OK (0)
// With importEverything (the restore of an installation's full backup) SET takes the internal
// records too (CSetCommandExecutor::openInternalKeys), as in a self-update, and the REQUESTSTATUS
// record is handed to SET apart, last: after the other records and the inventory step, and only
// when SET's writes of the others went through (refused records aside), so that a run that dies
// or fails before it leaves the request's state as it was and the next restore imports again.
// After each outcome but the two refusals, the inventory step when importEverything is set or
// "IsSelfUpdate" reads true (read after SET ran, so an imported ISSELFUPDATE=true makes it due):
// importSystemInventoryNS, then the whole "SystemInventory" is replaced with the file's tree
// (logged only; it never changes the result).
// A setting missing or of another type in the cache throws its std::runtime_error.
class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                                 QList<QSharedPointer<CHIntent> > params, QSharedPointer<CSetCommandExecutor> set,
                                 bool importEverything);
    ~CImportConfigCommandExecutor() override;

    RetCode execute() override;
    // The request-state gate above; prints its refusal.
    bool isCommandAllowed() override;

    // The configuration file reader (CConfigFile), over this executor's own key tables.
    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& records);
    bool isConfigParameterNameValid(QString name, int& index);
    bool isConfigParameterValueValid(int index, QString value);

    // Reads "<StagingDirectory>/ExportedSystemInventoryData.json" (the staging directory as the
    // cache holds it now) into `inventory`, whose members it replaces; the file stays. 0 read;
    // 1 with an ERROR line: "File %1 does not exists", "Failed to read from %1", "Failed to create
    // JSON out of %1" (empty, not JSON, or an object without members).
    int importSystemInventoryNS(CHIntent& inventory);

    // The settings step both imports share: hands `records` to `set` and runs it; `importer`
    // prints the outcome (the texts above; for a SET that refused records, the failure text names
    // them). SET's result.
    static RetCode applyRecords(CCommandExecutor& importer, CSetCommandExecutor& set,
                                const QList<QSharedPointer<CHIntent> >& records);

private:
    friend class CCommandExecutorTestPeer;

    QString configFilePath() const;
    // The file's records, checked: 0, or the failure above (1 or 15) after its message.
    RetCode readRecords(const QString& path, QList<QSharedPointer<CHIntent> >& records);
    // A file the reader takes whose every record changes nothing (see the gate above).
    bool changesNothing();
    // Takes the records of SET key `key` out of `records`, in their order.
    static QList<QSharedPointer<CHIntent> > takeRecords(QList<QSharedPointer<CHIntent> >& records, int key);
    bool isInventoryDue();
    void importInventory();

    QList<QSharedPointer<CHIntent> > m_params;
    QSharedPointer<CSetCommandExecutor> m_setExecutor;
    bool m_importEverything;
    CConfigFile m_configFile;        // holds the two SET key tables
};

#endif
