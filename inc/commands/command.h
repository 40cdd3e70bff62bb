#ifndef ORVZELT_COMMAND_H
#define ORVZELT_COMMAND_H

#include <QHash>
#include <QSharedPointer>
#include <QString>

#include "setkeys.h"

class CHIntent;
class CKVRInterface;

// The command tree and its parameters. A command tree is a node named COMMAND_NODE_NAME holding
// COMMAND_NAME_TAG (text: the upper-case word, "?" for that form of HELP), COMMAND_INDEX_TAG
// (64-bit integer: the CommandIndex) and COMMAND_PARAMETERS_TAG (a child node holding the list
// PARAMETER_LIST_TAG, absent when the command has no parameter). Every parameter list handed to an
// executor is a list of CommandParameter nodes: PARAMETER_NAME_TAG and PARAMETER_VALUE_TAG (text)
// and, in the nodes the grammar builds, PARAMETER_INDEX_TAG (64-bit integer: the SetKey of a SET
// parameter, -1 otherwise). Lists built by hand may lack the index: never rely on it either way.
inline const QString COMMAND_NODE_NAME = QStringLiteral("command");
inline const QString COMMAND_NAME_TAG = QStringLiteral("command_name");
inline const QString COMMAND_INDEX_TAG = QStringLiteral("command_index");
inline const QString COMMAND_PARAMETERS_TAG = QStringLiteral("parameters");
inline const QString PARAMETER_LIST_TAG = QStringLiteral("parameter");
inline const QString PARAMETER_NAME_TAG = QStringLiteral("parameter_name");
inline const QString PARAMETER_VALUE_TAG = QStringLiteral("parameter_value");
inline const QString PARAMETER_INDEX_TAG = QStringLiteral("parameter_index");
// The name of the one parameter of EXPORTCONFIG and IMPORTCONFIG: the file's path.
inline const QString FILENAME_PARAMETER = QStringLiteral("FILENAME");

// The command grammar: checks the parameter text of one command word against that command's rules
// and, when it passes, builds the command tree. It neither logs nor prints; a failed check leaves
// a tree without COMMAND_NAME_TAG. The SET parameter keys and their value rules come from the SET
// key table (setkeys.h); the static names below read it for their older callers.
class CCommand
{
public:
    // Stores the cache reference (the grammar does not use it) and initialises for the command.
    CCommand(int index, QString name, QString parameters, CKVRInterface& interface);

    // Starts over for another command: new empty parameters node and tree (a tree handed out
    // before stays as it is) and the current parameter index -1.
    void initialize(int index, QString name, QString parameters);
    // True when the parameter text passes the rules of the command; the tree is then complete.
    // Indexes 0, 18 (the internal recovery) and above 22 are never valid.
    bool validateParameterAndValues();
    // Appends a CommandParameter with the current parameter index to the parameters node.
    void createAndAppendParameters(QString name, QString value);
    // Completes the tree: name, index and a deep copy of the parameters node.
    void addParamToCommand();
    // The path exists (a folder counts).
    static bool checkFileExists(QString path);
    // The folder that would hold the path exists (a bare file name: the current folder).
    static bool checkDirExists(QString path);
    // The tree being built: complete only after a successful check.
    QSharedPointer<CHIntent> getCommandTree() const { return m_commandTree; }

    // Fills `publicKeys` (emptied first) with the 13 keys that SET and the configuration export
    // know, and adds the 5 internal bookkeeping keys to `internalKeys`.
    static void initSetCommandParamHash(QHash<QString, int>& publicKeys, QHash<QString, int>& internalKeys);
    // The value rule of SET key `index` (1 to 13, its row's rule); any other index passes. FORCE
    // may be rewritten to "ALL"; every other value is left as given.
    static bool validateValuesSetCommandParam(int index, QString& value);
    // setvaluerules.h's isBaselineImageUrl.
    static bool isBaselineImageUrl(const QString& value);
    // Internal keys (14 to 18) pass when the caller is allowed to set them; other keys never.
    static bool validateValuesSpecialSetCommandParam(int index, QString& value, bool allowed);

private:
    bool validateNoParameter();
    bool validateOptionWord(const QString& word);
    bool validateSetParameters();
    bool validateImportConfig();
    bool validateExportConfig();
    bool validateConfigure();
    bool validateImportKeys();
    bool acceptSetToken(const QString& token);
    bool acceptConfigureToken(const QString& token);
    bool acceptImportKeysToken(const QString& token);
    // Completes the tree and reports success.
    bool accept();

    int m_index = 0;
    int m_currentParameterIndex = -1;
    CKVRInterface& m_interface;
    QString m_name;
    QString m_parameters;
    QSharedPointer<CHIntent> m_parametersNode;
    QSharedPointer<CHIntent> m_commandTree;
};

#endif
