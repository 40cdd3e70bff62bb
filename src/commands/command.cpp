/*
 * Validates a command's parameter text against the grammar its command table row names and, on
 * success, records the result as a tree of CHIntent nodes. Each accepted parameter becomes a node
 * holding a name, a value and the current SET key index (-1 outside SET), appended to one
 * parameters node. accept then copies the command name, the index and that node into the command
 * tree. initialize must run before each validation, since it resets the index and makes fresh
 * nodes; validating twice without it appends to the same parameters node. A failed token stops
 * validation and the tree is never filled, though parameters accepted before it stay in the
 * parameters node.
 */
#include "command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "commandtable.h"
#include "global.h"
#include "hintent.h"

namespace {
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

const QString IMPORTKEYS_PARAMETER = QStringLiteral("IMPORTKEYS");
const QString OPTIONS_KEY = QStringLiteral("OPTIONS");
}  // namespace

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
}

bool CCommand::validateParameterAndValues()
{
    // No command, or no index at all.
    const CommandRow* row = commandRow(m_index);
    if (!row)
        return false;
    // Refused rows, and any grammar value outside this switch, fall through to false.
    switch (row->grammar) {
    case CommandGrammar::NoParameter:
        return validateNoParameter();
    case CommandGrammar::OptionWord:
        return validateOptionWord(QLatin1String(row->optionWord));
    case CommandGrammar::SetPairs:
        return validateSetParameters();
    case CommandGrammar::ImportFile:
        return validateImportConfig();
    case CommandGrammar::ExportFile:
        return validateExportConfig();
    case CommandGrammar::Configure:
        return validateConfigure();
    case CommandGrammar::ImportKeys:
        return validateImportKeys();
    case CommandGrammar::Refused:
        break;
    }
    return false;
}

bool CCommand::validateNoParameter()
{
    // Any text, even a single blank, refuses a command that takes no parameter.
    return m_parameters.isEmpty() && accept();
}

bool CCommand::validateOptionWord(const QString& word)
{
    // The option word is optional: with no text the command is accepted and no parameter node is
    // made.
    if (m_parameters.isEmpty())
        return accept();
    // Otherwise the text must be the word itself. The stored parameter carries the row's word, not
    // the user's spelling, and an empty value.
    if (!CGlobal::sameWord(m_parameters, word))
        return false;
    createAndAppendParameters(word, QString());
    return accept();
}

bool CCommand::validateSetParameters()
{
    // SET needs at least one KEY=VALUE token.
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
    // The key is upper-cased before lookup, so "mode=ondemand" finds MODE; the value keeps its
    // case.
    const QString key = pair.key.toUpper();
    // Only the public keys: the internal ones come from configuration files alone.
    const SetKeyRow* row = setKeyRowOfWord(key, false);
    if (!row || !pair.hasValue)
        return false;
    // Recorded before validation so that createAndAppendParameters stamps this parameter with its
    // key number.
    m_currentParameterIndex = row->key;
    QString value = pair.value;
    // The rule sees the untrimmed value and may rewrite it. The value stored is the rewritten one,
    // trimmed.
    if (!validateValuesSetCommandParam(m_currentParameterIndex, value))
        return false;
    createAndAppendParameters(key, value.trimmed());
    return true;
}

bool CCommand::validateImportConfig()
{
    // The trimmed path must name something that exists; it is stored as the filename parameter.
    const QString path = m_parameters.trimmed();
    if (path.isEmpty() || !checkFileExists(path))
        return false;
    createAndAppendParameters(FILENAME_PARAMETER, path);
    return accept();
}

bool CCommand::validateExportConfig()
{
    const QString path = m_parameters.trimmed();
    // An empty path is accepted and stored as an empty filename. A non-empty path needs only its
    // containing directory to exist: "out/cfg.xml" needs "out".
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
        // The value must contain BIOS or LOCALSTORAGE anywhere, ignoring case, so
        // "OPTIONS=bios,other" passes as a whole.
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
    // The key must be "dir" by sameWord and the value must exist on disk. The value is stored
    // untrimmed under IMPORTKEYS.
    if (!CGlobal::sameWord(pair.key, QStringLiteral("dir")) || !pair.hasValue || !QFile::exists(pair.value))
        return false;
    createAndAppendParameters(IMPORTKEYS_PARAMETER, pair.value);
    return true;
}

bool CCommand::accept()
{
    // Each successful validation path ends here, so the command tree is filled only after all
    // tokens have passed.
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
    // Checks the directory that would hold path, not path itself.
    return QFileInfo(path).dir().exists();
}

void CCommand::initSetCommandParamHash(QHash<QString, int>& publicKeys, QHash<QString, int>& internalKeys)
{
    // Rows go to one table or the other by their internal flag; only publicKeys is emptied first.
    publicKeys.clear();
    for (const SetKeyRow& row : setKeyRows())
        (row.internal ? internalKeys : publicKeys).insert(QLatin1String(row.word), row.key);
}

bool CCommand::validateValuesSetCommandParam(int index, QString& value)
{
    const SetKeyRow* row = setKeyRow(index);
    // An index with no row, or a row with no rule, passes unchecked.
    return !row || !row->rule || row->rule(value);
}

bool CCommand::isBaselineImageUrl(const QString& value)
{
    // Delegates to the free function of the same name.
    return ::isBaselineImageUrl(value);
}

bool CCommand::validateValuesSpecialSetCommandParam(int index, QString& value, bool allowed)
{
    Q_UNUSED(value);
    // The value is not looked at: keys from KEY_OPERATIONREQUESTOR to KEY_BASELINEVERSION pass
    // exactly when the caller allows, and any other key is refused.
    return index >= KEY_OPERATIONREQUESTOR && index <= KEY_BASELINEVERSION ? allowed : false;
}
