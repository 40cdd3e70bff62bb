#include "commandlineparser.h"

#include <QStringList>

#include "command.h"
#include "commandtable.h"
#include "global.h"
#include "hintent.h"
#include "logmask.h"

static const char kOrvLogSource[] = "src/commandlineparser";

CCommandLineParser::CCommandLineParser(CKVRInterface& interface) : m_interface(interface)
{
    initialize();
}

CCommandLineParser::~CCommandLineParser()
{
    m_commands.clear();
}

void CCommandLineParser::initialize()
{
    m_commands.clear();
    for (const CommandRow& row : commandRows()) {
        for (const char* word : row.words)
            m_commands.insert(QLatin1String(word), row.index);
    }
}

bool CCommandLineParser::parseCommandLine(QString line)
{
    return parseCommandWords(line.split(QLatin1Char(' ')));
}

bool CCommandLineParser::parseCommandWords(const QStringList& words)
{
    const QString line = words.join(QLatin1Char(' '));
    // Each word is masked by its own bounds: a pasted password holding a quote, or an address
    // without its scheme, is hidden whole.
    const QString shown = maskCommandWords(words);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Command without EXE name: %1").arg(shown));
    if (line.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No command provided"));
        discardTree();
        return false;
    }
    return parseSingleCommand(line, shown);
}

bool CCommandLineParser::parseSingleCommand(const QString& command, const QString& shown)
{
    // Exactly one character is the prefix: "--status" names the word "-STATUS", which is unknown.
    if (!command.startsWith(QLatin1Char('-')) && !command.startsWith(QLatin1Char('/'))) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Command %1 is invalid").arg(shown));
        discardTree();
        return false;
    }
    QStringList pieces = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const QString word = pieces.takeFirst().mid(1).trimmed().toUpper();
    // Everything after the first blank, its inner spacing kept.
    QString parameters = pieces.join(QLatin1Char(' ')).trimmed();

    const auto found = m_commands.constFind(word);
    if (found == m_commands.constEnd()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Command %1 is invalid").arg(maskCommandWord(word)));
        discardTree();
        return false;
    }
    const int index = found.value();
    // Paths and values go on exactly as typed.
    if (!commandRow(index)->keepsCase)
        parameters = parameters.toUpper();

    if (m_command)
        m_command->initialize(index, word, parameters);
    else
        m_command.reset(new CCommand(index, word, parameters, m_interface));
    return m_command->validateParameterAndValues();
}

void CCommandLineParser::discardTree()
{
    // A line refused before the grammar leaves no tree of an earlier parse behind.
    if (m_command)
        m_command->initialize(0, QString(), QString());
}

QSharedPointer<CHIntent> CCommandLineParser::getCommandHIntent() const
{
    if (!m_command)
        return QSharedPointer<CHIntent>();
    const QSharedPointer<CHIntent> tree = m_command->getCommandTree();
    return tree && tree->hasMember(COMMAND_NAME_TAG) ? tree : QSharedPointer<CHIntent>();
}
