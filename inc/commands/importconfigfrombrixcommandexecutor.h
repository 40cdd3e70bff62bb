#ifndef ORVZELT_IMPORTCONFIGFROMBRIXCOMMANDEXECUTOR_H
#define ORVZELT_IMPORTCONFIGFROMBRIXCOMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "commandexecutor.h"
#include "configfile.h"

class CHIntent;
class CSetCommandExecutor;
class CISOMounter;
class CKVRAdapter;

// Where the agent's own configuration lies inside a baseline image, below its mount point: the
// first folder of BRIX_CONFIG_SEARCH_FOLDER matching BRIX_CONFIG_FOLDER_PATTERN (directories
// only, case ignored, sorted by name with case ignored), and in it BRIX_CONFIG_FILE_NAME.
inline const QString BRIX_CONFIG_SEARCH_FOLDER = QStringLiteral("orv/swpackages");
inline const QString BRIX_CONFIG_FOLDER_PATTERN = QStringLiteral("orvzelt-1.0.1-*.linux.x86_64_conf");
inline const QString BRIX_CONFIG_FILE_NAME = QStringLiteral("orvzelt_cfg.dat");

// IMPORTCONFIGFROMBRIX: during a self-update of the agent, applies the configuration file that
// the baseline image carries: attaches the image named by "UriBaseline" through the controller's
// virtual media, reads the file with the configuration file reader (configfile.h) and hands the
// records to the SET executor it owns (built for imports), then detaches the image. The factory
// builds the whole tree nested: its messages reach the log only.
//
// Gate: "IsSelfUpdate" true and "RequestStatus" "Installing" (case ignored); both are read every
// time. Otherwise "Current deploy status is <status as read>. ImportConfig command is not
// allowed" (info).
//
// execute():
//   gate refuses                    the refusal; nothing attached                            GENERAL_FAILURE (1)
//   otherwise "Importing configuration settings" (info), one attach, never retried:
//   virtual media busy              ERROR "Unable to mount BRIX because Zirm virtual media is
//                                   busy"; no detach                           VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED (28)
//   any other attach failure        ERROR "Unable to mount BRIX"; no detach                   the
//                                                                                             mounter's
//   the gate, on "RequestStatus" read afresh after the attach, refuses: the request changed
//   while the image was attached                                                            GENERAL_FAILURE (1)
//   no matching folder, or no file  "Config file <path> does not exist in BRIX" (error; the
//                                   path empty when no folder matched)                       OK (0)
//   the reader refuses the file     "Error while reading config file <path>" (error); SET
//                                   does not run                                             GENERAL_FAILURE (1)
//   SET's result not 0              "Failed to import configuration settings" (error), with
//                                   the records SET refused named as IMPORTCONFIG does       SET's
//   SET's result 0                  "Configuration settings imported successfully and will
//                                   take effect during stage/deploy operation" (info)        OK (0)
// After a successful attach every way out, an exception included, logs "Dismounting ISO\n" and
// detaches; a failed detach logs "Dismounting ISO failed\n" (INFO) and changes no result. An
// exception is passed on after the detach. A setting missing or of another type in the cache
// throws its std::runtime_error.
class CImportConfigFromBRIXCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigFromBRIXCommandExecutor(bool silent, bool nested, CKVRAdapter& adapter, CKVRInterface& interface,
                                         QList<QSharedPointer<CHIntent> > parameters,
                                         QSharedPointer<CSetCommandExecutor> set);
    ~CImportConfigFromBRIXCommandExecutor() override;

    RetCode execute() override;
    // The gate above; prints its refusal.
    bool isCommandAllowed() override;

    // The configuration file reader (CConfigFile), over this executor's own key tables.
    bool readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& records);
    bool isConfigParameterNameValid(QString name, int& index);
    bool isConfigParameterValueValid(int index, QString value);

    // The configuration file of the image mounted at `mountPoint`; empty when no folder matches
    // (also when the search folder is missing).
    static QString configFilePath(const QString& mountPoint);

private:
    friend class CCommandExecutorTestPeer;

    // What follows the attach: the file's records through SET.
    RetCode importFromImage(const QString& mountPoint);
    void detach(CISOMounter& mounter);

    CKVRAdapter& m_kvrAdapter;
    QList<QSharedPointer<CHIntent> > m_parameters;   // kept, never read
    QSharedPointer<CSetCommandExecutor> m_setExecutor;
    CConfigFile m_configFile;        // holds the two SET key tables
};

#endif
