#include "exportconfigcommandexecutor.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include "configfile.h"
#include "global.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "logmask.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"
#include "orvtoolssettingsmembers.h"
#include "outsidevalues.h"
#include "setvaluerules.h"
#include "stagingfolder.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/exportconfigcommandexecutor";

namespace {

const int LISTING_COLUMN_WIDTH = 50;
const int CONFIG_FILE_MODE = 0600;

QString booleanText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The FORCE and OPTIONALCOMPONENTS values: the words of the options of `object` that are set, in
// table order, joined by ","; empty (ERROR "Unable to read <name>") without the object.
QString setOptions(const QSharedPointer<CHIntent>& object, const QString& name, const QList<OptionWord>& words)
{
    if (!object) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to read %1").arg(name));
        return QString();
    }
    QStringList set;
    for (const OptionWord& option : words) {
        if (option.members.size() != 1)
            continue;  // a word for several options (ALL) is never written
        bool ok = false;
        if (object->gb(option.members.first(), ok) && ok)
            set << option.word;
    }
    return set.join(QLatin1Char(','));
}

// Writes the configuration file, readable and writable by its owner only: it holds the agent's
// settings. A link standing at the path is replaced, never written through; the text ends at a NUL.
bool writeConfigFile(const QString& text, const QString& path)
{
    const int nul = text.indexOf(QChar(0));
    return CGlobal::replaceFile(path, (nul >= 0 ? text.left(nul) : text).toUtf8(), CONFIG_FILE_MODE);
}

// A text member of a child object; empty when it is missing or no text.
QString textOf(const QSharedPointer<CHIntent>& object, const QString& member)
{
    bool ok = false;
    return object->type(member) == CHIntent::String ? object->gs(member, ok) : QString();
}

}  // namespace

CExportConfigCommandExecutor::CExportConfigCommandExecutor(bool silent, bool nested, bool backup,
                                                           CKVRInterface& interface,
                                                           QList<QSharedPointer<CHIntent> > params, bool full)
    : CCommandExecutor(silent, nested, interface), m_backup(backup), m_full(full), m_settings(interface),
      m_params(params)
{
}

CExportConfigCommandExecutor::~CExportConfigCommandExecutor() = default;

bool CExportConfigCommandExecutor::isCommandAllowed()
{
    return true;
}

RetCode CExportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return GENERAL_FAILURE;
    const QString path = exportPath();
    // The path comes from the command line: the file it names is made as root.
    const QString outside = pathValueFault(path);
    if (!outside.isEmpty()) {
        tell(QStringLiteral("Failed to export: the path %1 %2: %3")
                 .arg(shownValue(path), outside, unprintablePathAdvice(path, QStringLiteral("file"))),
             MSG_ERROR);
        return GENERAL_FAILURE;
    }
    // A backup of an unread request would restore a state nobody read.
    RequestFacts request;
    if (const RetCode unread = readFacts(request); unread != OK)
        return unread;
    const bool internal = m_full || (request.selfUpdate && !m_backup);
    m_request = request;
    m_path = path;
    m_unwritable.clear();

    QString fileText;
    if (internal)
        appendInternalRecords(fileText, request);
    QString listing = QStringLiteral("Exporting configuration setting to %1\n").arg(path);
    // The file holds the address as stored, so that an import gives it back (the file is root's
    // alone); the listing shows its credentials masked. The backups never hold it.
    if (!m_backup)
        appendListed(fileText, listing, KEY_BASELINEURI, request.baseline);
    appendListed(fileText, listing, KEY_FORCE,
                 setOptions(request.installationOptions(), QStringLiteral("InstallationOptions"), forceOptionWords()));
    fillRebootOptions(fileText, listing);
    appendListed(fileText, listing, KEY_STAGINGDIRECTORY, request.stagingDirectory);
    appendListed(fileText, listing, KEY_SAVELOGS, booleanText(request.saveLogs()));
    appendListed(fileText, listing, KEY_TPMBYPASSFLAG, booleanText(request.tpmBypass()));
    appendListed(fileText, listing, KEY_POLLINGINTERVALINMINUTES, QString::number(request.pollingInterval));
    appendListed(fileText, listing, KEY_IGNOREWARNINGS, booleanText(request.ignoreWarnings()));
    appendListed(
        fileText, listing, KEY_OPTIONALCOMPONENTS,
        setOptions(request.optionalComponents(), QStringLiteral("OptionalComponents"), optionalComponentWords()));
    appendListed(fileText, listing, KEY_MODE, request.mode);
    appendListed(fileText, listing, KEY_STAGERETRYCOUNT, QString::number(request.stageRetryCount()));

    RetCode result = OK;
    if (writeConfigFile(fileText, path)) {
        printUserMessage(listing, false, true, MSG_INFO);
        result = toldWritten(path);
    } else {
        tell(QStringLiteral("Failed to export: Unable to create %1 file").arg(path), MSG_ERROR);
        result = GENERAL_FAILURE;
    }
    if (internal)
        exportInventory();
    return result;
}

RetCode CExportConfigCommandExecutor::toldWritten(const QString& path)
{
    if (m_unwritable.isEmpty()) {
        tell(QStringLiteral("Exported to ") + path + QStringLiteral(" successfully"), MSG_INFO);
        return OK;
    }
    tell(QStringLiteral("Exported to %1 without %2: the file holds every other setting")
             .arg(path, m_unwritable.join(QStringLiteral(", "))),
         MSG_ERROR);
    // A backup serves its command as far as it goes: SET and DEPLOY go on.
    return m_backup ? OK : GENERAL_FAILURE;
}

QString CExportConfigCommandExecutor::exportPath()
{
    if (!m_params.isEmpty() && m_params.first()) {
        bool named = false;
        bool valued = false;
        const QString name = m_params.first()->gs(PARAMETER_NAME_TAG, named);
        const QString value = m_params.first()->gs(PARAMETER_VALUE_TAG, valued);
        if (named && name == FILENAME_PARAMETER && !value.isEmpty())
            return value;
    }
    return formConfigFileName();
}

QString CExportConfigCommandExecutor::formConfigFileName()
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + EXPORT_CONFIG_DEFAULT_FILE_NAME +
           QLatin1Char('_') + QDate::currentDate().toString(QStringLiteral("dd-MM-yyyy")) + QLatin1Char('_') +
           QTime::currentTime().toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".dat");
}

void CExportConfigCommandExecutor::appendInternalRecords(QString& fileText, const RequestFacts& request)
{
    const bool selfUpdate = !m_full || request.selfUpdate;
    appendRecord(fileText, KEY_ISSELFUPDATE, booleanText(selfUpdate));
    appendRecord(fileText, KEY_OPERATIONREQUESTOR, request.requestor);
    appendRecord(fileText, KEY_ORVMAVOPID, QString::number(request.enginePid));
    appendRecord(fileText, KEY_REQUESTSTATUS, request.state);
    appendRecord(fileText, KEY_BASELINEVERSION, request.baselineVersion());
}

bool CExportConfigCommandExecutor::appendRecord(QString& fileText, SetKey key, const QString& value)
{
    QString fault;
    if (CConfigFile::appendRecord(fileText, key, value, &fault))
        return true;
    // Written so, the value would end its line early and the rest would read as records: the
    // record is left out and the rest of the file written.
    const QString name = CConfigFile::nameOf(key);
    m_unwritable << name;
    const SetKeyRow* row = setKeyRow(key);
    const QString advice = row && row->internal ? QStringLiteral("An import of the file leaves %1 as it is.").arg(name)
                                                : QStringLiteral("Set %1 without it to have it written.").arg(name);
    tell(QStringLiteral("%1 is left out of %2: its value %3 %4, which cannot be written as one line. %5")
             .arg(name, m_path, shownValue(value), fault, advice),
         MSG_ERROR);
    return false;
}

void CExportConfigCommandExecutor::appendListed(QString& fileText, QString& listing, SetKey key, const QString& value)
{
    if (!appendRecord(fileText, key, value))
        return;
    // The fixed label goes in first, so that a value holding "%2" stays as it is.
    listing += QStringLiteral("%1:  %2\n")
                   .arg(QLatin1String(setKeyRow(key)->exportLabel), -LISTING_COLUMN_WIDTH, QLatin1Char('.'))
                   .arg(maskUrlPasswords(shownValue(value)), -LISTING_COLUMN_WIDTH);
}

void CExportConfigCommandExecutor::fillRebootOptions(QString& fileText, QString& listing)
{
    const QSharedPointer<CHIntent> reboot = m_request->rebootOptions();
    if (!reboot) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to read RebootOptions"));
        return;
    }
    appendListed(fileText, listing, KEY_REBOOTALLOWED, textOf(reboot, REBOOT_OPTION_ACTION));
    // A message another writer stored with a line break would break the file's lines, and no import
    // takes a control character: each goes as a blank.
    const QString message = withUnprintableBlanked(textOf(reboot, REBOOT_OPTION_MESSAGE));
    // One that no value line gives back (SET refuses it) would be read as a comment or a header: it
    // is left out, and the log and console say so. Blanks around it are trimmed by the reader.
    if (message.isEmpty() || CConfigFile::carriesValue(message))
        appendListed(fileText, listing, KEY_REBOOTMESSAGE, message);
    else
        tell(QStringLiteral("RebootMessage \"%1\" is left out of the configuration file: no file can hold a "
                            "message that is blank, begins with \"#\" or \"//\", or reads \"[<...>]\". Set another "
                            "one with SET REBOOTMESSAGE=<message>.")
                 .arg(message),
             MSG_WARNING);
    // A delay that does not read would be written as the getter's failure value, which no import
    // accepts: the record is left out instead.
    bool readable = false;
    const int delay = reboot->gi(REBOOT_OPTION_DELAY_SECONDS, readable);
    if (readable)
        appendListed(fileText, listing, KEY_REBOOTDELAY, QString::number(delay));
}

void CExportConfigCommandExecutor::exportInventory()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Exporting system inventory content"));
    if (exportSystemInventoryNS() != 0)
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to export system inventory content"));
    else
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully exported system inventory content"));
}

int CExportConfigCommandExecutor::exportSystemInventoryNS()
{
    CORVToolsSystemInventoryNS inventory;
    m_settings.getORVToolsSystemInventoryNS(inventory);   // not loaded: exported empty
    inventory.removeMember(TYPE_TAG);
    QString json = inventory.toJsonFromHIntent();

    // An empty name would put the file into "/"; the copy goes only into a folder of the agent's
    // own, from which an import takes it back (CStagingFolder), at the path that was checked.
    CStagingFolder staging(m_request->stagingDirectory);
    if (staging.path().isEmpty() || !staging.isReady() || !staging.makeOwn()) {
        ORVLOG(
            LOGTYPE_ERROR,
            QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(staging.path()));
        return 1;
    }
    const QString file = staging.ownPath() + QLatin1Char('/') + CStagingLayout::INVENTORY_COPY_FILE;
    // The staging directory is named by a setting: the file is replaced whole in the folder as it
    // was checked, so a link standing at its place is replaced, never written through.
    CFileReplacement replacement(staging.own(), CStagingLayout::INVENTORY_COPY_FILE);
    const QByteArray content = json.toUtf8();
    if (!replacement.write(content.constData(), content.size()) || !replacement.commit(0644)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Could not write to %1; system inventory export failed").arg(file));
        return 1;
    }
    return 0;
}
