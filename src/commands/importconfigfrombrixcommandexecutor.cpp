/*
 * Imports configuration settings from a mounted image. The image is the request's baseline,
 * mounted through CISOMounter. The config file is the one inside the first folder under the search
 * folder that matches the folder pattern. Its records are read through m_configFile and applied by
 * CImportConfigCommandExecutor::applyRecords with the SET executor. The command gate is checked
 * before mounting and again after the attach, once the settings namespace is uninitialized. Once
 * the mount succeeds, the image is dismounted on every way out, thrown exceptions included.
 */
#include "importconfigfrombrixcommandexecutor.h"

#include <QDir>
#include <QFile>

#include "deploygate.h"
#include "global.h"
#include "hintent.h"
#include "importconfigcommandexecutor.h"
#include "isomounter.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "orvtoolssettingsmembers.h"
#include "setcommandexecutor.h"

static const char kOrvLogSource[] = "src/importconfigfrombrixcommandexecutor";

CImportConfigFromBRIXCommandExecutor::CImportConfigFromBRIXCommandExecutor(bool silent, bool nested,
                                                                           CKVRAdapter& adapter,
                                                                           CKVRInterface& interface,
                                                                           QList<QSharedPointer<CHIntent> > parameters,
                                                                           QSharedPointer<CSetCommandExecutor> set)
    : CCommandExecutor(silent, nested, interface), m_kvrAdapter(adapter), m_parameters(parameters), m_setExecutor(set)
{
    // Its image's file is the self-update's own: ISSELFUPDATE=true in it takes the internal records
    // and the new baseline.
    if (m_setExecutor)
        m_setExecutor->acceptSelfUpdateRecords();
}

CImportConfigFromBRIXCommandExecutor::~CImportConfigFromBRIXCommandExecutor() = default;

bool CImportConfigFromBRIXCommandExecutor::isCommandAllowed()
{
    return requestStatusAllows(*this, m_interface, StateGate::ImportConfigFromBrix);
}

RetCode CImportConfigFromBRIXCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    RequestStateFacts request;
    // A state that cannot be read ends the command with its own code before anything is mounted,
    // so no dismount is needed on this path.
    if (const RetCode unread = readState(request); unread != OK)
        return unread;
    tell(QStringLiteral("Importing configuration settings"), MSG_INFO);
    const QString& image = request.baseline;

    CISOMounter mounter(m_kvrAdapter);
    QString mountPoint;
    const RetCode mounted = mounter.mountISO(image, mountPoint);
    // Busy virtual media only gets its own log line; both failures return the mounter's code
    // unchanged.
    if (mounted == VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to mount BRIX because Zirm virtual media is busy"));
        return mounted;
    }
    if (mounted != OK) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to mount BRIX"));
        return mounted;
    }

    // SET and its backup read settings through getters that throw: the image must not stay in the
    // controller's drive then, or every later attach finds the virtual media taken.
    RetCode result = GENERAL_FAILURE;
    try {
        result = importFromImage(mountPoint);
    } catch (...) {
        detach(mounter);
        throw;
    }
    // A failed dismount is only logged in detach, so the command still returns the import's
    // result.
    detach(mounter);
    return result;
}

QString CImportConfigFromBRIXCommandExecutor::configFilePath(const QString& mountPoint)
{
    const QDir folder(mountPoint + QLatin1Char('/') + BRIX_CONFIG_SEARCH_FOLDER);
    // Name filters ignore case unless told otherwise.
    const QStringList candidates = folder.entryList(QStringList{BRIX_CONFIG_FOLDER_PATTERN},
                                                    QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    // No matching folder yields an empty path, which importFromImage reports as a missing config
    // file.
    if (candidates.isEmpty())
        return QString();
    // Matches are sorted by name ignoring case and the first one wins: with folders "b" and "A",
    // the file is looked for under "A".
    return folder.path() + QLatin1Char('/') + candidates.first() + QLatin1Char('/') + BRIX_CONFIG_FILE_NAME;
}

RetCode CImportConfigFromBRIXCommandExecutor::importFromImage(const QString& mountPoint)
{
    // The attach may have taken its time: SET's gates and writes read the request as it is now,
    // and a request that is no longer the self-update's takes no record of its image.
    m_interface.unInitialize(ORVTOOLS_SETTINGS_NS);
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    const QString path = configFilePath(mountPoint);
    // A missing file is told as an error but returns OK, so the command does not count it as a
    // failure; only an unreadable file does.
    if (path.isEmpty() || !QFile::exists(path)) {
        tell(QStringLiteral("Config file %1 does not exist in BRIX").arg(path), MSG_ERROR);
        return OK;
    }
    QList<QSharedPointer<CHIntent> > records;
    if (!readConfigFileContents(path, records)) {
        tell(QStringLiteral("Error while reading config file %1").arg(path), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    // Applying the records goes through the SET executor held since construction, which this path
    // dereferences.
    return CImportConfigCommandExecutor::applyRecords(*this, *m_setExecutor, records);
}

void CImportConfigFromBRIXCommandExecutor::detach(CISOMounter& mounter)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Dismounting ISO\n"));
    if (mounter.disMount() != OK)
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Dismounting ISO failed\n"));
}

// The three methods below only forward to m_configFile, so parsing and name and value checks live
// there.
bool CImportConfigFromBRIXCommandExecutor::readConfigFileContents(QString path,
                                                                  QList<QSharedPointer<CHIntent> >& records)
{
    return m_configFile.readConfigFileContents(path, records);
}

bool CImportConfigFromBRIXCommandExecutor::isConfigParameterNameValid(QString name, int& index)
{
    return m_configFile.isConfigParameterNameValid(name, index);
}

bool CImportConfigFromBRIXCommandExecutor::isConfigParameterValueValid(int index, QString value)
{
    return m_configFile.isConfigParameterValueValid(index, value);
}
