#ifndef ORVZELT_COMMANDLINEPARSER_H
#define ORVZELT_COMMANDLINEPARSER_H

#include <QHash>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CCommand;
class CHIntent;
class CKVRInterface;

// The number that names a command between the parser, the grammar, the executor factory, the
// application object and the executors. 0 and values above 22 name no command; CMD_RECOVER is the
// internal start-up recovery, which no command word reaches.
enum CommandIndex {
    CMD_HELP = 1,
    CMD_STATUS = 2,
    CMD_STAGE = 3,
    CMD_DEPLOY = 4,
    CMD_DEPLOYREBOOT = 5,
    CMD_SET = 6,
    CMD_IMPORTCONFIG = 7,
    CMD_EXPORTCONFIG = 8,
    CMD_REGISTER = 9,
    CMD_DEREGISTER = 10,
    CMD_CLEARSTAGING = 11,
    CMD_ACTIVATE = 12,
    CMD_STOP = 13,
    CMD_START = 14,
    CMD_VERSION = 15,
    CMD_DEPLOYFINISH = 16,
    CMD_VERIFY = 17,
    CMD_RECOVER = 18,
    CMD_ISSELFUPDATE = 19,
    CMD_CONFIGURE = 20,
    CMD_IMPORTKEYS = 21,
    CMD_IMPORTCONFIGFROMBRIX = 22
};

// Turns the command line of an on-demand run into a command tree (layout in command.h): one
// command word after exactly one "-" or "/", in any case, then the parameter text, which the
// grammar checks. Failures are logged at INFO; the parser prints nothing.
class CCommandLineParser
{
public:
    explicit CCommandLineParser(CKVRInterface& interface);
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser&) = delete;
    CCommandLineParser& operator=(const CCommandLineParser&) = delete;

    // Fills the table of the 22 command words.
    void initialize();
    // The arguments after the program name, joined with single blanks. Logs the line; an empty
    // line is refused with "No command provided".
    bool parseCommandLine(QString line);
    // The same for the arguments as the process got them: the logged line shows each word's
    // credentials masked by the word's own bounds (maskCommandWords).
    bool parseCommandWords(const QStringList& words);
    // The tree of the last successful parse, shared, not copied; null when nothing was parsed or
    // the last parse failed. A later parse never changes a tree handed out before.
    QSharedPointer<CHIntent> getCommandHIntent() const;

private:
    friend class CCommandLineParserTestPeer;   // tests read the table of command words

    // True when the word is known and its parameter text passes the grammar; `shown` is the
    // command as its refusal logs it.
    bool parseSingleCommand(const QString& command, const QString& shown);
    void discardTree();

    CKVRInterface& m_interface;
    QHash<QString, int> m_commands;
    QScopedPointer<CCommand> m_command;
};

#endif
