#include "commandlineparser.h"

#include <QStringList>

#include "command.h"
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
    m_commands.insert(QStringLiteral("HELP"), CMD_HELP);
    m_commands.insert(QStringLiteral("?"), CMD_HELP);
    m_commands.insert(QStringLiteral("STATUS"), CMD_STATUS);
    m_commands.insert(QStringLiteral("STAGE"), CMD_STAGE);
    m_commands.insert(QStringLiteral("DEPLOY"), CMD_DEPLOY);
    m_commands.insert(QStringLiteral("DEPLOYREBOOT"), CMD_DEPLOYREBOOT);
    m_commands.insert(QStringLiteral("SET"), CMD_SET);
    m_commands.insert(QStringLiteral("IMPORTCONFIG"), CMD_IMPORTCONFIG);
    m_commands.insert(QStringLiteral("EXPORTCONFIG"), CMD_EXPORTCONFIG);
    m_commands.insert(QStringLiteral("REGISTER"), CMD_REGISTER);
    m_commands.insert(QStringLiteral("DEREGISTER"), CMD_DEREGISTER);
    m_commands.insert(QStringLiteral("CLEARSTAGING"), CMD_CLEARSTAGING);
    m_commands.insert(QStringLiteral("ACTIVATE"), CMD_ACTIVATE);
    m_commands.insert(QStringLiteral("STOP"), CMD_STOP);
    m_commands.insert(QStringLiteral("START"), CMD_START);
    m_commands.insert(QStringLiteral("VERSION"), CMD_VERSION);
    m_commands.insert(QStringLiteral("DEPLOYFINISH"), CMD_DEPLOYFINISH);
    m_commands.insert(QStringLiteral("VERIFY"), CMD_VERIFY);
    m_commands.insert(QStringLiteral("ISSELFUPDATE"), CMD_ISSELFUPDATE);
    m_commands.insert(QStringLiteral("CONFIGURE"), CMD_CONFIGURE);
    m_commands.insert(QStringLiteral("IMPORTKEYS"), CMD_IMPORTKEYS);
    m_commands.insert(QStringLiteral("IMPORTCONFIGFROMBRIX"), CMD_IMPORTCONFIGFROMBRIX);
}

bool CCommandLineParser::parseCommandLine(QString line)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Command without EXE name: %1").arg(maskUrlPasswords(line)));
    if (line.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No command provided"));
        discardTree();
        return false;
    }
    return parseSingleCommand(line);
}

bool CCommandLineParser::parseSingleCommand(QString command)
{
    // Exactly one character is the prefix: "--status" names the word "-STATUS", which is unknown.
    if (!command.startsWith(QLatin1Char('-')) && !command.startsWith(QLatin1Char('/'))) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Command %1 is invalid").arg(maskUrlPasswords(command)));
        discardTree();
        return false;
    }
    QStringList pieces = command.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    const QString word = pieces.takeFirst().mid(1).trimmed().toUpper();
    // Everything after the first blank, its inner spacing kept.
    QString parameters = pieces.join(QLatin1Char(' ')).trimmed();

    const auto found = m_commands.constFind(word);
    if (found == m_commands.constEnd()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Command %1 is invalid").arg(maskUrlPasswords(word)));
        discardTree();
        return false;
    }
    const int index = found.value();
    // These four take paths and values exactly as typed.
    if (index != CMD_SET && index != CMD_IMPORTCONFIG && index != CMD_EXPORTCONFIG && index != CMD_IMPORTKEYS)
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
