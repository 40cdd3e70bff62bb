#include "command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "commandlineparser.h"
#include "hintent.h"

namespace {
bool isOneOf(const QString& value, const QStringList& words)
{
    return words.contains(value, Qt::CaseInsensitive);
}

// Text that is not a decimal number reads as 0.
int asNumber(const QString& value)
{
    return value.toInt(nullptr, 10);
}

// A token is one piece of the parameter text split at every blank; two blanks in a row make an
// empty token, which no rule accepts. A token "KEY=VALUE" splits at its first "=": the value is
// the whole rest, so a value may hold "=" itself.
QStringList tokensOf(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

struct KeyValue {
    QString key;
    QString value;
    bool hasValue = false;   // "KEY=" has an empty value part; "KEY" has none
};

KeyValue splitToken(const QString& token)
{
    const int equals = token.indexOf(QLatin1Char('='));
    if (equals < 0)
        return {token, QString(), false};
    return {token.left(equals), token.mid(equals + 1), true};
}

bool sameWord(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

const QString IMPORTKEYS_PARAMETER = QStringLiteral("IMPORTKEYS");
const QString OPTIONS_KEY = QStringLiteral("OPTIONS");
}

CCommand::CCommand(int index, QString name, QString parameters, CKVRInterface& interface) : m_interface(interface)
{
    initialize(index, name, parameters);
}

void CCommand::initialize(int index, QString name, QString parameters)
{
    m_index = index;
    m_name = name;
    m_parameters = parameters;
    m_currentParameterIndex = -1;
    // New nodes: whoever holds the previous tree keeps it unchanged.
    m_parametersNode = QSharedPointer<CHIntent>::create();
    m_commandTree = QSharedPointer<CHIntent>::create();
    if (index == CMD_SET)
        initSetCommandParamHash(m_publicSetKeys, m_internalSetKeys);
}

bool CCommand::validateParameterAndValues()
{
    switch (m_index) {
    case CMD_HELP:
    case CMD_DEPLOYREBOOT:
    case CMD_REGISTER:
    case CMD_DEREGISTER:
    case CMD_CLEARSTAGING:
    case CMD_STOP:
    case CMD_START:
    case CMD_DEPLOYFINISH:
    case CMD_VERIFY:
    case CMD_ISSELFUPDATE:
    case CMD_IMPORTCONFIGFROMBRIX:
        return validateNoParameter();
    case CMD_STATUS:
        return validateOptionWord(QStringLiteral("SERVERSETTINGS"));
    case CMD_STAGE:
    case CMD_DEPLOY:
        return validateOptionWord(QStringLiteral("SIMULATE"));
    case CMD_ACTIVATE:
        return validateOptionWord(QStringLiteral("FORCE"));
    case CMD_VERSION:
        return validateOptionWord(QStringLiteral("SHORT"));
    case CMD_SET:
        return validateSetParameters();
    case CMD_IMPORTCONFIG:
        return validateImportConfig();
    case CMD_EXPORTCONFIG:
        return validateExportConfig();
    case CMD_CONFIGURE:
        return validateConfigure();
    case CMD_IMPORTKEYS:
        return validateImportKeys();
    default:
        // No command, the internal recovery, or no index at all.
        return false;
    }
}

bool CCommand::validateNoParameter()
{
    return m_parameters.isEmpty() && accept();
}

bool CCommand::validateOptionWord(const QString& word)
{
    if (m_parameters.isEmpty())
        return accept();
    if (!sameWord(m_parameters, word))
        return false;
    createAndAppendParameters(word, QString());
    return accept();
}

bool CCommand::validateSetParameters()
{
    if (m_parameters.isEmpty())
        return false;
    for (const QString& token : tokensOf(m_parameters)) {
        if (!acceptSetToken(token))
            return false;
    }
    return accept();
}

bool CCommand::acceptSetToken(const QString& token)
{
    const KeyValue pair = splitToken(token);
    const QString key = pair.key.toUpper();
    // Only the public keys: the internal ones come from configuration files alone.
    if (!m_publicSetKeys.contains(key) || !pair.hasValue)
        return false;
    m_currentParameterIndex = m_publicSetKeys.value(key);
    QString value = pair.value;
    if (!validateValuesSetCommandParam(m_currentParameterIndex, value))
        return false;
    createAndAppendParameters(key, value.trimmed());
    return true;
}

bool CCommand::validateImportConfig()
{
    const QString path = m_parameters.trimmed();
    if (path.isEmpty() || !checkFileExists(path))
        return false;
    createAndAppendParameters(FILENAME_PARAMETER, path);
    return accept();
}

bool CCommand::validateExportConfig()
{
    const QString path = m_parameters.trimmed();
    if (!path.isEmpty() && !checkDirExists(path))
        return false;
    createAndAppendParameters(FILENAME_PARAMETER, path);
    return accept();
}

bool CCommand::validateConfigure()
{
    if (m_parameters.isEmpty())
        return false;
    for (const QString& token : tokensOf(m_parameters)) {
        if (!acceptConfigureToken(token))
            return false;
    }
    return accept();
}

bool CCommand::acceptConfigureToken(const QString& token)
{
    const KeyValue pair = splitToken(token);
    const QString key = pair.key.toUpper();
    if (key == OPTIONS_KEY) {
        if (!pair.hasValue || !(pair.value.contains(QStringLiteral("BIOS"), Qt::CaseInsensitive) ||
                                pair.value.contains(QStringLiteral("LOCALSTORAGE"), Qt::CaseInsensitive)))
            return false;
        createAndAppendParameters(key, pair.value.trimmed());
        return true;
    }
    // These two take no value: one given is ignored.
    if (key == QLatin1String("SERVERSETTINGS") || key == QLatin1String("STAGE")) {
        createAndAppendParameters(key, QString());
        return true;
    }
    return false;
}

bool CCommand::validateImportKeys()
{
    if (m_parameters.isEmpty())
        return false;
    for (const QString& token : tokensOf(m_parameters)) {
        if (!acceptImportKeysToken(token))
            return false;
    }
    return accept();
}

bool CCommand::acceptImportKeysToken(const QString& token)
{
    const KeyValue pair = splitToken(token);
    if (!sameWord(pair.key, QStringLiteral("dir")) || !pair.hasValue || !QFile::exists(pair.value))
        return false;
    createAndAppendParameters(IMPORTKEYS_PARAMETER, pair.value);
    return true;
}

bool CCommand::accept()
{
    addParamToCommand();
    return true;
}

void CCommand::createAndAppendParameters(QString name, QString value)
{
    const QSharedPointer<CHIntent> parameter = QSharedPointer<CHIntent>::create();
    parameter->amm(PARAMETER_NAME_TAG, name);
    parameter->amm(PARAMETER_VALUE_TAG, value);
    parameter->amm(PARAMETER_INDEX_TAG, static_cast<long long>(m_currentParameterIndex));
    // Appending needs the list; the first parameter makes it. Both store a copy.
    if (m_parametersNode->lcount(PARAMETER_LIST_TAG) <= 0)
        m_parametersNode->amm(PARAMETER_LIST_TAG, QList<QSharedPointer<CHIntent> >{parameter});
    else
        m_parametersNode->append(PARAMETER_LIST_TAG, parameter);
}

void CCommand::addParamToCommand()
{
    m_commandTree->amm(COMMAND_NAME_TAG, m_name);
    m_commandTree->amm(COMMAND_INDEX_TAG, static_cast<long long>(m_index));
    m_commandTree->amm(COMMAND_PARAMETERS_TAG, m_parametersNode);
    m_commandTree->setName(COMMAND_NODE_NAME);
}

bool CCommand::checkFileExists(QString path)
{
    return QFileInfo::exists(path);
}

bool CCommand::checkDirExists(QString path)
{
    return QFileInfo(path).dir().exists();
}

void CCommand::initSetCommandParamHash(QHash<QString, int>& publicKeys, QHash<QString, int>& internalKeys)
{
    publicKeys.clear();
    publicKeys.insert(QStringLiteral("POLLINGINTERVALINMINUTES"), KEY_POLLINGINTERVALINMINUTES);
    publicKeys.insert(QStringLiteral("MODE"), KEY_MODE);
    publicKeys.insert(QStringLiteral("STAGINGDIRECTORY"), KEY_STAGINGDIRECTORY);
    publicKeys.insert(QStringLiteral("FORCE"), KEY_FORCE);
    publicKeys.insert(QStringLiteral("IGNOREWARNINGS"), KEY_IGNOREWARNINGS);
    publicKeys.insert(QStringLiteral("OPTIONALCOMPONENTS"), KEY_OPTIONALCOMPONENTS);
    publicKeys.insert(QStringLiteral("REBOOTALLOWED"), KEY_REBOOTALLOWED);
    publicKeys.insert(QStringLiteral("REBOOTMESSAGE"), KEY_REBOOTMESSAGE);
    publicKeys.insert(QStringLiteral("REBOOTDELAY"), KEY_REBOOTDELAY);
    publicKeys.insert(QStringLiteral("BASELINEURI"), KEY_BASELINEURI);
    publicKeys.insert(QStringLiteral("SAVELOGS"), KEY_SAVELOGS);
    publicKeys.insert(QStringLiteral("STAGERETRYCOUNT"), KEY_STAGERETRYCOUNT);
    publicKeys.insert(QStringLiteral("TPMBYPASSFLAG"), KEY_TPMBYPASSFLAG);

    internalKeys.insert(QStringLiteral("OPERATIONREQUESTOR"), KEY_OPERATIONREQUESTOR);
    internalKeys.insert(QStringLiteral("ISSELFUPDATE"), KEY_ISSELFUPDATE);
    internalKeys.insert(QStringLiteral("ORVMAVOPID"), KEY_ORVMAVOPID);
    internalKeys.insert(QStringLiteral("REQUESTSTATUS"), KEY_REQUESTSTATUS);
    internalKeys.insert(QStringLiteral("BASELINEVERSION"), KEY_BASELINEVERSION);
}

bool CCommand::validateValuesSetCommandParam(int index, QString& value)
{
    static const QStringList booleans = {QStringLiteral("TRUE"), QStringLiteral("FALSE")};
    switch (index) {
    case KEY_POLLINGINTERVALINMINUTES: {
        const int minutes = asNumber(value);
        return minutes >= SHORTEST_POLLING_INTERVAL_MINUTES && minutes <= LONGEST_POLLING_INTERVAL_MINUTES;
    }
    case KEY_MODE:
        return isOneOf(value, {QStringLiteral("AUTOSTAGE"), QStringLiteral("AUTODEPLOY"),
                               QStringLiteral("AUTODEPLOYREBOOT"), QStringLiteral("ONDEMAND")});
    case KEY_STAGINGDIRECTORY:
        return !value.isEmpty();
    case KEY_FORCE:
        return validateForceValues(value);
    case KEY_IGNOREWARNINGS:
    case KEY_SAVELOGS:
    case KEY_TPMBYPASSFLAG:
        return isOneOf(value, booleans);
    case KEY_OPTIONALCOMPONENTS:
        return validateOptionalComponents(value);
    case KEY_REBOOTALLOWED:
        return isOneOf(value, {QStringLiteral("YES"), QStringLiteral("NO"), QStringLiteral("IF-NEEDED")});
    case KEY_REBOOTMESSAGE:
        return value.size() <= LONGEST_REBOOT_MESSAGE && isPrintableText(value);
    case KEY_REBOOTDELAY: {
        const int seconds = asNumber(value);
        return seconds >= SHORTEST_REBOOT_DELAY_SECONDS && seconds <= LONGEST_REBOOT_DELAY_SECONDS;
    }
    case KEY_BASELINEURI:
        if (value.compare(QStringLiteral("None"), Qt::CaseInsensitive) == 0)
            return true;
        return isBaselineImageUrl(value);
    case KEY_STAGERETRYCOUNT:
        return asNumber(value) >= 0;
    default:
        return true;
    }
}

bool CCommand::isPrintableText(const QString& value)
{
    for (const uint codePoint : value.toUcs4()) {
        const QChar::Category category = QChar::category(codePoint);
        // Control characters (a line break, a terminal's escape), format characters, surrogates,
        // private and unassigned code points, and the line and paragraph separators.
        if (!QChar::isPrint(codePoint) || category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

bool CCommand::isBaselineImageUrl(const QString& value)
{
    return QUrl(value).isValid()
           && (value.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)
               || value.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
           && value.endsWith(QStringLiteral(".iso"), Qt::CaseInsensitive);
}

bool CCommand::validateForceValues(QString& value)
{
    static const QStringList words = {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                                      QStringLiteral("SOFTWARE"), QStringLiteral("ALL")};
    bool all = false;
    const QStringList pieces = value.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        if (!isOneOf(piece, words))
            return false;
        if (piece.compare(QStringLiteral("ALL"), Qt::CaseInsensitive) == 0)
            all = true;
    }
    if (all)
        value = QStringLiteral("ALL");
    return true;
}

bool CCommand::validateOptionalComponents(QString& value)
{
    const QStringList pieces = value.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        if (!isOneOf(piece, {QStringLiteral("SNMP"), QStringLiteral("NMX"), QStringLiteral("WBEM")}))
            return false;
    }
    return true;
}

bool CCommand::validateValuesSpecialSetCommandParam(int index, QString& value, bool allowed)
{
    Q_UNUSED(value);
    return index >= KEY_OPERATIONREQUESTOR && index <= KEY_BASELINEVERSION ? allowed : false;
}
