// EXPORTCONFIG: the three kinds of file byte for byte, the listing, the failures, the inventory
// copy, and the file read back.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "configfile.h"
#include "exportconfigcommandexecutor.h"
#include "ownfolder.h"
#include "settingstest.h"
#include "staginglayout.h"

namespace {

QByteArray record(const char* name, const QString& value)
{
    return QByteArray("[<") + name + ">]\n" + value.toUtf8() + '\n';
}

QList<QSharedPointer<CHIntent> > fileParameter(const QString& path)
{
    const QSharedPointer<CHIntent> node = QSharedPointer<CHIntent>::create();
    node->amm(PARAMETER_NAME_TAG, FILENAME_PARAMETER);
    node->amm(PARAMETER_VALUE_TAG, path);
    node->amm(PARAMETER_INDEX_TAG, -1);
    return {node};
}

class Export : public SettingsTest
{
protected:
    QString file() const { return root.file("/out/cfg.dat"); }
    // The inventory copy, in the agent's own folder of the staging directory.
    QString inventoryFile() const
    {
        return orvtest::recordedOwnFolder(stagingDir()) + "/" + CStagingLayout::INVENTORY_COPY_FILE;
    }

    RetCode run(bool backup, bool full, const QString& path, QByteArray* printed = nullptr)
    {
        QDir().mkpath(root.file("/out"));
        CExportConfigCommandExecutor exporter(false, false, backup, *cache, fileParameter(path), full);
        RetCode result = GENERAL_FAILURE;
        const QByteArray out = orvtest::captureStdout([&] { result = exporter.execute(); });
        if (printed)
            *printed = out;
        return result;
    }
    // The cached "Settings" object, as a failed whole write can leave it.
    CHIntent& cachedSettings()
    {
        cache->initialize(ORVTOOLS_SETTINGS_NS);
        return *cache->selectNSObject(ORVTOOLS_SETTINGS_NS);
    }
    QSharedPointer<CHIntent> cachedRebootOptions()
    {
        bool ok = false;
        return cachedSettings().gh("RebootOptions", ok);
    }

    // A request with every kind of value set.
    void setEverything()
    {
        setMember(kSettings, "UriBaseline", "http://fake-appliance.example/baselines/good.iso");
        setMember(kSettings, "InstallationOptions",
                  QJsonObject{{"Rewrite", true}, {"Downgrade", true}, {"FirmwareOnly", false}, {"SoftwareOnly", true}});
        setMember(kSettings, "OptionalComponents", QJsonObject{{"NMX", true}, {"SNMP", false}, {"WBEM", true}});
        setMember(kSettings, "RebootOptions",
                  QJsonObject{{"Action", "Yes"}, {"RebootMessage", "Neustart in Kürze"}, {"DelaySeconds", 120}});
        setMember(kSettings, "SaveLogs", true);
        setMember(kSettings, "StageRetryCount", 7);
        setMember(A, "Mode", "autostage");
        setMember(A, "PollingIntervalInMinutes", 45);
        setMember(A, "ORVMAVOPID", 4242);
        setMember(A, "OperationRequestor", "ORVHalvex");
        setMember(kSettings, "RequestStatus", "Installing");
        setMember(kSettings, "UriBaselineVersion", "2024.03");
    }
    QByteArray publicRecords(bool withUri) const
    {
        return (withUri ? record("BASELINEURI", "http://fake-appliance.example/baselines/good.iso") : QByteArray()) +
               record("FORCE", "REWRITE,DOWNGRADE,SOFTWARE") + record("REBOOTALLOWED", "Yes") +
               record("REBOOTMESSAGE", "Neustart in Kürze") + record("REBOOTDELAY", "120") +
               record("STAGINGDIRECTORY", stagingDir()) + record("SAVELOGS", "true") + record("TPMBYPASSFLAG", "false") +
               record("POLLINGINTERVALINMINUTES", "45") + record("IGNOREWARNINGS", "false") +
               record("OPTIONALCOMPONENTS", "NMX,WBEM") + record("MODE", "autostage") + record("STAGERETRYCOUNT", "7");
    }
    static QByteArray internalRecords(const char* selfUpdate)
    {
        return record("ISSELFUPDATE", selfUpdate) + record("OPERATIONREQUESTOR", "ORVHalvex") +
               record("ORVMAVOPID", "4242") + record("REQUESTSTATUS", "Installing") +
               record("BASELINEVERSION", "2024.03");
    }
};

TEST_F(Export, TheThreeKindsOfFile)
{
    const struct {
        const char* label;
        bool backup;
        bool full;
        bool selfUpdate;
        bool withInternal;
        const char* selfUpdateText;
        bool withUri;
        bool inventory;
    } rows[] = {
        {"export", false, false, false, false, "", true, false},
        {"export during a self-update", false, false, true, true, "true", true, true},
        {"settings backup during a self-update", true, false, true, false, "", false, false},
        {"full backup", true, true, false, true, "false", false, true},
        {"full backup during a self-update", true, true, true, true, "true", false, true},
    };
    for (const auto& row : rows) {
        start("registered");
        useStagingDirectory(stagingDir());
        setEverything();
        setMember(A, "IsSelfUpdate", row.selfUpdate);
        QFile::remove(inventoryFile());

        EXPECT_EQ(run(row.backup, row.full, file()), OK) << row.label;
        const QByteArray expected =
            (row.withInternal ? internalRecords(row.selfUpdateText) : QByteArray()) + publicRecords(row.withUri);
        EXPECT_EQ(orvtest::readBytes(file()), expected) << row.label;
        EXPECT_EQ(QFile::exists(inventoryFile()), row.inventory) << row.label;
    }
}

TEST_F(Export, MissingOptionObjectsAndAnUnreadableDelay)
{
    const struct {
        const char* label;
        const char* removed;   // top-level member removed from the cached request
        const char* delay;     // "": DelaySeconds removed; "object": not a number
        QByteArray records;    // the records from FORCE to REBOOTDELAY
        QString logged;
    } rows[] = {
        {"no option set", "", nullptr, record("FORCE", "") + record("REBOOTALLOWED", "If-Needed") +
                                          record("REBOOTMESSAGE", "") + record("REBOOTDELAY", "60"), ""},
        {"no InstallationOptions", "InstallationOptions", nullptr,
         record("FORCE", "") + record("REBOOTALLOWED", "If-Needed") + record("REBOOTMESSAGE", "") +
             record("REBOOTDELAY", "60"), "Unable to read InstallationOptions"},
        {"no RebootOptions", "RebootOptions", nullptr, record("FORCE", ""), "Unable to read RebootOptions"},
        {"no DelaySeconds", "", "", record("FORCE", "") + record("REBOOTALLOWED", "If-Needed") + record("REBOOTMESSAGE", ""), ""},
        {"DelaySeconds not a number", "", "object",
         record("FORCE", "") + record("REBOOTALLOWED", "If-Needed") + record("REBOOTMESSAGE", ""), ""},
    };
    for (const auto& row : rows) {
        start("registered");
        useStagingDirectory(stagingDir());
        cachedSettings().removeMember(row.removed);
        if (row.delay) {
            cachedRebootOptions()->removeMember("DelaySeconds");
            if (QByteArray(row.delay) == "object")
                cachedRebootOptions()->amm("DelaySeconds", QSharedPointer<CHIntent>::create(QStringLiteral("x")));
        }
        const int before = log.messages().size();
        EXPECT_EQ(run(false, false, file()), OK) << row.label;
        const QByteArray expected = record("BASELINEURI", "None") + row.records +
                                    record("STAGINGDIRECTORY", stagingDir()) + record("SAVELOGS", "false") +
                                    record("TPMBYPASSFLAG", "false") + record("POLLINGINTERVALINMINUTES", "30") +
                                    record("IGNOREWARNINGS", "false") + record("OPTIONALCOMPONENTS", "") +
                                    record("MODE", "ondemand") + record("STAGERETRYCOUNT", "3");
        EXPECT_EQ(orvtest::readBytes(file()), expected) << row.label;
        if (!row.logged.isEmpty()) {
            EXPECT_TRUE(log.messages().mid(before).contains(row.logged)) << row.label;
            EXPECT_EQ(log.levelOf(row.logged), "[ERROR]") << row.label;
        }
    }
}

TEST_F(Export, ListsThePublicSettingsAfterWritingTheFile)
{
    setEverything();
    const QString longMessage = QString(60, 'm') + " %2";
    setChildMember(kSettings, "RebootOptions", "RebootMessage", longMessage);
    setMember(A, "IsSelfUpdate", true);   // internal records are never listed
    QByteArray printed;
    ASSERT_EQ(run(false, false, file(), &printed), OK);

    const auto line = [](const QString& label, const QString& value) {
        return label.leftJustified(50, '.') + ":  " + value.leftJustified(50, ' ') + "\n";
    };
    const QString listing = "Exporting configuration setting to " + file() + "\n" +
                            line("Baseline URI", "http://fake-appliance.example/baselines/good.iso") +
                            line("ForceOptions", "REWRITE,DOWNGRADE,SOFTWARE") + line("RebootAllowed", "Yes") +
                            line("RebootMessage", longMessage) + line("RebootDelay", "120") +
                            line("StagingDirectory", stagingDir()) + line("SaveLogs", "true") +
                            line("TpmByPassFlag", "false") + line("PollingIntervalInMinutes", "45") +
                            line("IgnoreWarnings", "false") + line("OptionalComponents", "NMX,WBEM") +
                            line("Mode", "autostage") + line("StageRetryCount", "7");
    EXPECT_EQ(QString::fromUtf8(printed), listing + "\n" + "Exported to " + file() + " successfully\n");
    EXPECT_TRUE(listing.contains(QString(60, 'm') + " %2\n")) << "a long value is not cut";
    EXPECT_EQ(QString("Mode").leftJustified(50, '.'), "Mode" + QString(46, '.'));
    EXPECT_EQ(log.levelOf("Exported to " + file() + " successfully"), "[INFO]");
}

TEST_F(Export, AFileThatCannotBeCreatedGivesOneAndTheInventoryStillFollows)
{
    setMember(A, "IsSelfUpdate", true);
    orvtest::writeBytes(root.file("/plain"), "a file, not a folder");
    for (const QString& path : {root.file("/plain/cfg.dat"), root.file("/out")}) {
        QFile::remove(inventoryFile());
        QByteArray printed;
        EXPECT_EQ(run(false, false, path, &printed), GENERAL_FAILURE) << path.toStdString();
        const QString failure = "Failed to export: Unable to create " + path + " file";
        EXPECT_EQ(QString::fromUtf8(printed), failure + "\n");
        EXPECT_EQ(log.levelOf(failure), "[ERROR]");
        EXPECT_TRUE(QFile::exists(inventoryFile())) << path.toStdString();
    }
}

// A stored value that would end its line early and make the rest lines of their own (records an
// import takes) is left out with an ERROR line naming its key; every other record is written. The
// export then ends with 1, a backup with 0, so that SET and DEPLOY go on.
TEST_F(Export, AValueThatWouldAddLinesIsLeftOut)
{
    const struct {
        const char* name;
        const QString* page;
        const char* member;
        QString value;
        bool backup;
        bool full;
        const char* key;
        const char* shownFault;  // the value as shown, and its fault
        const char* advice;
    } rows[] = {
        {"staging directory with a line break", &A, "StagingDirectory", "/srv/stg\n[<MODE>]\nautodeploy", true, false,
         "STAGINGDIRECTORY", "/srv/stg\\n[<MODE>]\\nautodeploy holds a line break (U+000A)",
         "Set STAGINGDIRECTORY without it to have it written."},
        {"baseline with a line break", &kSettings, "UriBaseline", "http://h/b\n[<ORVMAVOPID>]\n1.iso", false, false,
         "BASELINEURI", "http://h/b\\n[<ORVMAVOPID>]\\n1.iso holds a line break (U+000A)",
         "Set BASELINEURI without it to have it written."},
        {"baseline version with a carriage return", &kSettings, "UriBaselineVersion", "2024.03\r", true, true,
         "BASELINEVERSION", "2024.03\\r holds a carriage return (U+000D)",
         "An import of the file leaves BASELINEVERSION as it is."},
        {"baseline version with a NUL", &kSettings, "UriBaselineVersion", QStringLiteral("2024") + QChar(0) + ".03",
         true, true, "BASELINEVERSION", "2024\\0.03 holds a NUL (U+0000)",
         "An import of the file leaves BASELINEVERSION as it is."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QJsonValue before = page(*row.page)[row.member];
        setMember(*row.page, row.member, row.value);
        cache->unInitialize(ORVTOOLS_NS);
        cache->unInitialize(ORVTOOLS_SETTINGS_NS);
        ASSERT_TRUE(QDir().mkpath(root.file("/out")));
        orvtest::writeBytes(file(), "earlier");
        QByteArray printed;
        EXPECT_EQ(run(row.backup, row.full, file(), &printed), row.backup ? OK : GENERAL_FAILURE);
        const QString leftOut = QStringLiteral("%1 is left out of %2: its value %3, which cannot be written as one "
                                               "line. %4")
                                    .arg(row.key, file(), row.shownFault, row.advice);
        const QString last =
            QStringLiteral("Exported to %1 without %2: the file holds every other setting").arg(file(), row.key);
        EXPECT_TRUE(QString::fromUtf8(printed).startsWith(leftOut + "\n")) << printed.constData();
        EXPECT_TRUE(QString::fromUtf8(printed).endsWith("\n" + last + "\n")) << printed.constData();
        EXPECT_FALSE(printed.contains(row.value.toUtf8()));
        EXPECT_EQ(log.levelOf(leftOut), "[ERROR]");
        EXPECT_EQ(log.levelOf(last), "[ERROR]");
        // Every other record is in the file, and no line of the value.
        const QByteArray written = orvtest::readBytes(file());
        EXPECT_FALSE(written.contains(QByteArray("[<") + row.key + ">]"));
        EXPECT_TRUE(written.contains("[<MODE>]\nondemand\n[<STAGERETRYCOUNT>]\n")) << written.constData();
        EXPECT_TRUE(written.contains("[<SAVELOGS>]\nfalse\n")) << written.constData();
        EXPECT_FALSE(written.contains("\n1.iso") || written.contains("autodeploy")) << written.constData();
        setMember(*row.page, row.member, before);
    }
}

// The command line names the file: one with a control character in its path is never made.
TEST_F(Export, APathWithAControlCharacterIsRefused)
{
    const QString path = root.file("/out/cfg\t.dat");
    QByteArray printed;
    EXPECT_EQ(run(false, false, path, &printed), GENERAL_FAILURE);
    const QString failure = "Failed to export: the path " + root.file("/out/cfg\\t.dat") +
                            " holds a control character (U+0009): name a file whose path holds no control character";
    EXPECT_EQ(QString::fromUtf8(printed), failure + "\n");
    EXPECT_EQ(log.levelOf(failure), "[ERROR]");
    EXPECT_EQ(QDir(root.file("/out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(Export, AFullDiskLeavesTheEarlierFileWhole)
{
    ASSERT_EQ(run(true, false, file()), OK);  // the settings are read: no tool runs below
    const QByteArray earlier = record("MODE", "autostage").repeated(100);
    orvtest::writeBytes(file(), earlier);
    {
        orvtest::FullDisk full(64);
        EXPECT_EQ(run(true, false, file()), GENERAL_FAILURE);
    }
    EXPECT_EQ(orvtest::readBytes(file()), earlier);
    EXPECT_EQ(QDir(root.file("/out")).entryList(QDir::Files | QDir::Hidden), QStringList{"cfg.dat"})
        << "nothing half-written is left beside it";
    EXPECT_EQ(run(true, false, file()), OK);
    EXPECT_EQ(QFile(file()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
        << "the settings may hold a password: root's alone";
}

TEST_F(Export, TheInventoryCopy)
{
    setMember(A, "IsSelfUpdate", true);
    const struct {
        const char* label;
        QJsonValue page;      // undefined: no inventory on the controller
        bool folder;          // the staging directory exists
        bool link;            // a link stands in the file's place
        const char* content;  // null: no file
        QString logged;
    } rows[] = {
        {"loaded, without its Type", QJsonObject{{"Type", "SystemInventory.1"}, {"NodeStatus", "ReadyToDeploy"}}, true,
         false, "{\"NodeStatus\":\"ReadyToDeploy\"}", "Successfully exported system inventory content"},
        {"not loaded", QJsonValue::Undefined, true, false, "{}", "Successfully exported system inventory content"},
        {"no staging directory", QJsonObject{{"NodeStatus", "x"}}, false, false, nullptr,
         "Staging Directory " + stagingDir() + " does not exists; system inventory export failed"},
        {"a link in its place is replaced", QJsonObject{{"NodeStatus", "x"}}, true, true, "{\"NodeStatus\":\"x\"}",
         "Successfully exported system inventory content"},
    };
    for (const auto& row : rows) {
        cache->unInitialize(ORVTOOLS_SYSTEM_INVENTORY_NS);
        if (row.page.isUndefined())
            fake.removeResource(kInventory);
        else
            fake.setResource(kInventory, row.page);
        QDir(stagingDir()).removeRecursively();
        if (row.folder)
            QDir().mkpath(stagingDir());
        if (row.link)
            QFile::link(root.file("/victim"),
                        orvtest::ownStagingFolder(stagingDir()) + "/" + CStagingLayout::INVENTORY_COPY_FILE);
        const int before = log.messages().size();

        EXPECT_EQ(run(false, false, file()), OK) << row.label;
        EXPECT_EQ(QFile::exists(inventoryFile()), row.content != nullptr) << row.label;
        EXPECT_FALSE(QFileInfo(inventoryFile()).isSymLink()) << row.label;
        if (row.content) {
            EXPECT_EQ(orvtest::readBytes(inventoryFile()), row.content) << row.label;
        }
        EXPECT_FALSE(QFile::exists(root.file("/victim"))) << row.label;
        const QStringList logged = log.messages().mid(before);
        EXPECT_TRUE(logged.contains("Exporting system inventory content")) << row.label;
        EXPECT_TRUE(logged.contains(orvtest::LogFile::asWritten(row.logged))) << row.label;
        if (!row.content) {
            EXPECT_TRUE(logged.contains("Failed to export system inventory content")) << row.label;
        }
    }
}

TEST_F(Export, AMissingSettingThrowsBeforeAnythingIsWritten)
{
    setMember(A, "IsSelfUpdate", true);
    removeMember(kSettings, "SaveLogs");
    QDir().mkpath(root.file("/out"));
    CExportConfigCommandExecutor exporter(false, false, false, *cache, fileParameter(file()), false);
    QString error;
    const QByteArray printed = orvtest::captureStdout([&] {
        try {
            exporter.execute();
        } catch (const std::runtime_error& thrown) {
            error = thrown.what();
        }
    });
    EXPECT_EQ(error, "Type mismatch when reading field SaveLogs from Zirm");
    EXPECT_TRUE(printed.isEmpty());
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_FALSE(QFile::exists(inventoryFile()));
}

TEST_F(Export, TheFileReadsBackAsExported)
{
    setEverything();
    setMember(A, "IsSelfUpdate", true);
    setChildMember(kSettings, "RebootOptions", "RebootMessage", "  Ein Neustart, bitte: Ärger vermeiden ");
    setMember(kSettings, "OptionalComponents", QJsonObject{{"NMX", false}, {"SNMP", false}, {"WBEM", false}});
    ASSERT_EQ(run(false, false, file()), OK);

    QList<QSharedPointer<CHIntent> > records;
    ASSERT_TRUE(CConfigFile().readConfigFileContents(file(), records));
    QStringList read;
    for (const QSharedPointer<CHIntent>& node : records) {
        bool ok = false;
        read << node->gs(PARAMETER_NAME_TAG, ok) + '|' + QString::number(node->gi(PARAMETER_INDEX_TAG, ok)) + '|' +
                    node->gs(PARAMETER_VALUE_TAG, ok);
    }
    // The empty OPTIONALCOMPONENTS is not imported; the message comes back trimmed.
    const QStringList expected{"ISSELFUPDATE|15|true",
                               "OPERATIONREQUESTOR|14|ORVHalvex",
                               "ORVMAVOPID|16|4242",
                               "REQUESTSTATUS|17|Installing",
                               "BASELINEVERSION|18|2024.03",
                               "BASELINEURI|10|http://fake-appliance.example/baselines/good.iso",
                               "FORCE|4|REWRITE,DOWNGRADE,SOFTWARE",
                               "REBOOTALLOWED|7|Yes",
                               "REBOOTMESSAGE|8|Ein Neustart, bitte: Ärger vermeiden",
                               "REBOOTDELAY|9|120",
                               "STAGINGDIRECTORY|3|" + stagingDir(),
                               "SAVELOGS|11|true",
                               "TPMBYPASSFLAG|13|false",
                               "POLLINGINTERVALINMINUTES|1|45",
                               "IGNOREWARNINGS|5|false",
                               "MODE|2|autostage",
                               "STAGERETRYCOUNT|12|7"};
    EXPECT_EQ(read, expected);
}

}  // namespace
