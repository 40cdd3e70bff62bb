#ifndef ORVZELT_EXPORTCONFIGCOMMANDEXECUTOR_H
#define ORVZELT_EXPORTCONFIGCOMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <optional>

#include "commandexecutor.h"
#include "setkeys.h"

class CHIntent;

// EXPORTCONFIG: writes the agent's settings into a configuration file (configfile.h) and lists
// them. The same class writes the two backups, built nested through
// CCommandExecutorFactory::formExportConfigCommandExecutorObject.
//
// The path: the value of the first parameter when its PARAMETER_NAME_TAG is exactly "FILENAME"
// and the value is not empty; else formConfigFileName(). The records, in this order:
//   ISSELFUPDATE, OPERATIONREQUESTOR, ORVMAVOPID,   when "internal": `full`, or "IsSelfUpdate" true
//   REQUESTSTATUS, BASELINEVERSION                  and no backup. ISSELFUPDATE is "true" unless
//                                                   `full` (then the real value)
//   BASELINEURI                                     unless `backup`
//   FORCE, REBOOTALLOWED, REBOOTMESSAGE, REBOOTDELAY, STAGINGDIRECTORY, SAVELOGS, TPMBYPASSFLAG,
//   POLLINGINTERVALINMINUTES, IGNOREWARNINGS, OPTIONALCOMPONENTS, MODE, STAGERETRYCOUNT
// Booleans "true"/"false", integers in decimal; REBOOTMESSAGE with each character that SET would
// refuse in it (a line break, a tab) as a blank (withUnprintableBlanked), and left out, with a
// warning ("RebootMessage "<message>" is left out of the configuration file: ..."), when no value
// line gives it back (CConfigFile::carriesValue; SET refuses such a message). No "RebootOptions":
// no reboot records; one without a readable "DelaySeconds": no REBOOTDELAY (the file stays
// importable). BASELINEURI holds
// the address as stored, credentials included, so that an import gives it back; the listing (and
// so the log) shows them as "****" (maskUrlPasswords). The file is made afresh with mode 0600 (a
// link at the path replaced, never written through).
//
// execute():
//   the path holds a    "Failed to export: the path <shown> holds a control character (U+....):
//   control character   name a file whose path holds no control character" (error); nothing
//                       else runs                                                            GENERAL_FAILURE (1)
//   file written whole  the listing (public records only), "Exported to <path> successfully"  OK (0)
//   a value holds a     for each such record, as it is met: "<KEY> is left out of <path>: its
//   line break, a CR    value <shown> holds a line break (U+000A), which cannot be written as
//   or a NUL            one line. Set <KEY> without it to have it written." ("An import of the
//                       file leaves <KEY> as it is." for an internal key) (error); the file is
//                       written with every other record, the listing without the record, then
//                       "Exported to <path> without <KEY>, ...: the file holds every other
//                       setting" (error)                                    GENERAL_FAILURE (1);
//                                                                           a backup: OK (0)
//   file not written    "Failed to export: Unable to create <path> file" (error); an earlier
//                       file at <path> stays as it was                                          GENERAL_FAILURE (1)
//   a member missing or of another type: the cache's std::runtime_error, before any file or
//   message
// When internal, the inventory copy follows either way and never changes the result.
class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    CExportConfigCommandExecutor(bool silent, bool nested, bool backup, CKVRInterface& interface,
                                 QList<QSharedPointer<CHIntent> > params, bool full);
    ~CExportConfigCommandExecutor() override;

    RetCode execute() override;
    // Always true: the settings can be exported in every request state.
    bool isCommandAllowed() override;

    // "<executable's folder>/ORVVeltaToolsConfiguration_dd-MM-yyyy_hh-mm-ss.dat", local time.
    QString formConfigFileName();
    // Appends the reboot records to the file text and their lines to the listing.
    void fillRebootOptions(QString& fileText, QString& listing);
    // Writes the inventory copy (the "SystemInventory" namespace without "Type", "{}" when it
    // cannot be loaded) into the staging directory, never through a link in its place: 0 written,
    // 1 not (the staging directory missing, or the file not written; logged at ERROR).
    int exportSystemInventoryNS();

private:
    friend class CCommandExecutorTestPeer;

    QString exportPath();
    void appendInternalRecords(QString& fileText, const RequestFacts& request);
    // One record; false for a value the file cannot hold as one line (CConfigFile::appendRecord),
    // which is left out, told (the ERROR line of the table above) and its key noted in
    // m_unwritable.
    bool appendRecord(QString& fileText, SetKey key, const QString& value);
    // One public record and its listing line (the value shown escaped and masked), under the key's
    // export label (setkeys.h); a record left out gets no line.
    void appendListed(QString& fileText, QString& listing, SetKey key, const QString& value);
    // The last line of a written file and the result: OK, or for a file without a left-out
    // record GENERAL_FAILURE (a backup's OK).
    RetCode toldWritten(const QString& path);
    void exportInventory();

    bool m_backup;
    bool m_full;
    CKVRInterface& m_settings;   // the process's cache, the one the base holds too
    QList<QSharedPointer<CHIntent> > m_params;
    QString m_path;            // the file of this run
    QStringList m_unwritable;  // the keys of this run whose value cannot be one line of the file
    std::optional<RequestFacts> m_request;  // the agent's pages as this run read them
};

#endif
