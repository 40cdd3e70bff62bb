// IMPORTCONFIG against the fake controller with a real SET built for imports: the request-state
// gate, the outcomes of reading and applying a file, and the inventory step.

#include <QDir>

#include "importconfigcommandexecutor.h"
#include "importstest.h"
#include "ownfolder.h"
#include "outsidevalues.h"

namespace {

const QString kInventoryStep = "Importing system inventory content";
const QString kInventoryImported = "Successfully imported system inventory name space content";
const QString kInventoryFailed = "Failed to import system inventory name space content";
const QByteArray kInventoryJson = R"({"ComponentCount":2,"NodeStatus":"ReadyToDeploy",)"
                              R"("ComponentInventory":[{"ComponentName":"NIC Firmware","InstalledVersion":"1.0"}]})";

class ImportConfig : public ImportTest
{
protected:
    static QSharedPointer<CHIntent> node(const QString& name, const QString& value)
    {
        const QSharedPointer<CHIntent> parameter = QSharedPointer<CHIntent>::create();
        parameter->amm(PARAMETER_NAME_TAG, name);
        parameter->amm(PARAMETER_VALUE_TAG, value);
        return parameter;
    }
    // IMPORTCONFIG of the file at `path`, with the restore's second parameter when `everything`.
    RetCode import(const QString& path, bool everything = false)
    {
        QList<QSharedPointer<CHIntent> > parameters{node(FILENAME_PARAMETER, path)};
        if (everything)
            parameters << node("importeverything", QString());
        CImportConfigCommandExecutor executor(false, false, *cache, parameters, importingSet(), everything);
        return runAndCapture(executor);
    }
    QString configFile(const QByteArray& text) const
    {
        root.write("/in/cfg.dat", text);
        return root.file("/in/cfg.dat");
    }
    // The inventory copy an export leaves in the agent's own folder of a staging directory.
    void putInventory(const QString& folder) const
    {
        orvtest::writeBytes(orvtest::ownStagingFolder(folder) + "/ExportedSystemInventoryData.json", kInventoryJson);
    }
    int inventoryPuts() const { return writes().count("rawput " + kInventory); }
};

TEST_F(ImportConfig, GateByRequestState)
{
    const struct {
        const char* state;
        bool allowed;
    } rows[] = {{"Idle", true},       {"Installing", true},  {"InstalledPendingReboot", true}, {"InstallFailed", true},
                {"StageFailed", true}, {"Activated", true},  {"ActivateFailed", true},         {"Pending", false},
                {"Staging", false},    {"Staged", false},    {"staged", false},                {"Activating", false}};
    for (const auto& row : rows) {
        restart();
        setMember(kSettings, "RequestStatus", row.state);
        const int steps = count(kInventoryStep);
        const int importing = count(kImporting);
        const RetCode result = import(configFile("[<POLLINGINTERVALINMINUTES>]\n60\n"), true);
        if (row.allowed) {
            EXPECT_EQ(result, OK) << row.state;
            EXPECT_TRUE(printed.startsWith(kImporting + "\n") && printed.endsWith(kImported + "\n"))
                << row.state << ": " << printed.toStdString();
            EXPECT_EQ(page(A)["PollingIntervalInMinutes"].toInt(), 60) << row.state;
            EXPECT_EQ(count(kInventoryStep), steps + 1) << row.state;
        } else {
            EXPECT_EQ(result, GENERAL_FAILURE) << row.state;
            const QString refusal = QString("Current deploy status is %1. ImportConfig command is not allowed").arg(row.state);
            EXPECT_EQ(printed, refusal + "\n") << row.state;
            EXPECT_EQ(log.levelOf(refusal), "[INFO]") << row.state;
            EXPECT_TRUE(writes().isEmpty()) << row.state;
            EXPECT_EQ(count(kImporting), importing) << row.state << ": the file is not looked at";
            EXPECT_EQ(count(kInventoryStep), steps) << row.state << ": no inventory step";
        }
    }
}

// A file that changes nothing goes through in every state: every record holds what the agent holds
// already. One record that changes something keeps the state's refusal.
TEST_F(ImportConfig, AFileThatChangesNothingPassesEveryStatesGate)
{
    const struct {
        const char* state;
        const char* file;
        RetCode result;
    } rows[] = {{"Staging", "[<POLLINGINTERVALINMINUTES>]\n30\n[<STAGERETRYCOUNT>]\n3\n", OK},
                {"Pending", "[<SAVELOGS>]\nfalse\n[<MODE>]\nONDEMAND\n", OK},
                {"Staged", "[<POLLINGINTERVALINMINUTES>]\n30\n[<STAGERETRYCOUNT>]\n4\n", GENERAL_FAILURE},
                {"Activating", "[<REBOOTDELAY>]\n90\n", GENERAL_FAILURE}};
    for (const auto& row : rows) {
        restart();
        setMember(kSettings, "RequestStatus", row.state);
        setMember(A, "PollingIntervalInMinutes", 30);
        EXPECT_EQ(import(configFile(row.file), false), row.result) << row.state;
        const QString refusal =
            QString("Current deploy status is %1. ImportConfig command is not allowed").arg(row.state);
        EXPECT_EQ(printed.contains(refusal), row.result != OK) << row.state << ": " << printed.toStdString();
        EXPECT_TRUE(writes().isEmpty()) << row.state << ": nothing to write";
        EXPECT_EQ(page(kSettings)["RequestStatus"].toString(), row.state);
    }
}

// Every outcome, each followed by the inventory step of a full restore: the inventory copy of the
// staging folder replaces the whole "SystemInventory" whatever the settings import gave.
TEST_F(ImportConfig, OutcomesThenTheInventoryStep)
{
    enum class Input {
        Missing,
        Folder,
        BadValue,
        ControlInMessage,
        MaskedPassword,
        OldMaskedPassword,
        SetFails,
        Applied,
        AllValuesEmpty,
        PathWithDots,
        FileNameWithALineBreak,
        MaskedAddressInRebootMessage,
        NulInFolder
    };
    const QString masked = "Failed to import configuration settings: BASELINEURI in %1 shows its password as \"****\", "
                           "which is no address to store. Write the address with its password into the file, or leave "
                           "BASELINEURI out of it and set it with SET.";
    const QString stagingDirectoryNotApplied =
        "Failed to import configuration settings: STAGINGDIRECTORY not applied; the file's other settings are in "
        "place. Import it again once the request's state allows them, or correct their values in the file.";
    const struct {
        const char* label;
        Input input;
        RetCode result;
        QString last;   // the last line printed; "%1" the path
        bool setRan;
        bool inventoryStep = true;
        QString refusal = QString();  // SET's line for the staging directory ("%1" the root)
    } rows[] = {
        {"no file", Input::Missing, GENERAL_FAILURE, "Unable to locate config file %1", false},
        // The command line names the file: one with a control character in its path is not read.
        {"a line break in the file's path", Input::FileNameWithALineBreak, GENERAL_FAILURE,
         "Unable to locate config file %1: the path holds a control character (U+000A): name a file whose path holds "
         "no control character",
         false},
        {"a folder", Input::Folder, GENERAL_FAILURE, "Error while reading config file %1", false},
        {"one bad value", Input::BadValue, GENERAL_FAILURE, "Error while reading config file %1", false},
        // A reboot message with a control character is an invalid value, as SET has it.
        {"a tab in the reboot message", Input::ControlInMessage, INVALID_PARAMETER_VALUE,
         "Failed to import configuration settings: REBOOTMESSAGE in %1 holds a control character (U+0009), which no "
         "reboot message may hold. Remove it from the file.",
         false, false},
        // Nor does any value take a NUL, which the file could not give back: the folder is not cut
        // at it.
        {"a NUL in the staging directory", Input::NulInFolder, INVALID_PARAMETER_VALUE,
         "Failed to import configuration settings: STAGINGDIRECTORY in %1 holds a NUL (U+0000), which no value in the "
         "file may hold. Remove it from the file.",
         false, false},
        // A shown copy of an address is never stored: nothing of the file is applied.
        {"a masked password", Input::MaskedPassword, INVALID_PARAMETER_VALUE, masked, false, false},
        {"a password masked the earlier way", Input::OldMaskedPassword, INVALID_PARAMETER_VALUE, masked, false, false},
        {"SET fails", Input::SetFails, REST_BAD_REQUEST, "Failed to import configuration settings", true},
        {"applied", Input::Applied, OK, kImported, true},
        // Only the address is refused as a shown copy: a message may quote one.
        {"a masked address in the reboot message", Input::MaskedAddressInRebootMessage, OK, kImported, true},
        {"every value empty", Input::AllValuesEmpty, OK, kImported, true},
        // A staging directory the agent would never stage into fails the import, which names it;
        // the other records are applied.
        {"a path with \"..\" parts", Input::PathWithDots, INVALID_PARAMETER_VALUE, stagingDirectoryNotApplied, true,
         true,
         "Failed to set StagingDirectory: Target directory must be one absolute path without \".\" or \"..\" parts "
         "and without repeated or trailing \"/\"\n"},
    };
    for (const auto& row : rows) {
        restart();
        putInventory(stagingDir());
        QString path;
        switch (row.input) {
        case Input::Missing:
            path = root.file("/in/missing.dat");
            break;
        case Input::FileNameWithALineBreak:
            path = configFile("[<SAVELOGS>]\ntrue\n");
            ASSERT_TRUE(QFile::rename(path, path + "\n"));
            path += "\n";
            break;
        case Input::Folder:
            path = root.file("/in");
            QDir().mkpath(path);
            break;
        case Input::BadValue:
            path = configFile("[<SAVELOGS>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n3\n");
            break;
        case Input::ControlInMessage:
            path = configFile("[<SAVELOGS>]\ntrue\n[<REBOOTMESSAGE>]\nPlanned\tmaintenance\n");
            break;
        case Input::MaskedPassword:
            path = configFile("[<SAVELOGS>]\ntrue\n[<BASELINEURI>]\nhttps://****@host/b.iso\n");
            break;
        case Input::OldMaskedPassword:
            path = configFile("[<BASELINEURI>]\nhttps://admin:****@host/b.iso\n[<SAVELOGS>]\ntrue\n");
            break;
        case Input::SetFails:
            refuse("rawpatch", "*/orvzelt/settings");
            [[fallthrough]];
        case Input::Applied:
            path = configFile("[<SAVELOGS>]\ntrue\n[<POLLINGINTERVALINMINUTES>]\n60\n");
            break;
        case Input::MaskedAddressInRebootMessage:
            path = configFile("[<SAVELOGS>]\ntrue\n[<REBOOTMESSAGE>]\nReboot, then see x://u:****@h\n");
            break;
        case Input::AllValuesEmpty:
            path = configFile("[<SAVELOGS>]\n\n[<MODE>]\n");
            break;
        case Input::NulInFolder:
            path = configFile("[<SAVELOGS>]\ntrue\n[<STAGINGDIRECTORY>]\n" + root.file("/etc").toUtf8() + '\0'
                              + "/cron.hourly\n");
            break;
        case Input::PathWithDots:
            path =
                configFile("[<SAVELOGS>]\ntrue\n[<STAGINGDIRECTORY>]\n" + root.file("/in/../legacy").toUtf8() + "\n");
            break;
        }
        const QString stored = page(A)["StagingDirectory"].toString();
        const int steps = count(kInventoryStep);
        EXPECT_EQ(import(path, true), row.result) << row.label;
        const QString last = row.last.contains("%1") ? row.last.arg(shownValue(path)) : row.last;
        EXPECT_TRUE(printed.startsWith(kImporting + "\n")) << row.label << ": " << printed.toStdString();
        EXPECT_TRUE(printed.endsWith("\n" + last + "\n")) << row.label << ": " << printed.toStdString();
        EXPECT_EQ(log.levelOf(last), row.result == OK ? "[INFO]" : "[ERROR]") << row.label;
        if (!row.setRan) {
            EXPECT_EQ(settingsWrites(), QStringList()) << row.label << ": nothing applied";
        }
        const bool folderRefused = !row.refusal.isEmpty();
        const bool applied = row.input == Input::Applied || row.input == Input::MaskedAddressInRebootMessage;
        EXPECT_EQ(page(kSettings)["SaveLogs"].toBool(), applied || folderRefused) << row.label;
        if (row.input == Input::MaskedAddressInRebootMessage) {
            EXPECT_EQ(page(kSettings)["RebootOptions"].toObject()["RebootMessage"], "Reboot, then see x://u:****@h");
        }
        EXPECT_EQ(backupStandIn->runs, row.result == OK || folderRefused ? 1 : 0) << row.label;
        EXPECT_EQ(page(A)["StagingDirectory"].toString(), stored) << row.label;
        if (folderRefused) {
            EXPECT_TRUE(printed.contains(QString(row.refusal).replace("%1", root.path()))) << printed.toStdString();
        }

        if (!row.inventoryStep) {
            EXPECT_EQ(writes(), QStringList()) << row.label << ": nothing written";
            EXPECT_EQ(count(kInventoryStep), steps) << row.label;
            continue;
        }
        EXPECT_EQ(inventoryPuts(), 1) << row.label;
        EXPECT_EQ(QJsonValue(page(kInventory)), jsonValue(kInventoryJson)) << row.label;
        EXPECT_TRUE(log.contains(kInventoryImported)) << row.label;
    }
}

TEST_F(ImportConfig, InventoryStepIsDueForAFullRestoreOrASelfUpdate)
{
    const QString stage2 = root.file("/stage2");
    const struct {
        const char* label;
        QByteArray file;
        bool everything;
        bool inventoryInNewFolder;
        bool selfUpdating;  // "IsSelfUpdate" true before the import
        RetCode result;
        bool due;
    } rows[] = {
        {"neither", "[<SAVELOGS>]\ntrue\n", false, false, false, OK, false},
        // The staging directory read for the step is the one just restored.
        {"full restore into a restored staging folder",
         "[<STAGINGDIRECTORY>]\n" + stage2.toUtf8() + "\n[<SAVELOGS>]\ntrue\n", true, true, false, OK, true},
        {"an import during a self-update", "[<SAVELOGS>]\ntrue\n", false, false, true, OK, true},
        // Only the self-update's own import of its image's file sets the flag.
        {"a file that claims a self-update", "[<ISSELFUPDATE>]\ntrue\n[<SAVELOGS>]\ntrue\n", false, false, false,
         COMMAND_NOT_ALLOWED, false},
    };
    for (const auto& row : rows) {
        restart();
        setMember(A, "IsSelfUpdate", row.selfUpdating);
        putInventory(row.inventoryInNewFolder ? stage2 : stagingDir());
        EXPECT_EQ(import(configFile(row.file), row.everything), row.result) << row.label;
        EXPECT_EQ(inventoryPuts(), row.due ? 1 : 0) << row.label;
        if (row.due) {
            EXPECT_EQ(QJsonValue(page(kInventory)), jsonValue(kInventoryJson)) << row.label;
        }
        QDir(stage2).removeRecursively();
    }
}

TEST_F(ImportConfig, InventoryStepWithoutItsFileChangesNoResult)
{
    const struct {
        const char* label;
        QByteArray content;   // null: no file
        QString reason;       // "%1" the inventory file
    } rows[] = {
        {"no file", QByteArray(), "File %1 does not exists"},
        {"not JSON", "{ComponentCount: 2", "Failed to create JSON out of %1"},
        {"an object without members", "{}", "Failed to create JSON out of %1"},
        // Read in the staging folder as it was checked, never through a link to a copy elsewhere.
        {"a link to another copy", "@LINK", "Failed to read from %1"},
    };
    for (const auto& row : rows) {
        for (const bool applied : {true, false}) {
            restart();
            const QString inventoryFile = orvtest::ownStagingFolder(stagingDir()) + "/ExportedSystemInventoryData.json";
            if (row.content == "@LINK") {
                root.write("/elsewhere/inventory.json", kInventoryJson);
                QFile::remove(inventoryFile);
                ASSERT_TRUE(QFile::link(root.file("/elsewhere/inventory.json"), inventoryFile));
            } else if (!row.content.isNull()) {
                orvtest::writeBytes(inventoryFile, row.content);
            }
            const QString path = applied ? configFile("[<SAVELOGS>]\ntrue\n") : root.file("/in/missing.dat");
            EXPECT_EQ(import(path, true), applied ? OK : GENERAL_FAILURE) << row.label;
            EXPECT_EQ(log.levelOf(row.reason.arg(inventoryFile)), "[ERROR]") << row.label;
            EXPECT_EQ(log.levelOf(kInventoryFailed), "[ERROR]") << row.label;
            EXPECT_EQ(inventoryPuts(), 0) << row.label;
            EXPECT_EQ(QFile::exists(inventoryFile), !row.content.isNull()) << row.label << ": the file stays";
        }
    }
}

// A file whose first parameter is not exactly "FILENAME" imports from an empty path.
TEST_F(ImportConfig, OnlyAFirstParameterNamedFilenameGivesThePath)
{
    const QString path = configFile("[<SAVELOGS>]\ntrue\n");
    CImportConfigCommandExecutor executor(false, false, *cache, {node("filename", path)}, importingSet(), false);
    EXPECT_EQ(runAndCapture(executor), GENERAL_FAILURE);
    EXPECT_EQ(printed, kImporting + "\nUnable to locate config file\n");
    EXPECT_TRUE(writes().isEmpty());
}

}  // namespace
