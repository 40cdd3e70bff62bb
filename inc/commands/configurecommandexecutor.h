#ifndef ORVZELT_CONFIGURECOMMANDEXECUTOR_H
#define ORVZELT_CONFIGURECOMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "commandexecutor.h"

class CHIntent;
class CKVRAdapter;

// The program files of the two kinds of task, their signature files (which also mark the right
// USB medium) and the chunk keys of their programs in a blob listing.
inline const QString BIOS_ACTUATOR_ZIP = QStringLiteral("biosActuatorZIP");
inline const QString BIOS_ACTUATOR_ZIP_SIG = QStringLiteral("biosActuatorZIP.sig");
inline const QString LOCALSTORAGE_ACTUATOR_ZIP = QStringLiteral("localStorageActuatorZIP");
inline const QString LOCALSTORAGE_ACTUATOR_ZIP_SIG = QStringLiteral("localStorageActuatorZIP.sig");
inline const QString REGEX_BIOS = QStringLiteral("(biosActuatorZIP[0-9]*)");
inline const QString REGEX_STORAGE = QStringLiteral("(localStorageActuatorZIP[0-9]*)");

// Where the stage step puts the medium's keys and signatures (a fixed system path).
inline const QString CONFIGURE_SIGNATURE_FOLDER = QStringLiteral("/opt/orv/orvzelt/signature_files/");

// The state a task result is written with: "Activated", "Running", and "Failed" for every other
// value.
enum OfflineStatus : int { OFFLINE_ACTIVATED = 0, OFFLINE_RUNNING = 1, OFFLINE_FAILED = 2 };

// CONFIGURE: offline BIOS and local-storage configuration, in two invocations.
//   "stage"              copies the files of the USB medium that carries the programs'
//                        signatures and keys into the signature folder
//   "options=BIOS", "options=LOCALSTORAGE" (or both; with "serversettings" on the appliance's
//                        task list "hxtasksettings", else the agent's "tasksettings")
//                        runs every pending task of the requested kinds in ascending "Order":
//                        "Running", then its program fetched from the blob store in chunks,
//                        joined, checked with gpg against the medium's keys and run with python;
//                        "Activated"/"Success" or "Failed" with a message id. After the first
//                        failing task the offline logs go to the blob store and the walk stops.
// Never reads or writes "RequestStatus". Exceptions of the namespace cache pass through. Beside
// another process's step at work it does not run (the command table's gate: 1): its programs would
// change the devices an installing engine flashes.
//
// execute():
//   online (offline flag false)        "Configure Command, Mode is recognised as Online. Will
//                                      not continue" (INFO)                                GENERAL_FAILURE (1)
//   no BIOS, LOCALSTORAGE or STAGE     INFO log "None of the flags are set. ..." only       GENERAL_FAILURE (1)
//   "stage" (wins over the options)    signature files copied                              OK (0)
//                                      no medium, more than one, folder or copy failure
//                                      (ERROR logged)                                      GENERAL_FAILURE (1)
//   task walk: nothing queued (empty or missing list)                                      GENERAL_FAILURE (1)
//              every queued task of a requested kind succeeded or was skipped, or none
//              was of a requested kind                                                     OK (0)
//              a task failed: logs gathered ("Successful collection of gatherlogs during
//              offline mode" INFO / "Collection of gatherlogs during offline mode failed"
//              ERROR), the walk stops                                                      GENERAL_FAILURE (1)
//
// A task's message ids when it fails: "InvalidConfigureScript" (ProgramName without "/", or a
// refused program or namespace name; printed), "ScriptReadFromBlobFailed" (no chunk, a failed
// listing or chunk read, a failed join; printed), "SignatureValidationFailed" (written, then
// printed), "UnableToRunScript", or the id of the program's exit code (mapExitCodeForConfigure;
// both written only). Exit 0, and 16 for a storage program, is "Success".
//
// Every child process (mount, gpg, python) runs from an argument vector, never through a shell.
class CConfigureCommandExecutor : public CCommandExecutor
{
public:
    CConfigureCommandExecutor(bool silent, bool nested, QList<QSharedPointer<CHIntent> > parameters,
                              CKVRInterface& interface, CKVRAdapter& adapter, bool offline, bool serverSettings);
    ~CConfigureCommandExecutor() override;

    RetCode execute() override;
    // Refuses online and when no request flag is set; sets the flags from the parameters as it
    // goes (a value holding "LOCALSTORAGE" or "BIOS", a name holding "STAGE", case ignored; only
    // ever set).
    bool isCommandAllowed() override;

    // The work directory's "stagingdirectory", absolute; the "StagingDirectory" setting is not read.
    QString getStagingDirectoryPath();
    // The mount points of the USB media: file systems mounted read-only ("ro" among the options)
    // from a block device on a USB bus (CGlobal::isUsbBlockDevice), no FUSE file system among
    // them, joined by blanks; empty when
    // `mount` cannot be run or fails, or none is mounted. The stage step refuses more than one.
    QString getFloppyDevicePath();

    // One task of the list: 1 for an index beyond it or a task without "Properties",
    // "TaskResults" or "BaselineSettings"; 0 for a task that is not "Pending" (skipped, message
    // printed); otherwise "Running" is written and the task run's result returned.
    int configureAndUpdateTask(QList<QSharedPointer<CHIntent> > tasks, int index, int count);
    // Writes one task's result as a list of `count` tasks in which every other task is
    // {"Properties": null}: onto the appliance's task list with serversettings, else onto the
    // agent's, followed by the copy of this task's results to the appliance, all in one hold of the
    // writers' lock. 0 written; else what was not written is told (ERROR) with `wayOut`, and its
    // code given.
    RetCode updateORVToolsNSTaskResults(int index, QString messageId, OfflineStatus status, int count,
                                        const QString& wayOut = QString());

    // The run of one task that has just been marked "Running": its final state is written here.
    // 0 when its program ran and succeeded, 1 otherwise (1 without a write for a null node or one
    // without "BaselineSettings").
    int configureAndUpdateResults(QSharedPointer<CHIntent> properties, int index, int count);
    // Reads the blob `key` of `blobNamespace` into folder + key and returns that path; empty
    // (ERROR "Copying of file %1 from Blob failed") for an empty key or a read that failed.
    QString copyFileFromBlobToPath(QString key, QString folder, QString blobNamespace);
    // Joins the chunk files into folder + "biosActuatorZIP" / "localStorageActuatorZIP" (type
    // "BIOS" / "STORAGE", case ignored), in the numeric order of the digits after that name
    // (1, 2, 10; equal numbers in the given order). No file: 1; one file: 0, nothing joined;
    // two or more: 0 when joined. The joined file replaces the old one whole, never through a
    // link.
    int aggregateZipFiles(QString type, QString folder, QStringList files);
    // 0 when folder + fileName verifies with gpg against its signature in the signature folder
    // and the medium's keys ("*.pub" there), imported into a keyring of the agent's own made
    // afresh for this check; 1 otherwise.
    int validateSignature(QString folder, QString fileName);
    // The message id of a program's failing exit code: type "BIOS" (case ignored) reads the
    // BIOS table, any other type the storage table; "IncorrectExitCodeForConfigure" otherwise.
    static QString mapExitCodeForConfigure(int exitCode, QString type);

private:
    // The way out of a task's final result not written.
    static const QString RESULT_IN_LOG;
    // Whether a failing task's message id is also printed (as information), and when.
    enum Announce { PRINT_THEN_WRITE, WRITE_THEN_PRINT, WRITE_ONLY };

    RetCode stageSignatureFiles();
    RetCode runRequestedTasks();
    int runTaskIfRequested(const QList<QSharedPointer<CHIntent> >& tasks, const QString& type, int index, int count);
    void gatherLogsAfterFailure();
    int failTask(int index, int count, const QString& messageId, Announce announce);
    // The chunk keys of the task kind in the listing of the blob namespace; none when the
    // listing fails.
    QStringList listChunkKeys(const QString& type, const QString& blobNamespace);
    // Reads every key into the configure folder; false at the first read that fails.
    bool readChunks(const QStringList& keys, const QString& folder, const QString& blobNamespace, QStringList& chunks);
    bool importMediumKeys(const QString& signatures, const QString& keyring);
    int runProgram(const QString& folder, const QString& program, const QString& type, int index, int count);
    QString configureFolder();
    QString keyringFolder();

    CKVRAdapter& m_kvrAdapter;
    bool m_offline;
    bool m_serverSettings;
    bool m_biosRequested = false;
    bool m_localStorageRequested = false;
    bool m_stageRequested = false;
    QList<QSharedPointer<CHIntent> > m_parameters;
};

#endif
