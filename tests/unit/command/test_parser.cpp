// The command line of an on-demand run: command words, parameter text and the command tree the
// grammar builds from it.

#include <gtest/gtest.h>

#include <QDir>

#include <cstring>
#include <memory>

#include "command.h"
#include "commandlineparser.h"
#include "global.h"
#include "hintent.h"
#include "kvradapter.h"
#include "kvrinterface.h"
#include "logmask.h"
#include "testsupport.h"

namespace {


// A parser over a cache that is never asked (nothing reaches a controller), in a test root that
// holds the folders and files the path commands name. "{root}" in a line stands for the root.
class Parser : public ::testing::Test
{
protected:
    Parser()
    {
        QDir().mkpath(root.file("/bin"));
        QDir().mkpath(root.file("/Exp dir"));
        QDir().mkpath(root.file("/KeysA"));
        QDir().mkpath(root.file("/keysb"));
        QDir().mkpath(root.file("/keys=b"));
        root.write("/config.dat", "[<Mode>]\nautostage\n");
    }

    QString withRoot(const char* text) const { return QString::fromUtf8(text).replace("{root}", root.path()); }

    // The tree's name, word, index and parameters, or "invalid" (then no tree is handed out).
    static std::string describe(const QSharedPointer<CHIntent>& tree)
    {
        if (!tree)
            return "invalid";
        bool ok = false;
        QString text = QStringLiteral("%1 %2 %3").arg(tree->getName(), tree->gs(COMMAND_NAME_TAG, ok)).arg(tree->gll(COMMAND_INDEX_TAG, ok));
        const QSharedPointer<CHIntent> parameters = tree->gh(COMMAND_PARAMETERS_TAG, ok);
        if (!ok)
            return text.toStdString() + " without parameters node";
        for (const QSharedPointer<CHIntent>& parameter : parameters->ghl(PARAMETER_LIST_TAG, ok)) {
            text += QStringLiteral(" (%1, \"%2\", %3)")
                        .arg(parameter->gs(PARAMETER_NAME_TAG, ok), parameter->gs(PARAMETER_VALUE_TAG, ok))
                        .arg(parameter->gll(PARAMETER_INDEX_TAG, ok));
        }
        return text.toStdString();
    }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    CKVRAdapter adapter{root.file("/bin")};
    CKVRInterface cache{adapter};
    CCommandLineParser parser{cache};
};

TEST_F(Parser, LinesGiveTheirCommandTreeOrAreInvalid)
{
    struct Row {
        const char* line;
        const char* tree;   // describe() of the expected tree, "{root}" for the root
    };
    const Row rows[] = {
        {"/status", "command STATUS 2"},
        {"-Status", "command STATUS 2"},
        {"/STATUS", "command STATUS 2"},
        {"status", "invalid"},
        {"--status", "invalid"},
        {"/ status", "invalid"},
        {"/", "invalid"},
        {"/recover", "invalid"},
        {"/bogus", "invalid"},
        {"/?", "command ? 1"},
        {"-?", "command ? 1"},
        {"-help", "command HELP 1"},
        {"/help x", "invalid"},
        {"/status serversettings", "command STATUS 2 (SERVERSETTINGS, \"\", -1)"},
        {"/status  ServerSettings", "command STATUS 2 (SERVERSETTINGS, \"\", -1)"},
        {"/status other", "invalid"},
        {"/status serversettings serversettings", "invalid"},
        {"/stage simulate", "command STAGE 3 (SIMULATE, \"\", -1)"},
        {"/deploy SIMULATE", "command DEPLOY 4 (SIMULATE, \"\", -1)"},
        {"/deployreboot simulate", "invalid"},
        {"/deployreboot", "command DEPLOYREBOOT 5"},
        {"/activate force", "command ACTIVATE 12 (FORCE, \"\", -1)"},
        {"/version short", "command VERSION 15 (SHORT, \"\", -1)"},
        {"/version long", "invalid"},
        {"/verify now", "invalid"},
        {"/importconfigfrombrix", "command IMPORTCONFIGFROMBRIX 22"},
        // Paths: kept whole and as typed.
        {"/exportconfig", "command EXPORTCONFIG 8 (FILENAME, \"\", -1)"},
        {"/exportconfig {root}/Exp dir/backup file.dat",
         "command EXPORTCONFIG 8 (FILENAME, \"{root}/Exp dir/backup file.dat\", -1)"},
        {"/exportconfig {root}/missing/backup.dat", "invalid"},
        {"/exportconfig backup.dat", "command EXPORTCONFIG 8 (FILENAME, \"backup.dat\", -1)"},
        {"/importconfig", "invalid"},
        {"/importconfig {root}/missing.dat", "invalid"},
        {"/importconfig {root}/config.dat", "command IMPORTCONFIG 7 (FILENAME, \"{root}/config.dat\", -1)"},
        {"/importconfig {root}/Exp dir", "command IMPORTCONFIG 7 (FILENAME, \"{root}/Exp dir\", -1)"},
        // SET: public keys with values, in the case typed; FORCE normalised.
        {"/set POLLINGINTERVALINMINUTES=60 mode=autostage",
         "command SET 6 (POLLINGINTERVALINMINUTES, \"60\", 1) (MODE, \"autostage\", 2)"},
        {"/set FORCE=rewrite,all", "command SET 6 (FORCE, \"ALL\", 4)"},
        {"/set Mode=AutoDeploy MODE=ondemand", "command SET 6 (MODE, \"AutoDeploy\", 2) (MODE, \"ondemand\", 2)"},
        {"/set REBOOTMESSAGE=a=b", "command SET 6 (REBOOTMESSAGE, \"a=b\", 8)"},
        {"/set REBOOTMESSAGE=", "command SET 6 (REBOOTMESSAGE, \"\", 8)"},
        {"/set", "invalid"},
        {"/set ISSELFUPDATE=true", "invalid"},
        {"/set MODE", "invalid"},
        {"/set MODE=auto", "invalid"},
        {"/set MODE=autostage  FORCE=all", "invalid"},
        {"/set REBOOTMESSAGE=a b", "invalid"},
        // CONFIGURE: upper-cased; OPTIONS needs BIOS or LOCALSTORAGE.
        {"/configure OPTIONS=BIOS,LOCALSTORAGE SERVERSETTINGS",
         "command CONFIGURE 20 (OPTIONS, \"BIOS,LOCALSTORAGE\", -1) (SERVERSETTINGS, \"\", -1)"},
        {"/configure options=smartbios stage=now", "command CONFIGURE 20 (OPTIONS, \"SMARTBIOS\", -1) (STAGE, \"\", -1)"},
        {"/configure OPTIONS", "invalid"},
        {"/configure OPTIONS=SMART", "invalid"},
        {"/configure", "invalid"},
        {"/configure RESET", "invalid"},
        // IMPORTKEYS: existing folders, as typed.
        {"/importkeys dir={root}/KeysA DIR={root}/keysb",
         "command IMPORTKEYS 21 (IMPORTKEYS, \"{root}/KeysA\", -1) (IMPORTKEYS, \"{root}/keysb\", -1)"},
        {"/importkeys dir={root}/keys=b", "command IMPORTKEYS 21 (IMPORTKEYS, \"{root}/keys=b\", -1)"},
        {"/importkeys dir={root}/KeysA dir={root}/nokeys", "invalid"},
        {"/importkeys {root}/KeysA", "invalid"},
        {"/importkeys", "invalid"},
    };
    for (const Row& row : rows) {
        const QString line = withRoot(row.line);
        const bool parsed = parser.parseCommandLine(line);
        const std::string expected = withRoot(row.tree).toStdString();
        EXPECT_EQ(parsed, expected != "invalid") << row.line;
        EXPECT_EQ(describe(parser.getCommandHIntent()), expected) << row.line;
    }
}

TEST_F(Parser, FailuresAreLoggedAndLeaveNoTree)
{
    EXPECT_FALSE(parser.parseCommandLine(QString()));
    EXPECT_EQ(log.levelOf("No command provided"), "[INFO]");
    EXPECT_EQ(log.levelOf("Command without EXE name: "), "[INFO]");
    EXPECT_FALSE(parser.parseCommandLine("status now"));
    EXPECT_EQ(log.levelOf("Command status now is invalid"), "[INFO]");
    EXPECT_FALSE(parser.parseCommandLine("/Bogus x"));
    EXPECT_EQ(log.levelOf("Command BOGUS is invalid"), "[INFO]");

    // A tree handed out stays as it was; every kind of failure after it answers null.
    ASSERT_TRUE(parser.parseCommandLine("/set MODE=autostage"));
    const QSharedPointer<CHIntent> first = parser.getCommandHIntent();
    ASSERT_TRUE(parser.parseCommandLine("/status"));
    EXPECT_EQ(describe(first), "command SET 6 (MODE, \"autostage\", 2)");
    for (const char* failing : {"", "status", "/recover", "/status now"}) {
        ASSERT_TRUE(parser.parseCommandLine("/status"));
        EXPECT_FALSE(parser.parseCommandLine(failing));
        EXPECT_TRUE(parser.getCommandHIntent().isNull()) << failing;
    }
    EXPECT_EQ(describe(first), "command SET 6 (MODE, \"autostage\", 2)");
}

TEST_F(Parser, UrlPasswordsNeverReachTheLog)
{
    const QString line = "/set BASELINEURI=https://user:secret@host/b.iso";
    ASSERT_TRUE(parser.parseCommandLine(line));
    EXPECT_TRUE(log.contains("Command without EXE name: /set BASELINEURI=https://****@host/b.iso"));
    EXPECT_EQ(describe(parser.getCommandHIntent()), "command SET 6 (BASELINEURI, \"https://user:secret@host/b.iso\", 10)");
    // Lines the grammar refuses, with an "@" in the user part or a blank in the password.
    for (const char* refused : {"set BASELINEURI=https://user:secret@host/b.iso",
                                "/set BASELINEURI=http://svc@corp:secret@host/b.iso BOGUS=1",
                                "/set BASELINEURI=http://svc:my secret@host/b.iso", "/nosuch http://u:secret@h/"}) {
        EXPECT_FALSE(parser.parseCommandLine(refused)) << refused;
    }
    EXPECT_TRUE(log.contains("Command without EXE name: /set BASELINEURI=http://****@host/b.iso BOGUS=1"));
    EXPECT_FALSE(log.text().contains("secret")) << log.text().toStdString();
}

TEST(UrlPasswordMask, HidesEveryPasswordAndNothingElse)
{
    const struct {
        const char* text;
        const char* masked;
    } rows[] = {
        {"https://user:secret@host/b.iso", "https://****@host/b.iso"},
        {"/set BASELINEURI=http://u:p@h/x.iso MODE=autostage", "/set BASELINEURI=http://****@h/x.iso MODE=autostage"},
        {"a HTTPS://u:p@w:rd@h:8443/x.iso b ftp://v:q@g/", "a HTTPS://****@h:8443/x.iso b ftp://****@g/"},
        {"https://u:@h/x.iso", "https://****@h/x.iso"},
        {"https://user@host/b.iso", "https://****@host/b.iso"},
        // Everything up to the authority's last "@": an "@" in the user part, blanks in the password.
        {"http://svc@corp:Pw@host/b.iso", "http://****@host/b.iso"},
        {"x=http://admin:my secret pass@host/b.iso y", "x=http://****@host/b.iso y"},
        {"http://u:a\tb@h?q=1 http://v:c@g#f", "http://****@h?q=1 http://****@g#f"},
        {"http://u:p@h\nuser@example.org", "http://****@h\nuser@example.org"},
        {"1http://u:p@h/", "1http://****@h/"},
        {"9://u:p@h/ +://u:p@h/", "9://u:p@h/ +://u:p@h/"},
        // Up to the last "@" before a blank, a quote or a line end: a password pasted with "#",
        // "?" or "/" in it, also inside a tool's JSON.
        {"/set BASELINEURI=http://ops:Se#cret1@10.0.0.5/baselines/img.iso",
         "/set BASELINEURI=http://****@10.0.0.5/baselines/img.iso"},
        {"{\"UriBaseline\": \"https://u:p?w/d#@h/x.iso\", \"By\": \"a@b\"}",
         "{\"UriBaseline\": \"https://****@h/x.iso\", \"By\": \"a@b\"}"},
        {"'http://u:p/q@h/x.iso' by admin@corp", "'http://****@h/x.iso' by admin@corp"},
        {"/set BASELINEURI=http://ops:Se/c@r#t@10.0.0.5/img.iso", "/set BASELINEURI=http://****@10.0.0.5/img.iso"},
        // A path that holds an "@" shows less than it might, never more.
        {"https://host/a@b:c.iso", "https://****@b:c.iso"},
        {"http://@h/ http:///x@y", "http://@h/ http://****@y"},
        {"https://host:8443/b.iso", "https://host:8443/b.iso"},
        {"user:secret@host", "user:secret@host"},
        // Inside a JSON string whose "/" are escaped, and percent-encoded whole inside another
        // address, up to its last "%40".
        {"{\"UriBaseline\": \"http:\\/\\/ops:Se#c\\/t@10.0.0.5\\/img.iso\"}",
         "{\"UriBaseline\": \"http:\\/\\/****@10.0.0.5\\/img.iso\"}"},
        {"url=http%3A%2F%2Fops%3ASecret1%4010.0.0.5%2Fimg.iso&x=1", "url=http%3A%2F%2F****%4010.0.0.5%2Fimg.iso&x=1"},
        {"u=https%3a%2f%2fa%40b%3Ac%40h%2F y@z", "u=https%3a%2f%2f****%40h%2F y@z"},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(maskUrlPasswords(QString::fromUtf8(row.text)).toStdString(), row.masked) << row.text;
        // What the mask shows is recognised as shown, never taken for an address.
        EXPECT_EQ(holdsMaskedUrlCredentials(QString::fromUtf8(row.masked)), strcmp(row.text, row.masked) != 0)
            << row.masked;
    }
}

TEST(UrlPasswordMask, ToolOutputShowsNoEscapedOrEncodedPassword)
{
    const QString output = "{\"UriBaseline\": \"http:\\/\\/ops:Secret1@10.0.0.5\\/img.iso\", "
                           "\"Next\": \"http%3A%2F%2Fops%3ASecret2%4010.0.0.5%2Fimg.iso\"}";
    const QString redacted = CGlobal::redactSecrets(output);
    EXPECT_FALSE(redacted.contains("Secret")) << redacted.toStdString();
}

// A word of a command line, or a value, whose bounds are known: its credentials go up to its last
// "@", after its scheme or from its start, whatever quote, "#", "?" or "/" the password holds.
TEST(UrlPasswordMask, AWordIsMaskedByItsOwnBounds)
{
    const struct {
        const char* word;
        const char* shown;
    } rows[] = {
        {"BASELINEURI=http://ops:it's#1@10.0.0.5/img.iso", "BASELINEURI=http://****@10.0.0.5/img.iso"},
        {"BASELINEURI=http://ops:a\"b?c@10.0.0.5/img.iso", "BASELINEURI=http://****@10.0.0.5/img.iso"},
        {"BASELINEURI=ops:Se#cret@10.0.0.5/baselines/img.iso", "BASELINEURI=****@10.0.0.5/baselines/img.iso"},
        {"BASELINEURI=http:/ops:Secret@10.0.0.5/img.iso", "BASELINEURI=http:/****@10.0.0.5/img.iso"},
        {"BASELINEURI=http://svc:my secret@host/b.iso", "BASELINEURI=http://****@host/b.iso"},
        {"//ops:pw@h/x", "****@h/x"},
        {"ops:p/w'd@h", "****@h"},
        // A password holding "@": up to the value's last one.
        {"BASELINEURI=http://ops:p@ss#1@10.0.0.5/img.iso", "BASELINEURI=http://****@10.0.0.5/img.iso"},
        {"ops:p@ss'w@h", "****@h"},
        // No "@", or a path: shown as it is.
        {"BASELINEURI=http://host/img.iso", "BASELINEURI=http://host/img.iso"},
        {"STAGINGDIRECTORY=/srv/stage@2", "STAGINGDIRECTORY=/srv/stage@2"},
        {"/tmp/a@b.dat", "/tmp/a@b.dat"},
        {"/set", "/set"},
        {"http://@h/", "http://@h/"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(maskCommandWord(QString::fromUtf8(row.word)).toStdString(), row.shown) << row.word;
    // A value whose bounds are known is an address whatever it begins with.
    EXPECT_EQ(maskAddressValue("ops:it's#1@h/x.iso"), "****@h/x.iso");
    EXPECT_EQ(maskAddressValue("https://ops:p@s#s@h/x.iso").toStdString(), "https://****@h/x.iso");
    EXPECT_EQ(maskAddressValue("None"), "None");
    // The words joined, and the line masked as free text too: a word cut at a blank of the
    // password is hidden with the address before it.
    EXPECT_EQ(maskCommandWords({"/set", "BASELINEURI=http://svc:my", "secret@host/b.iso"}),
              "/set BASELINEURI=http://****@host/b.iso");
}

TEST_F(Parser, TheCommandLineIsLoggedWordByWord)
{
    const QStringList words{"/set", "BASELINEURI=http://ops:it's#1@10.0.0.5/img.iso"};
    EXPECT_FALSE(parser.parseCommandWords(words));
    EXPECT_TRUE(log.contains("Command without EXE name: /set BASELINEURI=http://****@10.0.0.5/img.iso"))
        << log.text().toStdString();
    EXPECT_FALSE(parser.parseCommandWords({"set", "BASELINEURI=ops:Se#cret@10.0.0.5/img.iso"}));
    EXPECT_TRUE(log.contains("Command set BASELINEURI=****@10.0.0.5/img.iso is invalid")) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains("it's#1")) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains("Se#cret")) << log.text().toStdString();
}

TEST(UrlPasswordMask, KnowsACopyItsMaskWrote)
{
    const struct {
        const char* text;
        bool masked;
    } rows[] = {
        {"https://****@host/b.iso", true},
        {"https://admin:****@host/b.iso", true},
        {"[<BASELINEURI>]\nhttp://svc@corp:****@host/b.iso\n", true},
        {"https://admin:s3cret@host/b.iso", false},
        {"https://admin:*****@host/b.iso", false},
        {"https://****:pw@host/b.iso", false},
        {"https://host/****@b.iso", false},
        {"****@host", false},
        {"None", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(holdsMaskedUrlCredentials(QString::fromUtf8(row.text)), row.masked) << row.text;
}

TEST_F(Parser, IndexesWithoutACommandLineAreNeverValid)
{
    for (int index : {0, static_cast<int>(CMD_RECOVER), 23, -1}) {
        CCommand command(index, "RECOVER", QString(), cache);
        EXPECT_FALSE(command.validateParameterAndValues()) << index;
        EXPECT_FALSE(command.getCommandTree()->hasMember(COMMAND_NAME_TAG)) << index;
    }
}

}  // namespace
