// The provider migration through the built agent (before an on-demand ISSELFUPDATE, which changes
// nothing itself): a registration of another version is replaced and the settings come back from
// the settings backup, which also follows offline work.

#include <QRegularExpression>

#include "casename.h"
#include "runmodetest.h"

namespace {

// Log texts that the rows list under logged or notLogged. The test checks only whether each text
// is present and in what order, so a change of wording in the agent needs the same change here.
const QString kRemoving = "Provider Migration: Removing ORV ZELT external provider";
const QString kRemoved = "Successfully removed ORVZELT external Provider";
const QString kRemoveFailed = "Failed to remove the ORVZELT external Provider";
const QString kImporting = "Importing settings from backup";
const QString kImportFailed = "Unable to import settings from backup";
// A reboot message may quote a masked address: only a masked BASELINEURI keeps a backup out.
const QString kFromBackup = "from the backup, see x://u:****@h";

// Current runs against the fake's default data. Both other values seed "old_provider".
// OtherVersionUndeletable also makes the fake answer rawdelete with 400, so the removal fails and
// the seeded provider stays.
enum class Provider { Current, OtherVersion, OtherVersionUndeletable };

// One scenario per row. imported says whether the reboot message after the run equals kFromBackup.
// A null operationModeAfter skips the OperationMode check entirely.
struct MigrationCase {
    const char* name;
    Provider provider;
    const char* operationMode;  // of the current provider's Settings page
    bool offline;               // CINDRA=1
    bool backup;                // the settings backup is there
    // The check passes only when inOrder hands back this whole list, so an empty list always
    // passes.
    QStringList logged;         // in this order
    QStringList notLogged;
    bool imported;  // the backup's reboot message reached the agent's Settings
    const char* operationModeAfter;
};

ORVTEST_PRINT_BY_NAME(MigrationCase)

class Migration : public RunModeTest, public ::testing::WithParamInterface<MigrationCase>
{
protected:
    // The agent's Settings page of the provider registered with Type "ORVZELT.1.6.5".
    QString currentSettingsPage() const
    {
        // The anchors let only a provider's own entry match. For example, "/rest/v1/Providers/7"
        // matches, while "/rest/v1/Providers/7/settings" and "/rest/v1/Providers/" do not.
        static const QRegularExpression provider("^/rest/v1/Providers/\\d+$");
        const QJsonObject resources = fake.resources();
        // Returns the first matching entry with the new Type, building the page from its first
        // Resources href plus "/settings". The empty string it gives otherwise is what the tests
        // assert against.
        for (auto it = resources.begin(); it != resources.end(); ++it) {
            const QJsonObject entry = it.value().toObject();
            if (provider.match(it.key()).hasMatch() && entry["Type"] == "ORVZELT.1.6.5")
                return entry["Resources"].toArray().at(0).toObject()["href"].toString() + "/settings";
        }
        return QString();
    }
    // A missing page, RebootOptions or RebootMessage reads as an empty QString through
    // QJsonValue's defaults, so it never equals kFromBackup.
    QString rebootMessage(const QString& settingsPage) const
    {
        return page(settingsPage)["RebootOptions"].toObject()["RebootMessage"].toString();
    }
};

TEST_P(Migration, BringsTheSettingsBackFromTheBackupWhenDue)
{
    const MigrationCase& row = GetParam();
    // The StagingDirectory set here is the same folder the backup file names, so importing the
    // backup's staging entry agrees with the seeded provider.
    if (row.provider != Provider::Current) {
        fake.seed("old_provider");
        setMember(kAgent, "StagingDirectory", stagingDir());
        QFile::remove(agent.linkCacheFile());
    }
    // The fault makes removal fail. The row then expects kRemoveFailed at error level, and
    // Providers/2 is expected to survive.
    if (row.provider == Provider::OtherVersionUndeletable)
        fake.addFault(QJsonObject{{"cmd", "rawdelete"}, {"status", 400}});
    // Rows spell the mode "offline", "Offline" and "OFFLINE"; the after-offline-work rows show
    // that any of these spellings counts as offline work.
    setMember(kSettings, "OperationMode", row.operationMode);
    if (row.offline)
        agent.setEnv("CINDRA", "1");
    // Each bracketed tag line is followed by its value line. The backup carries both the reboot
    // message and the staging folder.
    if (row.backup) {
        orvtest::writeBytes(agent.configDir() + "/backup_cfg.dat", "[<REBOOTMESSAGE>]\n" + kFromBackup.toUtf8()
                                                                       + "\n[<STAGINGDIRECTORY>]\n"
                                                                       + stagingDir().toUtf8() + "\n");
    }

    const orvtest::AgentRun run = this->run({"-isselfupdate"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(run.output(), "no\n");
    const orvtest::LogFile log = agent.log();
    EXPECT_EQ(inOrder(log, row.logged), row.logged);
    for (const QString& text : row.notLogged)
        EXPECT_FALSE(log.contains(text)) << text.toStdString();
    // A failed removal must be logged as an error, not just mentioned.
    if (row.logged.contains(kRemoveFailed)) {
        EXPECT_EQ(log.levelOf(kRemoveFailed), "[ERROR]");
    }

    // Only a removable other version is replaced. In every other row Providers/2 still exists and
    // kSettings stays the page to read.
    const bool replaced = row.provider == Provider::OtherVersion;
    EXPECT_EQ(fake.hasResource("/rest/v1/Providers/2"), !replaced);
    const QString settingsPage = replaced ? currentSettingsPage() : QString(kSettings);
    ASSERT_FALSE(settingsPage.isEmpty());
    // Prints the message actually found, so a failing row shows what was imported instead.
    EXPECT_EQ(rebootMessage(settingsPage) == kFromBackup, row.imported) << rebootMessage(settingsPage).toStdString();
    if (row.operationModeAfter) {
        EXPECT_EQ(page(settingsPage)["OperationMode"], row.operationModeAfter);
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// For example, SameVersionOnline with a backup imports nothing because the mode is not offline.
// With CINDRA=1, an Offline mode neither imports nor leaves Offline.
const MigrationCase kMigrations[] = {
    {"SameVersionOnline", Provider::Current, "Online", false, true, {}, {kImporting, kRemoving}, false, "Online"},
    {"SameVersionAfterOfflineWork",
     Provider::Current,
     "offline",
     false,
     true,
     {kImporting},
     {kImportFailed, kRemoving},
     true,
     "Online"},
    {"SameVersionOfflineEnvironment", Provider::Current, "Offline", true, true, {}, {kImporting}, false, "Offline"},
    {"AfterOfflineWorkAFailedImportKeepsOffline",
     Provider::Current,
     "OFFLINE",
     false,
     false,
     {kImporting, kImportFailed},
     {},
     false,
     "OFFLINE"},
    {"OtherVersionIsReplaced",
     Provider::OtherVersion,
     "Online",
     false,
     true,
     {kRemoving, kRemoved, kImporting},
     {kImportFailed},
     true,
     nullptr},
    {"OtherVersionWithoutBackupKeepsTheNewDefaults",
     Provider::OtherVersion,
     "Online",
     false,
     false,
     {kRemoving, kRemoved, kImporting, kImportFailed},
     {},
     false,
     "Online"},
    {"OtherVersionThatCannotBeRemovedStays",
     Provider::OtherVersionUndeletable,
     "Online",
     false,
     true,
     {kRemoving, kRemoveFailed},
     {kRemoved, kImporting},
     false,
     "Online"},
};
INSTANTIATE_TEST_SUITE_P(Agent, Migration, ::testing::ValuesIn(kMigrations), orvtest::CaseName());

// The upgrade's migration brings back the administrator's named staging folder, which still holds
// what an earlier version staged at its top (unmarked, as the earliest versions left it): the
// folder is kept, its files untouched.
TEST_F(Migration, AnUpgradeKeepsTheAdministratorsNamedFolder)
{
    // No StagingDirectory is set here; only the backup names the folder, so the folder the
    // provider ends up with must come from the import.
    fake.seed("old_provider");
    QFile::remove(agent.linkCacheFile());
    const QString named = root.file("/srv/named");
    root.write("/srv/named/x64/orvmavo_bin_x64", "an earlier version's engine");
    root.write("/srv/named/orvfw-nic-1.0.0.zvexe", "an earlier version's component");
    // The listing names both files relative to the folder, as an earlier version recorded them.
    orvtest::writeBytes(agent.workDir() + "/staged_files.sha512",
                        "00  x64/orvmavo_bin_x64\n11  orvfw-nic-1.0.0.zvexe\n");
    orvtest::writeBytes(agent.configDir() + "/backup_cfg.dat", "[<REBOOTMESSAGE>]\n" + kFromBackup.toUtf8()
                                                                   + "\n[<STAGINGDIRECTORY>]\n" + named.toUtf8()
                                                                   + "\n");

    const orvtest::AgentRun run = this->run({"-isselfupdate"});
    ASSERT_TRUE(run.finished) << run.err.constData();
    const orvtest::LogFile log = agent.log();
    EXPECT_EQ(inOrder(log, {kRemoving, kRemoved, kImporting}), (QStringList{kRemoving, kRemoved, kImporting}));
    EXPECT_FALSE(log.contains(kImportFailed));
    const QString settingsPage = currentSettingsPage();
    ASSERT_FALSE(settingsPage.isEmpty());
    // Chopping "/settings" (nine characters) turns ".../settings" into the provider's own page,
    // which holds StagingDirectory.
    EXPECT_EQ(page(settingsPage.chopped(QStringLiteral("/settings").size()))["StagingDirectory"].toString(), named);
    EXPECT_EQ(rebootMessage(settingsPage), kFromBackup);
    // The files must come through byte for byte, proving the migration did not clear or restage
    // the folder.
    EXPECT_EQ(orvtest::readBytes(named + "/x64/orvmavo_bin_x64"), "an earlier version's engine");
    EXPECT_EQ(orvtest::readBytes(named + "/orvfw-nic-1.0.0.zvexe"), "an earlier version's component");
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

}  // namespace
