// IMPORTCONFIGFROMBRIX against the fake controller, whose virtual DVD drive the fake host tools
// show as an automounted test image, with a real SET built for imports: the gate, the search for
// the agent's folder in the image, and the detach on every way out after an attach.

#include <QDir>

#include <stdexcept>

#include "casename.h"
#include "hostdevices.h"
#include "hosttools.h"
#include "importconfigfrombrixcommandexecutor.h"
#include "importstest.h"
#include "vmedia.h"

namespace {

// Name of the folder that the cases expect the import to read; the other folder names in the cases
// differ from it only in build number or letter case.
const QString kFolder = "orvzelt-1.0.1-99.linux.x86_64_conf";
// dvdPatches counts only the rawpatch calls whose path is this drive.
const QString kVirtualDvd = "/rest/v1/Managers/1/VirtualMedia/2";

class ImportFromImage : public ImportTest
{
protected:
    // Each TEST_F starts with the gate open; the loops that call restart() set the members again
    // themselves.
    ImportFromImage() { prepare(); }

    // A self-update of the agent in progress, installing.
    void prepare()
    {
        setMember(A, "IsSelfUpdate", true);
        setMember(kSettings, "RequestStatus", "Installing");
    }
    // A test image whose folder "orv/swpackages" `arrange` fills, named as the request's baseline;
    // where the agent reads it, its own mount point.
    QString useImage(const QString& name, const std::function<void(const QString& folder)>& arrange = {})
    {
        const QString url = media.addImage(name);
        if (arrange)
            arrange(media.imageRoot(name) + "/orv/swpackages");
        setMember(kSettings, "UriBaseline", url);
        // The path that the fake host tools automount the image under, inside the test root, which
        // is the path the messages name.
        return root.file(ORV_VMEDIA_MOUNT_POINT);
    }
    static void putFile(const QString& path, const QByteArray& content)
    {
        // The parent directories are created first, so a nested path such as
        // folder/name/orvzelt_cfg.dat is written in one call.
        QDir().mkpath(QFileInfo(path).absolutePath());
        orvtest::writeBytes(path, content);
    }
    RetCode importFromImage()
    {
        // Runs with the real SET that importingSet builds, so a successful import changes the
        // cached pages seen through page().
        CImportConfigFromBRIXCommandExecutor executor(false, true, *adapter, *cache, {}, importingSet(true));
        return runAndCapture(executor);
    }
    // Patches of the virtual DVD drive that insert an image, or eject it (a null image).
    int dvdPatches(bool eject) const
    {
        // Counts the patches of the drive whose body carries an "Image" key; a null image is an
        // eject, any other value an insert.
        int count = 0;
        for (const QJsonObject& call : fake.calls("rawpatch")) {
            // The body of the patch travels as JSON text under "payload_text", so it is parsed
            // before its "Image" key is checked.
            const QJsonObject body = json(call.value("payload_text").toString().toUtf8())["body"].toObject();
            if (call.value("path").toString() == kVirtualDvd && body.contains("Image"))
                count += body.value("Image").isNull() == eject;
        }
        return count;
    }
    int inserts() const { return dvdPatches(false); }
    int ejects() const { return dvdPatches(true); }

    // Scoped members, so the tool path, the tool log, the shortened delays and the image store are
    // restored when each test ends.
    orvtest::ScopedToolPath tools{orvtest::hostToolsPath()};
    orvtest::ScopedEnv toolLog{"FAKE_HOSTTOOLS_LOG", QFile::encodeName(root.file("/hosttools.log"))};
    // Scales the executor's waits down to a thousandth, so retries and delays in the tools do not
    // slow the tests.
    orvtest::ScopedEnv scale{"ORVZELT_TEST_TIME_SCALE", "0.001"};
    orvtest::FakeVirtualMedia media{root, "automount"};
};

// ---- what the image holds -----------------------------------------------------------------------

enum class Layout { NoFolder, FolderWithoutFile, PlainFileNamedLikeAFolder, TwoFolders, BadRecord, Applied };

struct ImageCase {
    const char* name;
    Layout layout;
    RetCode result;
    QString message;   // the last user message; "%F" the agent's folder in the image
    int pollingInterval;
};

ORVTEST_PRINT_BY_NAME(ImageCase)

class ImageContent : public ImportFromImage, public ::testing::WithParamInterface<ImageCase>
{
};

TEST_P(ImageContent, ReadsTheAgentsFolderAndDetaches)
{
    const ImageCase& row = GetParam();
    const QString mountPoint = useImage("base1", [&](const QString& folder) {
        switch (row.layout) {
        case Layout::NoFolder:
            break;
        case Layout::FolderWithoutFile:
            QDir().mkpath(folder + "/" + kFolder);
            break;
        case Layout::PlainFileNamedLikeAFolder:
            // First by name, but no folder.
            putFile(folder + "/orvzelt-1.0.1-5.linux.x86_64_conf", "[<POLLINGINTERVALINMINUTES>]\n90\n");
            // The real folder holds 60, so a run that read the plain file's 90 would fail this
            // case.
            putFile(folder + "/" + kFolder + "/orvzelt_cfg.dat", "[<POLLINGINTERVALINMINUTES>]\n60\n");
            break;
        case Layout::TwoFolders:
            // The row expects 60, so the build-10 folder in lower case is the one read, not the
            // upper-case build-2 folder holding 90.
            putFile(folder + "/orvzelt-1.0.1-10.linux.x86_64_conf/orvzelt_cfg.dat", "[<POLLINGINTERVALINMINUTES>]\n60\n");
            putFile(folder + "/ORVZELT-1.0.1-2.LINUX.X86_64_CONF/orvzelt_cfg.dat", "[<POLLINGINTERVALINMINUTES>]\n90\n");
            break;
        case Layout::BadRecord:
            // Records with no polling interval: the row expects GENERAL_FAILURE with the interval
            // left at 30 and no SET run.
            putFile(folder + "/" + kFolder + "/orvzelt_cfg.dat", "[<SAVELOGS>]\ntrue\n[<REBOOTDELAY>]\n5\n");
            break;
        case Layout::Applied:
            putFile(folder + "/" + kFolder + "/orvzelt_cfg.dat",
                    "[<POLLINGINTERVALINMINUTES>]\n60\n[<ISSELFUPDATE>]\ntrue\n[<REQUESTSTATUS>]\nInstalledPendingReboot\n");
            break;
        }
    });
    // The trailing slash matches the path as the messages print it, where it replaces "%F".
    const QString folder = mountPoint + "/orv/swpackages/";

    EXPECT_EQ(importFromImage(), row.result);
    EXPECT_EQ(printed, QString()) << "the tree is nested";
    const QString message = QString(row.message).replace("%F", folder);
    // Only the success message is logged as INFO; every other last message is an ERROR, even in
    // the rows that return OK.
    EXPECT_EQ(log.levelOf(message), row.result == OK && row.message == kImported ? "[INFO]" : "[ERROR]")
        << message.toStdString() << "\n" << log.text().toStdString();
    EXPECT_EQ(log.levelOf(kImporting), "[INFO]");
    EXPECT_EQ(page(A)["PollingIntervalInMinutes"].toInt(), row.pollingInterval);
    if (row.pollingInterval == 30) {
        EXPECT_EQ(settingsWrites(), QStringList()) << "SET did not run";
    }
    EXPECT_EQ(page(kSettings)["RequestStatus"].toString(),
              row.layout == Layout::Applied ? "InstalledPendingReboot" : "Installing");
    // Exactly one insert and one eject for every layout, the failing one included.
    EXPECT_EQ(inserts(), 1);
    EXPECT_EQ(ejects(), 1);
    EXPECT_EQ(log.levelOf("Dismounting ISO\n"), "[INFO]");
    EXPECT_FALSE(log.contains("Dismounting ISO failed\n"));
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageContent,
    ::testing::Values(
        // The empty path leaves a single blank once the message is simplified.
        ImageCase{"NoFolder", Layout::NoFolder, OK, "Config file does not exist in BRIX", 30},
        ImageCase{"FolderWithoutTheFile", Layout::FolderWithoutFile, OK,
                  "Config file %F" + kFolder + "/orvzelt_cfg.dat does not exist in BRIX", 30},
        ImageCase{"APlainFileIsNoCandidate", Layout::PlainFileNamedLikeAFolder, OK, kImported, 60},
        ImageCase{"TenBeforeTwoCaseIgnored", Layout::TwoFolders, OK, kImported, 60},
        ImageCase{"ABadRecordRunsNoSet", Layout::BadRecord, GENERAL_FAILURE,
                  "Error while reading config file %F" + kFolder + "/orvzelt_cfg.dat", 30},
        ImageCase{"RecordsAppliedInternalOnesAfterTheSelfUpdateFlag", Layout::Applied, OK, kImported, 60}),
    orvtest::CaseName());

// ---- the gate and the attach ----------------------------------------------------------------------

TEST_F(ImportFromImage, GateNeedsASelfUpdateThatIsInstalling)
{
    // "installing" in lower case passes, so the state is compared without regard to case; "Staged"
    // is refused.
    const struct {
        const char* label;
        bool selfUpdate;
        const char* state;
        bool allowed;
    } rows[] = {
        {"no self-update", false, "Installing", false},
        {"self-update, staged", true, "Staged", false},
        {"self-update, installing in lower case", true, "installing", true},
    };
    for (const auto& row : rows) {
        restart();
        setMember(A, "IsSelfUpdate", row.selfUpdate);
        setMember(kSettings, "RequestStatus", row.state);
        // The row's index, 0, 1 or 2, gives each row its own image name.
        useImage(QString("gate%1").arg(&row - rows));
        EXPECT_EQ(importFromImage(), row.allowed ? OK : GENERAL_FAILURE) << row.label;
        const QString refusal = QString("Current deploy status is %1. ImportConfig command is not allowed").arg(row.state);
        // An empty level means the refusal text was never logged.
        EXPECT_EQ(log.levelOf(refusal), row.allowed ? "" : "[INFO]") << row.label;
        // A refused gate attaches nothing, so there is nothing to detach either.
        EXPECT_EQ(inserts(), row.allowed ? 1 : 0) << row.label;
        EXPECT_EQ(ejects(), row.allowed ? 1 : 0) << row.label;
    }
}

TEST_F(ImportFromImage, AFailedAttachEndsWithTheMountersCodeAndNoDetach)
{
    const struct {
        const char* label;
        QJsonObject arrange;   // a switch or a fault
        RetCode result;
        const char* logged;
    } rows[] = {
        {"virtual media busy", QJsonObject{{"vm_exhausted", true}}, VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED,
         "Unable to mount BRIX because Zirm virtual media is busy"},
        {"insert refused", QJsonObject{{"faults", QJsonArray{QJsonObject{{"cmd", "rawpatch"}, {"path", kVirtualDvd}, {"status", 400}}}}},
         GENERAL_FAILURE, "Unable to mount BRIX"},
    };
    for (const auto& row : rows) {
        restart();
        prepare();
        useImage(QString("attach%1").arg(&row - rows));
        // Applied after useImage and before the run, so only the executor's calls meet the switch
        // or the fault.
        fake.setConfig(row.arrange);
        EXPECT_EQ(importFromImage(), row.result) << row.label;
        EXPECT_EQ(log.levelOf(row.logged), "[ERROR]") << row.label;
        // Without an attach there is no eject, no dismount and no reading of the image.
        EXPECT_EQ(ejects(), 0) << row.label;
        EXPECT_FALSE(log.contains("Dismounting ISO\n")) << row.label;
        EXPECT_FALSE(log.contains(QString("Config file does not exist in BRIX"))) << row.label;
    }
}

TEST_F(ImportFromImage, AFailedDetachIsLoggedAndChangesNothing)
{
    useImage("base1");
    // The insert passes, the eject is refused.
    fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", kVirtualDvd}, {"skip", 1}, {"status", 400}});
    // A refused eject does not change the result, and the failure is only logged as INFO.
    EXPECT_EQ(importFromImage(), OK);
    EXPECT_EQ(inserts(), 1);
    EXPECT_EQ(log.levelOf("Dismounting ISO failed\n"), "[INFO]");
}

// SET's settings backup reads the cache through getters that throw on a missing member: the image
// still leaves the drive before the exception goes on.
TEST_F(ImportFromImage, AnExceptionAfterTheAttachStillDetaches)
{
    useImage("base1", [](const QString& folder) {
        putFile(folder + "/" + kFolder + "/orvzelt_cfg.dat", "[<SAVELOGS>]\ntrue\n");
    });
    CImportConfigFromBRIXCommandExecutor executor(
        false, true, *adapter, *cache, {},
        importingSet(true, [] { throw std::runtime_error("Type mismatch when reading field Mode from Zirm"); }));
    EXPECT_THROW(executor.execute(), std::runtime_error);
    EXPECT_EQ(backupStandIn->runs, 1);
    EXPECT_EQ(inserts(), 1);
    EXPECT_EQ(ejects(), 1);
    EXPECT_EQ(log.levelOf("Dismounting ISO\n"), "[INFO]");
}

}  // namespace
