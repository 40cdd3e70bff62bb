#include "importconfigcommandexecutor.h"

#include <QFileInfo>

#include "deploygate.h"
#include "global.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "logmask.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "setcommandexecutor.h"
#include "setvaluerules.h"
#include "stagingfolder.h"
#include "staginglayout.h"

static const char kOrvLogSource[] = "src/importconfigcommandexecutor";

namespace {
// The inventory copy an export wrote: no larger than the controller's answer it came from.
const qint64 INVENTORY_COPY_LIMIT = CGlobal::ANSWER_OUTPUT_CAP;
}  // namespace

CImportConfigCommandExecutor::CImportConfigCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                                                           QList<QSharedPointer<CHIntent> > params,
                                                           QSharedPointer<CSetCommandExecutor> set,
                                                           bool importEverything)
    : CCommandExecutor(silent, nested, interface), m_params(params), m_setExecutor(set),
      m_importEverything(importEverything)
{
}

CImportConfigCommandExecutor::~CImportConfigCommandExecutor() = default;

bool CImportConfigCommandExecutor::isCommandAllowed()
{
    RequestStateFacts request;
    if (readState(request) != OK)
        return false;
    if (stateGateAllows(StateGate::ImportConfig, request.state, false) || changesNothing())
        return true;
    return requestStatusAllows(*this, m_interface, StateGate::ImportConfig);
}

bool CImportConfigCommandExecutor::changesNothing()
{
    // Read only to be looked at: the reader's own log says why a file is not taken.
    const QString path = configFilePath();
    QList<QSharedPointer<CHIntent> > records;
    return pathValueFault(path).isEmpty() && QFileInfo(path).isFile()
           && m_configFile.readConfigFileContents(path, records) && m_setExecutor->changesNothing(records);
}

RetCode CImportConfigCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(GENERAL_FAILURE);
    tell(QStringLiteral("Importing configuration settings"), MSG_INFO);
    const QString path = configFilePath();
    QList<QSharedPointer<CHIntent> > records;
    RetCode result = readRecords(path, records);
    // A file that would store a shown copy of an address is not applied at all.
    if (result == INVALID_PARAMETER_VALUE)
        return result;
    QList<QSharedPointer<CHIntent> > stateRecords;
    if (result == OK) {
        if (m_importEverything) {
            m_setExecutor->openInternalKeys();
            // The request's state goes last, once everything it stands for is in place: a run that
            // dies before it leaves the request as it was ("Idle" in a provider registered afresh),
            // which the next command's restore imports again.
            stateRecords = takeRecords(records, KEY_REQUESTSTATUS);
        }
        result = applyRecords(*this, *m_setExecutor, records);
    }
    // SET's writes went through (some records may have been refused).
    const bool written = result == OK || !m_setExecutor->refusedKeys().isEmpty();
    if (isInventoryDue())
        importInventory();
    if (written && !stateRecords.isEmpty()) {
        if (const RetCode state = applyRecords(*this, *m_setExecutor, stateRecords); state != OK)
            return state;
    }
    return result;
}

QList<QSharedPointer<CHIntent> > CImportConfigCommandExecutor::takeRecords(QList<QSharedPointer<CHIntent> >& records,
                                                                           int key)
{
    QList<QSharedPointer<CHIntent> > taken;
    for (auto record = records.begin(); record != records.end();) {
        bool ok = false;
        if (*record && (*record)->gi(PARAMETER_INDEX_TAG, ok) == key && ok) {
            taken << *record;
            record = records.erase(record);
        } else {
            ++record;
        }
    }
    return taken;
}

QString CImportConfigCommandExecutor::configFilePath() const
{
    if (m_params.isEmpty() || !m_params.first())
        return QString();
    bool named = false;
    bool valued = false;
    const QString name = m_params.first()->gs(PARAMETER_NAME_TAG, named);
    const QString value = m_params.first()->gs(PARAMETER_VALUE_TAG, valued);
    return named && name == FILENAME_PARAMETER ? value : QString();
}

RetCode CImportConfigCommandExecutor::readRecords(const QString& path, QList<QSharedPointer<CHIntent> >& records)
{
    const QString outside = pathValueFault(path);
    if (!outside.isEmpty()) {
        tell(QStringLiteral("Unable to locate config file %1: the path %2: %3")
                 .arg(shownValue(path), outside, unprintablePathAdvice(path, QStringLiteral("file"))),
             MSG_ERROR);
        return GENERAL_FAILURE;
    }
    // A folder counts as there: the reader then refuses it.
    if (!QFileInfo::exists(path)) {
        tell(QStringLiteral("Unable to locate config file %1").arg(path), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    CConfigFile::RefusedValue refused;
    if (!m_configFile.readConfigFileContents(path, records, &refused)) {
        // A reboot message reaches every terminal: one that is not printable is an invalid value, as
        // SET has it.
        if (refused.name == CConfigFile::nameOf(KEY_REBOOTMESSAGE) && !isPrintableText(refused.value)) {
            tell(QStringLiteral("Failed to import configuration settings: %1 in %2 %3, which no reboot message may "
                                "hold. Remove it from the file.")
                     .arg(refused.name, path, unprintableFault(refused.value)),
                 MSG_ERROR);
            return INVALID_PARAMETER_VALUE;
        }
        // Nor does any other value that cannot be one line of the file (a NUL or a carriage return
        // inside it): no entry takes such a value.
        const QString unwritable = lineValueFault(refused.value);
        if (!unwritable.isEmpty()) {
            tell(QStringLiteral("Failed to import configuration settings: %1 in %2 %3, which no value in the file may "
                                "hold. Remove it from the file.")
                     .arg(refused.name, path, unwritable),
                 MSG_ERROR);
            return INVALID_PARAMETER_VALUE;
        }
        tell(QStringLiteral("Error while reading config file %1").arg(path), MSG_ERROR);
        return GENERAL_FAILURE;
    }
    // Only the address is a shown copy when it reads so; any other record (a reboot message that
    // quotes a masked address) is taken as it is.
    for (const QSharedPointer<CHIntent>& record : records) {
        bool ok = false;
        const QString key = record->gs(PARAMETER_NAME_TAG, ok);
        const QString value = record->gs(PARAMETER_VALUE_TAG, ok);
        if (key != CConfigFile::nameOf(KEY_BASELINEURI) || !holdsMaskedUrlCredentials(value))
            continue;
        tell(QStringLiteral("Failed to import configuration settings: %1 in %2 shows its password as "
                            "\"%3\", which is no address to store. Write the address with its password "
                            "into the file, or leave %1 out of it and set it with SET.")
                 .arg(key, path, SECRET_MASK),
             MSG_ERROR);
        return INVALID_PARAMETER_VALUE;
    }
    return OK;
}

RetCode CImportConfigCommandExecutor::applyRecords(CCommandExecutor& importer, CSetCommandExecutor& set,
                                                   const QList<QSharedPointer<CHIntent> >& records)
{
    set.setParameterList(records);
    const RetCode result = set.execute();
    const QStringList refused = set.refusedKeys();
    if (result == OK)
        importer.tell(QStringLiteral("Configuration settings imported successfully and will take effect "
                                     "during stage/deploy operation"),
                      MSG_INFO);
    else if (!refused.isEmpty())
        importer.tell(QStringLiteral("Failed to import configuration settings: %1 not applied; the file's other "
                                     "settings are in place. Import it again once the request's state allows "
                                     "them, or correct their values in the file.")
                          .arg(refused.join(QStringLiteral(", "))),
                      MSG_ERROR);
    else
        importer.tell(QStringLiteral("Failed to import configuration settings"), MSG_ERROR);
    return result;
}

bool CImportConfigCommandExecutor::isInventoryDue()
{
    // Unread, no inventory is imported: nothing is written on a guess.
    return m_importEverything
           || readRequest(m_interface)
                  .visit([](const RequestFacts& request) { return request.selfUpdate; },
                         [](const RequestUnread&) { return false; });
}

void CImportConfigCommandExecutor::importInventory()
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Importing system inventory content"));
    CORVToolsSystemInventoryNS inventory;
    if (importSystemInventoryNS(inventory) != 0) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to import system inventory name space content"));
        return;
    }
    CPagesHold hold(m_interface);
    hold.writeInventory(inventory, QStringLiteral("the restored inventory \"%1\"").arg(ORVTOOLS_SYSTEM_INVENTORY_NS))
        .visit(
            []() { ORVLOG(LOGTYPE_INFO, QStringLiteral("Successfully imported system inventory name space content")); },
            [this](const NotWritten& notWritten) {
                ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to import system inventory name space content"));
                // The import's result stays that of its settings.
                (void)tellNotWritten(notWritten);
            });
}

int CImportConfigCommandExecutor::importSystemInventoryNS(CHIntent& inventory)
{
    // Only a copy in a folder of the agent's own is taken back (CStagingFolder), from the path
    // that was checked.
    const std::optional<QString> named =
        readRequest(m_interface)
            .visit([](const RequestFacts& request) { return std::optional<QString>(request.stagingDirectory); },
                   [](const RequestUnread& unread) {
                       ORVLOG(LOGTYPE_ERROR, unreadText(unread));
                       return std::optional<QString>();
                   });
    if (!named)
        return 1;
    const CStagingFolder staging(*named);
    const QString path = staging.ownPath() + QLatin1Char('/') + CStagingLayout::INVENTORY_COPY_FILE;
    if (!staging.hasOwn() || staging.own().kind(CStagingLayout::INVENTORY_COPY_FILE) == CSafeFolder::MISSING) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("File %1 does not exists").arg(shownValue(path)));
        return 1;
    }
    // Read in the folder as it was checked, never through a link.
    QByteArray content;
    if (!staging.own().readFile(CStagingLayout::INVENTORY_COPY_FILE, content, INVENTORY_COPY_LIMIT)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to read from %1").arg(shownValue(path)));
        return 1;
    }
    const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(QString::fromUtf8(content));
    if (!tree) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to create JSON out of %1").arg(path));
        return 1;
    }
    inventory = *tree;
    return 0;
}

bool CImportConfigCommandExecutor::readConfigFileContents(QString path, QList<QSharedPointer<CHIntent> >& records)
{
    return m_configFile.readConfigFileContents(path, records);
}

bool CImportConfigCommandExecutor::isConfigParameterNameValid(QString name, int& index)
{
    return m_configFile.isConfigParameterNameValid(name, index);
}

bool CImportConfigCommandExecutor::isConfigParameterValueValid(int index, QString value)
{
    return m_configFile.isConfigParameterValueValid(index, value);
}
