// The imports through the built agent against the fake controller: an exported file imported back
// leaves every setting as it was (a baseline address with its password included), and package keys
// go into the test root's RPM database.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QProcess>

#include "agentrunner.h"
#include "casename.h"
#include "testsupport.h"

namespace {

const QString kAgent = "/rest/v1/Providers/2/orvzelt";
const QString kSettings = kAgent + "/settings";
const QString kUri =
    "http://svc%40corp:" + orvtest::kSeededPasswordInUrl + "@repo.example.net/baselines/2024.06/bundle.iso";

class ImportThroughTheAgent : public ::testing::Test
{
protected:
    void setMembers(const QString& path, const QJsonObject& members)
    {
        QJsonObject object = fake.resource(path).toObject();
        for (auto it = members.begin(); it != members.end(); ++it)
            object.insert(it.key(), it.value());
        fake.setResource(path, object);
    }
    // The controller's resources without the time every run may stamp on the agent's page.
    QJsonObject resourcesWithoutRunTime() const
    {
        QJsonObject all = fake.resources();
        QJsonObject agentPage = all[kAgent].toObject();
        agentPage.remove("LastOperationTime");
        all[kAgent] = agentPage;
        return all;
    }

    // A folder of package keys: the foreign signer's key under its own name and under each of
    // `copies`. rpm's own settings come from a HOME inside the root; the agent's runs use the
    // root's database.
    QString keysFolder(const QStringList& copies = QStringList())
    {
        root.write("/home/.rpmmacros", "%_dbpath " + QFile::encodeName(root.file("/home/rpmdb")) + "\n");
        agent.setEnv("HOME", root.file("/home"));
        const QString keys = root.file("/keys");
        const QDir foreign(QStringLiteral(ORVZELT_TEST_TRUST_DIR "/test/gpg/foreign"));
        QDir().mkpath(keys);
        const QString key = foreign.entryList({"*.pub"}, QDir::Files).value(0);
        for (const QString& name : QStringList{key} + copies)
            EXPECT_TRUE(QFile::copy(foreign.filePath(key), keys + "/" + name)) << name.toStdString();
        return keys;
    }
    // The keys in the root's RPM database.
    int importedKeys() const
    {
        QProcess rpm;
        rpm.start("rpm", {"--dbpath", root.file("/var/lib/rpm"), "-qa", "gpg-pubkey*"});
        EXPECT_TRUE(rpm.waitForFinished(orvtest::kCeilingMs));
        return QString::fromUtf8(rpm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size();
    }

    orvtest::TestRoot root;
    orvtest::AgentRunner agent{root};
    orvtest::FakeRest& fake = agent.installFakeRest();
};

TEST_F(ImportThroughTheAgent, ExportedSettingsImportBackUnchanged)
{
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMembers(kAgent, {{"StagingDirectory", stage}, {"Mode", "autostage"}, {"PollingIntervalInMinutes", 45}});
    setMembers(kSettings,
               {{"RequestStatus", "Activated"},
                {"MessageID", "Success"},
                {"UriBaseline", kUri},
                {"UriBaselineVersion", "2024.06.0 A"},
                {"InstallationOptions",
                 QJsonObject{{"Rewrite", true}, {"Downgrade", false}, {"FirmwareOnly", true}, {"SoftwareOnly", false}}},
                {"OptionalComponents", QJsonObject{{"NMX", true}, {"SNMP", false}, {"WBEM", false}}},
                {"RebootOptions",
                 QJsonObject{{"Action", "Yes"}, {"RebootMessage", "Planned maintenance"}, {"DelaySeconds", 120}}},
                {"StageRetryCount", 2}});
    const QString file = root.file("/cfg.dat");

    const orvtest::AgentRun exported = agent.run({"/exportconfig", file});
    ASSERT_TRUE(exported.finished) << exported.err.constData();
    ASSERT_EQ(exported.exitCode, 0) << exported.output().toStdString();
    const QJsonObject before = resourcesWithoutRunTime();
    fake.clearCalls();

    const orvtest::AgentRun imported = agent.run({"/importconfig", file});
    ASSERT_TRUE(imported.finished) << imported.err.constData();
    EXPECT_EQ(imported.exitCode, 0) << imported.output().toStdString();
    const QString output = imported.output();
    EXPECT_TRUE(output.startsWith("Importing configuration settings\n")) << output.toStdString();
    EXPECT_TRUE(output.endsWith(
        "\nConfiguration settings imported successfully and will take effect during stage/deploy operation\n"))
        << output.toStdString();

    EXPECT_EQ(resourcesWithoutRunTime(), before);
    EXPECT_TRUE(fake.calls("rawpost").isEmpty() && fake.calls("rawdelete").isEmpty()) << "no registration";
    EXPECT_FALSE(QFile::exists(root.file("/etc/init.d/orvzeltd"))) << "no service installed";
    EXPECT_TRUE(QDir(stage).exists()) << "the staging folder stays";
    // The settings backup holds the same records but the baseline.
    const QByteArray exportedText = orvtest::readBytes(file);
    const QByteArray baselineRecord = "[<BASELINEURI>]\n" + kUri.toUtf8() + "\n";
    ASSERT_TRUE(exportedText.startsWith(baselineRecord)) << exportedText.constData();
    EXPECT_EQ(orvtest::readBytes(agent.configDir() + "/backup_cfg.dat"), exportedText.mid(baselineRecord.size()));
    // Only the file, root's alone, holds the password; what is shown and logged masks it (the
    // runner fails the test when it shows).
    EXPECT_TRUE(exported.output().contains("http://****@repo.example.net/baselines/2024.06/bundle.iso"))
        << exported.output().toStdString();
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// A file's baseline address that differs from the request's is a new request, as SET makes one:
// "Pending" from where SET takes a new baseline, refused with SET's code where SET refuses it. The
// same address (a restore) keeps the request as it is.
struct ImportedBaselineCase {
    const char* name;
    const char* stateBefore;
    const char* fileUri;
    int exitCode;
    const char* stateAfter;
    const char* uriAfter;
    const char* versionAfter;
};

ORVTEST_PRINT_BY_NAME(ImportedBaselineCase)

class ImportedBaseline : public ImportThroughTheAgent, public ::testing::WithParamInterface<ImportedBaselineCase>
{
};

TEST_P(ImportedBaseline, IsANewRequestAsSetMakesOne)
{
    const ImportedBaselineCase& c = GetParam();
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMembers(kAgent, {{"StagingDirectory", stage}, {"OperationRequestor", "OS Administrator"}});
    setMembers(kSettings, {{"RequestStatus", c.stateBefore},
                           {"MessageID", "Success"},
                           {"UriBaseline", "http://repo.example.net/baselines/2024.06/bundle.iso"},
                           {"UriBaselineVersion", "2024.06.0 A"}});
    const QString file = root.file("/cfg.dat");
    root.write("/cfg.dat", QByteArray("[<BASELINEURI>]\n") + c.fileUri + "\n");

    const orvtest::AgentRun imported = agent.run({"/importconfig", file});
    ASSERT_TRUE(imported.finished) << imported.err.constData();
    EXPECT_EQ(imported.exitCode, c.exitCode) << imported.output().toStdString();
    const QJsonObject settings = fake.resource(kSettings).toObject();
    EXPECT_EQ(settings["RequestStatus"].toString().toStdString(), c.stateAfter);
    EXPECT_EQ(settings["MessageID"].toString().toStdString(), "Success");
    EXPECT_EQ(settings["UriBaseline"].toString().toStdString(), c.uriAfter);
    EXPECT_EQ(settings["UriBaselineVersion"].toString().toStdString(), c.versionAfter);
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

const ImportedBaselineCase kImportedBaselines[] = {
    {"AnotherIntoInstalledPendingReboot", "InstalledPendingReboot", "http://repo.example.net/baselines/2025.01/b.iso",
     0, "Pending", "http://repo.example.net/baselines/2025.01/b.iso", ""},
    {"AnotherIntoActivated", "Activated", "http://repo.example.net/baselines/2025.01/b.iso", 0, "Pending",
     "http://repo.example.net/baselines/2025.01/b.iso", ""},
    {"TheSameIntoActivated", "Activated", "http://repo.example.net/baselines/2024.06/bundle.iso", 0, "Activated",
     "http://repo.example.net/baselines/2024.06/bundle.iso", "2024.06.0 A"},
    {"TheSameIntoInstalledPendingReboot", "InstalledPendingReboot",
     "http://repo.example.net/baselines/2024.06/bundle.iso", 0, "InstalledPendingReboot",
     "http://repo.example.net/baselines/2024.06/bundle.iso", "2024.06.0 A"},
};
INSTANTIATE_TEST_SUITE_P(Agent, ImportedBaseline, ::testing::ValuesIn(kImportedBaselines), orvtest::CaseName());

// A reboot message that another writer stored with a line break or a tab, which SET refuses:
// the export and the settings backup hold it with a blank for each, so that both stay files an
// import takes, and the import gives back that one-line message.
TEST_F(ImportThroughTheAgent, AStoredRebootMessageWithControlCharactersExportsOnOneLine)
{
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMembers(kAgent, {{"StagingDirectory", stage}});
    setMembers(kSettings, {{"RequestStatus", "Activated"},
                           {"RebootOptions", QJsonObject{{"Action", "Yes"},
                                                         {"RebootMessage", "Planned\r\nmaintenance\tat\x1b[1mnoon"},
                                                         {"DelaySeconds", 120}}}});
    const QString file = root.file("/cfg.dat");
    const QByteArray oneLine = "[<REBOOTMESSAGE>]\nPlanned  maintenance at [1mnoon\n";

    const orvtest::AgentRun set = agent.run({"/set", "POLLINGINTERVALINMINUTES=30"});
    ASSERT_EQ(set.exitCode, 0) << set.output().toStdString();
    EXPECT_TRUE(orvtest::readBytes(agent.configDir() + "/backup_cfg.dat").contains(oneLine));
    const orvtest::AgentRun exported = agent.run({"/exportconfig", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.output().toStdString();
    EXPECT_TRUE(orvtest::readBytes(file).contains(oneLine)) << orvtest::readBytes(file).constData();
    const orvtest::AgentRun imported = agent.run({"/importconfig", file});
    EXPECT_EQ(imported.exitCode, 0) << imported.output().toStdString();
    EXPECT_EQ(fake.resource(kSettings).toObject()["RebootOptions"].toObject()["RebootMessage"].toString(),
              "Planned  maintenance at [1mnoon");
}

// A reboot message that another writer stored in a shape no configuration file gives back (SET
// refuses it): the export and the settings backup leave it out and say so, and an import keeps the
// message it finds instead of losing the rest of the file or taking a comment's silence for it.
TEST_F(ImportThroughTheAgent, AStoredRebootMessageNoFileCanHoldIsLeftOutAndTold)
{
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMembers(kAgent, {{"StagingDirectory", stage}});
    setMembers(kSettings, {{"RebootOptions", QJsonObject{{"Action", "Yes"},
                                                         {"RebootMessage", " [<BOGUS>] "},
                                                         {"DelaySeconds", 120}}}});
    const QString file = root.file("/cfg.dat");
    const QString leftOut = "RebootMessage \" [<BOGUS>] \" is left out of the configuration file: no file can hold a "
                            "message that is blank, begins with \"#\" or \"//\", or reads \"[<...>]\". Set another one "
                            "with SET REBOOTMESSAGE=<message>.";

    const orvtest::AgentRun exported = agent.run({"/exportconfig", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.output().toStdString();
    EXPECT_TRUE(exported.output().startsWith(leftOut + "\n")) << exported.output().toStdString();
    EXPECT_EQ(agent.log().levelOf(leftOut), "[WARN]");
    const QByteArray text = orvtest::readBytes(file);
    EXPECT_FALSE(text.contains("REBOOTMESSAGE")) << text.constData();
    EXPECT_TRUE(text.contains("[<REBOOTDELAY>]\n120\n")) << text.constData();

    setMembers(kSettings, {{"RebootOptions", QJsonObject{{"Action", "Yes"},
                                                         {"RebootMessage", "Planned maintenance"},
                                                         {"DelaySeconds", 60}}}});
    const orvtest::AgentRun imported = agent.run({"/importconfig", file});
    EXPECT_EQ(imported.exitCode, 0) << imported.output().toStdString();
    const QJsonObject options = fake.resource(kSettings).toObject()["RebootOptions"].toObject();
    EXPECT_EQ(options["RebootMessage"].toString(), "Planned maintenance");
    EXPECT_EQ(options["DelaySeconds"].toInt(), 120);
}

// Every reboot message that SET takes comes back from an export imported again and from the settings
// backup that the SET wrote; one that no configuration file gives back is refused by SET (15) and
// changes nothing.
struct MessageCase {
    const char* name;
    QString given;     // the word after "REBOOTMESSAGE="
    QString stored;    // what SET stores, and every copy gives back; empty: SET refuses it
};

ORVTEST_PRINT_BY_NAME(MessageCase)

class RebootMessageRoundTrip : public ImportThroughTheAgent, public ::testing::WithParamInterface<MessageCase>
{
protected:
    QString storedMessage() const
    {
        return fake.resource(kSettings).toObject()["RebootOptions"].toObject()["RebootMessage"].toString();
    }
    void storeMessage(const QString& message)
    {
        setMembers(kSettings, {{"RebootOptions", QJsonObject{{"Action", "If-Needed"},
                                                             {"RebootMessage", message},
                                                             {"DelaySeconds", 60}}}});
    }
};

TEST_P(RebootMessageRoundTrip, ComesBackFromEveryCopyOrIsRefused)
{
    const MessageCase& c = GetParam();
    const QString stage = root.file("/stage");
    QDir().mkpath(stage);
    setMembers(kAgent, {{"StagingDirectory", stage}});
    storeMessage("Before");
    const QString refusal = "Failed to set RebootMessage: a configuration file cannot hold a message that begins "
                            "with \"#\" or \"//\" or reads \"[<...>]\", so no export or settings backup would give it "
                            "back. Word the message another way.\n";

    const QJsonValue before = fake.resource(kSettings);
    const orvtest::AgentRun set = agent.run({"/set", "REBOOTMESSAGE=" + c.given});
    ASSERT_TRUE(set.finished) << set.err.constData();
    if (c.stored.isEmpty()) {
        EXPECT_EQ(set.exitCode, 15) << set.output().toStdString();
        EXPECT_EQ(set.output().toStdString(), refusal.toStdString());
        EXPECT_EQ(fake.resource(kSettings), before);
        return;
    }
    EXPECT_EQ(set.exitCode, 0) << set.output().toStdString();
    EXPECT_EQ(storedMessage(), c.stored);

    const QString file = root.file("/cfg.dat");
    const orvtest::AgentRun exported = agent.run({"/exportconfig", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.output().toStdString();
    storeMessage("Changed since");
    const orvtest::AgentRun imported = agent.run({"/importconfig", file});
    EXPECT_EQ(imported.exitCode, 0) << imported.output().toStdString();
    EXPECT_EQ(storedMessage(), c.stored) << "from the export";

    // The settings backup, rewritten by that import's SET, comes back after offline work.
    storeMessage("Changed offline");
    setMembers(kSettings, {{"OperationMode", "Offline"}});
    const orvtest::AgentRun restored = agent.run({"/isselfupdate"});
    EXPECT_TRUE(restored.output().endsWith("\nno\n")) << restored.output().toStdString();
    EXPECT_EQ(fake.resource(kSettings).toObject()["OperationMode"].toString(), "Online") << "the backup was imported";
    EXPECT_EQ(storedMessage(), c.stored) << "from the settings backup";
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

const MessageCase kMessages[] = {
    {"Words", "Planned,maintenance:Ärger-vermeiden", "Planned,maintenance:Ärger-vermeiden"},
    {"ACommentSignInside", "Reboot#2//now", "Reboot#2//now"},
    {"AHeaderShapeNotWhole", "[<MODE>]!", "[<MODE>]!"},
    {"OptionLike", "-r", "-r"},
    {"BlanksAroundAreNoPartOfIt", "\u00a0Reboot\u00a0", "Reboot"},
    {"AComment", "#reboot", ""},
    {"AnotherComment", "//reboot", ""},
    {"ARecordHeader", "[<MODE>]", ""},
    {"AnEmptyHeader", "[<>]", ""},
    {"ACommentBehindABlank", "\u00a0#reboot", ""},
};
ORVTEST_INSTANTIATE_WITH_VARIANTS(Agent, RebootMessageRoundTrip, kMessages, "Words");

TEST_F(ImportThroughTheAgent, PackageKeysOfAFolder)
{
    const QString keys = keysFolder();

    const orvtest::AgentRun run = agent.run({"/importkeys", "dir=" + keys});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output().toStdString(), "The Import of the public keys has been successfully done.\n");
    EXPECT_TRUE(QFile::exists(keys + "/outfile.txt"));
    EXPECT_EQ(importedKeys(), 1);
}

// A key whose name no argument may hold never reaches rpm: the folder's other keys are imported,
// the import fails (1) and the log names the key it left out.
TEST_F(ImportThroughTheAgent, AKeyNamedWithALineBreakIsLeftOut)
{
    const QString keys = keysFolder({"second\nkey.pub"});

    const orvtest::AgentRun run = agent.run({"/importkeys", "dir=" + keys});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output().toStdString(), "The Import of public keys has failed. Check Logs for more details.\n");
    EXPECT_EQ(agent.log().levelOf("The key [second\\nkey.pub] of " + keys
                                  + " is not imported: its name holds a control character (U+000A), which no argument "
                                    "of a tool may hold"),
              "[ERROR]");
    EXPECT_EQ(importedKeys(), 1);
}

}  // namespace
