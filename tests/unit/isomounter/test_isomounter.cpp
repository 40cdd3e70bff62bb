// The image mounter against the fake controller and the fake host tools, which play the host's
// side of the virtual DVD drive: an automounted image, a new CD-ROM drive, each mounted by the
// mounter itself, another user's mount made meanwhile, and the ways an attempt fails.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <vector>

#include "casename.h"
#include "fakerest.h"
#include "global.h"
#include "hostdevices.h"
#include "hosttools.h"
#include "isomounter.h"
#include "kvradapter.h"
#include "vmedia.h"

namespace {

// Each attempt case starts from this two-line mount table, which gives the
// "driveCountBeforeMount=2" in INSERTED; FixedPointListed replaces it with a longer one.
const QByteArray BASE_TABLE = "proc on /proc type proc (rw,nosuid,nodev,noexec,relatime)\n"
                              "/dev/sda1 on / type ext4 (rw,relatime)\n";
const QString IMAGE = QStringLiteral("base1");
// The other user's copy gets this bundle, which differs from the content expectImageAt requires,
// so picking that copy would fail the content check.
const char EDITED_BUNDLE[] = "<bundle><version value=\"2099.01.0\" revision=\"Z\"/></bundle>";

// What a case sets up beyond the mode.
enum class Arrange {
    Plain,
    // Sets the fake controller's vm_exhausted switch; the busy case expects
    // VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED and an ERROR line.
    Busy,
    InsertRefused400,
    InsertRefused404,
    // The fake mount tool exits with 32 when the mounter mounts the drive itself.
    OwnMountFails,
    OwnMountUnlisted,
    // An unrelated ext4 mount is already listed at the fixed point before the attempt.
    FixedPointListed,
    NoMountTool,
    UsersMount,                // another user mounts an edited copy of the image during the wait
    UsersMountNamingTheDrive,  // the same, its source named "/dev/sr1" (a FUSE file system names itself)
};
// Where the image is found.
enum class Found { Nothing, FixedPoint };

// One attempt case: the counts and log lines are checked after mountISO. The detach that follows
// expects one more eject and, for Found::FixedPoint, one more unmount.
struct Case {
    const char* name;
    const char* mode;
    Arrange arrange;
    RetCode result;
    Found found;
    // Counted as recorded calls that are exactly "mount".
    int tableReads;       // runs of `mount` without arguments during the attempt
    int ejects;           // during the attempt
    int unmounts;         // during the attempt
    // Checked by inOrder, so other messages may fall between them; notLogged lines must not appear
    // anywhere.
    QStringList log;      // in this order; %M the rooted fixed mount point, %I the image's root, %R the root
    QStringList notLogged;
};

ORVTEST_PRINT_BY_NAME(Case)

// The fake host tools, the global log and the fake controller in one test root, waits shortened.
class ISOMounter : public ::testing::Test
{
protected:
    ISOMounter()
    {
        // Makes the fake's bin folder, then points the adapter's cache file into it so no test
        // shares a cache.
        QDir().mkpath(appDir());
        CKVRAdapter::setCacheFilePathForTests(appDir() + QStringLiteral("/orvzelt_cache_file"));
    }
    ~ISOMounter() override { CKVRAdapter::setCacheFilePathForTests(QString()); }

    // In this fixture the application directory is "<root>/bin", not the installed layout used by
    // AdapterTest.
    QString appDir() const { return host.root.file(QStringLiteral("/bin")); }
    QString fixedPoint() const { return host.root.file(QStringLiteral(ORV_VMEDIA_MOUNT_POINT)); }
    int toolCalls(const QString& call) const { return host.calls().count(call); }
    int tableReads() const { return toolCalls(QStringLiteral("mount")); }
    // Counts only unmounts of the fixed point, in the bracketed argument form the fake tools
    // record.
    int unmounts() const { return toolCalls("umount [" + fixedPoint() + "]"); }

    // host comes first because fake and the derived fixture's media are built from host.root.
    HostTools host;
    orvtest::GlobalLog log;
    orvtest::FakeRest fake{host.root, QStringLiteral("empty")};
    orvtest::ScopedEnv scale{"ORVZELT_TEST_TIME_SCALE", "0.001"};
};

class ISOMounterAttempt : public ISOMounter, public ::testing::WithParamInterface<Case>
{
protected:
    // Runs before arrange(), so FixedPointListed can overwrite this table.
    ISOMounterAttempt() { media.setMountTable(BASE_TABLE); }

    // Called after the image is added. Each environment change goes through setEnv, so it lasts
    // until the fixture is destroyed.
    void arrange(Arrange what)
    {
        switch (what) {
        case Arrange::Plain:
            break;
        case Arrange::Busy:
            fake.setSwitch(QStringLiteral("vm_exhausted"), true);
            break;
        case Arrange::InsertRefused400:
        case Arrange::InsertRefused404:
            // "times" 1 makes only the first patch to the DVD resource fail. The detach's eject
            // patch still goes through, and disMount returns OK.
            fake.addFault(QJsonObject{{"cmd", "rawpatch"},
                                      {"path", "/rest/v1/Managers/1/VirtualMedia/2"},
                                      {"status", what == Arrange::InsertRefused400 ? 400 : 404},
                                      {"times", 1}});
            break;
        case Arrange::OwnMountFails:
            setEnv("FAKE_MOUNT_RC", "32");
            break;
        case Arrange::OwnMountUnlisted:
            setEnv("FAKE_MOUNT_UNLISTED", "1");
            break;
        case Arrange::FixedPointListed:
            // Example: the two base lines plus this one give "driveCountBeforeMount=3" in the
            // fixed_point_listed_before case.
            media.setMountTable(BASE_TABLE + "/dev/sdb1 on " + QFile::encodeName(fixedPoint()) + " type ext4 (rw)\n");
            break;
        case Arrange::UsersMount:
        case Arrange::UsersMountNamingTheDrive: {
            // The user's copy holds EDITED_BUNDLE in place of the original bundle file.
            const QString copy = orvtest::nobodysFolder(host.root, "/home/nobody") + "/image";
            QByteArray errors;
            ASSERT_EQ(orvtest::runAsNobody("cp -R " + orvtest::shellQuote(media.imageRoot(IMAGE)) + " "
                                               + orvtest::shellQuote(copy) + " && echo '" + EDITED_BUNDLE + "' > "
                                               + orvtest::shellQuote(copy + "/orv/swpackages/bp0001.xml"),
                                           &errors),
                      0)
                << errors.constData();
            // With source "copy" the mounter passes the mount over. With "/dev/sr1" it reports the
            // drive, but expectImageAt still sees the original content, so the user's folder was
            // not taken as the image.
            const QByteArray source = what == Arrange::UsersMount ? "copy" : "/dev/sr1";
            setEnv("FAKE_FOREIGN_MOUNT", source + " on " + QFile::encodeName(copy)
                                             + " type fuse.image (ro,nosuid,nodev,relatime,user_id=65534)");
            break;
        }
        case Arrange::NoMountTool: {
            // No program at all: the fake REST tool names its interpreter by its full path.
            const QByteArray bin = host.emptyBin();
            setEnv("PATH", bin);
            setEnv("ORVZELT_TEST_PATH", bin);
            break;
        }
        }
    }
    // Keeps each ScopedEnv alive in envs; a temporary would restore the variable at once.
    void setEnv(const char* name, const QByteArray& value) { envs.push_back(std::make_unique<orvtest::ScopedEnv>(name, value)); }

    QString expand(QString text) const
    {
        return text.replace(QLatin1String("%M"), fixedPoint())
            .replace(QLatin1String("%I"), media.imageRoot(IMAGE))
            .replace(QLatin1String("%R"), host.root.path());
    }
    // Ejects the fake controller received: patches that set the drive's image to null.
    int ejects() const
    {
        // Adds 1 per patch whose body has an explicit null Image. A patch that sets an image, like
        // the insert, is not counted.
        int count = 0;
        for (const QJsonObject& call : fake.calls(QStringLiteral("rawpatch"))) {
            const QJsonObject body = orvtest::payloadOf(call).value(QStringLiteral("body")).toObject();
            count += body.contains(QStringLiteral("Image")) && body.value(QStringLiteral("Image")).isNull();
        }
        return count;
    }
    bool inOrder(const QStringList& expected) const
    {
        // Each search starts just past the previous match, so order is enforced and gaps are
        // allowed. A message listed twice, as "Failed to execute mount command" in no_mount_tool,
        // needs two separate log lines.
        const QStringList written = log.messages();
        int at = 0;
        for (const QString& message : expected) {
            at = written.indexOf(orvtest::GlobalLog::asWritten(expand(message)), at);
            if (at < 0) {
                ADD_FAILURE() << "not logged in order: " << expand(message).toStdString();
                return false;
            }
            ++at;
        }
        return true;
    }
    // The image's content where the mounter found it.
    static void expectImageAt(const QString& mountPoint)
    {
        // The original image's bundle and executable; content like this shows the fixed point
        // holds the added image, not the user's edited copy.
        const QString folder = mountPoint + QStringLiteral("/orv/swpackages");
        EXPECT_EQ(orvtest::readBytes(folder + QStringLiteral("/bp0001.xml")),
                  QByteArray("<bundle><version value=\"2024.09.0\" revision=\"A\"/></bundle>\n"));
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/x64/orvmavo_bin_x64")).isExecutable());
    }

    // The case's mode string selects how the fake drive shows up; GetParam() is already usable
    // while a TEST_P fixture is being built.
    orvtest::FakeVirtualMedia media{host.root, GetParam().mode};
    std::vector<std::unique_ptr<orvtest::ScopedEnv>> envs;
};

TEST_P(ISOMounterAttempt, OneAttemptThenDetach)
{
    const Case& c = GetParam();
    // Users-mount cases are skipped when whyNoOtherUser() gives a reason; other cases run
    // regardless.
    const bool byAnotherUser = c.arrange == Arrange::UsersMount || c.arrange == Arrange::UsersMountNamingTheDrive;
    if (const QString why = orvtest::whyNoOtherUser(); byAnotherUser && !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString url = media.addImage(IMAGE);
    arrange(c.arrange);
    CKVRAdapter adapter(appDir());
    CISOMounter mounter(adapter);

    // Starts non-empty, so a failing attempt is seen not to leave the fixed point in the out
    // value.
    QString mountPoint = QStringLiteral("stale");
    EXPECT_EQ(mounter.mountISO(url, mountPoint), c.result);
    switch (c.found) {
    case Found::Nothing:
        EXPECT_NE(mountPoint, fixedPoint());
        break;
    case Found::FixedPoint:
        EXPECT_EQ(mountPoint, fixedPoint());
        expectImageAt(mountPoint);
        break;
    }
    EXPECT_EQ(tableReads(), c.tableReads);
    EXPECT_EQ(ejects(), c.ejects);
    EXPECT_EQ(unmounts(), c.unmounts);
    EXPECT_TRUE(inOrder(c.log)) << log.messages().join('\n').toStdString();
    for (const QString& message : c.notLogged)
        EXPECT_FALSE(log.contains(expand(message))) << expand(message).toStdString();
    // The busy line must be at ERROR level for the exhausted result, and absent, with an empty
    // level, for every other case.
    EXPECT_EQ(log.levelOf(QStringLiteral("Zirm Virtual Media is busy\n")),
              c.result == VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED ? QStringLiteral("[ERROR]") : QString());

    // Detaching always ejects; only the mounter's own mount is unmounted, and its folder goes.
    EXPECT_EQ(mounter.disMount(), OK);
    // The eject on detach is counted the same way as those during the attempt.
    EXPECT_EQ(ejects(), c.ejects + 1);
    EXPECT_EQ(unmounts(), c.unmounts + (c.found == Found::FixedPoint ? 1 : 0));
    // The fixed point's folder and the /media folder must both be gone after detach.
    EXPECT_FALSE(QFileInfo::exists(fixedPoint()));
    EXPECT_FALSE(QFileInfo::exists(host.root.file(QStringLiteral("/media/orvzeltvmediaiso"))));
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// The lines every attempt logs once the insert succeeded; the count of 2 before mount comes from
// BASE_TABLE.
const QStringList INSERTED = {"driveCountBeforeMount=2", "Waiting 15s for the OS to detect the mounted device",
                              "ISO Mounted successfully\n"};
const QString NO_NEW_MOUNT_POINT =
    QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device is created\n");

// Success cases read the table 3 times and eject nothing during the attempt. Failures after the
// insert read it twice and eject once. Busy and refused inserts read once and never wait. Example
// of a count: automount_two's 4 after mount is the 2 base lines plus the tmpfs line and the drive.
// In users_mount_without_the_drive, the 3 is the 2 base lines plus the user's copy. In
// own_mount_fails the exit code 32 appears as status 8192, which is 32 × 256 in a wait status.
INSTANTIATE_TEST_SUITE_P(
    Cases, ISOMounterAttempt,
    ::testing::Values(
        Case{"busy",
             "automount",
             Arrange::Busy,
             VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED,
             Found::Nothing,
             1,
             0,
             0,
             {"driveCountBeforeMount=2", "Zirm Virtual Media is busy\n"},
             {"Waiting 15s for the OS to detect the mounted device", "Failed to mount iso\n"}},
        Case{"insert_refused_400",
             "automount",
             Arrange::InsertRefused400,
             GENERAL_FAILURE,
             Found::Nothing,
             1,
             0,
             0,
             {"Failed to mount iso\n"},
             {"Waiting 15s for the OS to detect the mounted device"}},
        Case{"insert_refused_404",
             "automount",
             Arrange::InsertRefused404,
             GENERAL_FAILURE,
             Found::Nothing,
             1,
             0,
             0,
             {"Failed to mount iso\n"},
             {"Waiting 15s for the OS to detect the mounted device"}},
        // The drive an automounter mounted is mounted once more at the agent's own mount point.
        Case{"automount",
             "automount",
             Arrange::Plain,
             OK,
             Found::FixedPoint,
             3,
             0,
             0,
             INSERTED
                 + QStringList{"driveCountAfterMount=3", "Checking whether / is there in drivesBeforeMount",
                               "It was present before mount", "Checking whether %I is there in drivesBeforeMount",
                               "Found a new path", "Found Zirm virtual media created device at /dev/sr1",
                               "Mounted /dev/sr1 at %M successfully"},
             {NO_NEW_MOUNT_POINT}},
        Case{"automount_two",
             "automount_two",
             Arrange::Plain,
             OK,
             Found::FixedPoint,
             3,
             0,
             0,
             INSERTED
                 + QStringList{"driveCountAfterMount=4", "Found a new path",
                               "tmpfs on /run/user/4242 is not the Zirm virtual device; passed over\n",
                               "Found a new path", "Mounted /dev/sr1 at %M successfully"},
             {NO_NEW_MOUNT_POINT}},
        // Another user's mount during the wait is never the image, whatever it names as its source.
        Case{"users_mount_beside_the_drive",
             "device",
             Arrange::UsersMount,
             OK,
             Found::FixedPoint,
             3,
             0,
             0,
             INSERTED
                 + QStringList{"driveCountAfterMount=3", "Found a new path",
                               "copy on %R/home/nobody/image is not the Zirm virtual device; passed over\n",
                               NO_NEW_MOUNT_POINT, "Mounted /dev/sr1 at %M successfully"},
             {}},
        Case{"users_mount_naming_the_drive",
             "device",
             Arrange::UsersMountNamingTheDrive,
             OK,
             Found::FixedPoint,
             3,
             0,
             0,
             INSERTED
                 + QStringList{"driveCountAfterMount=3", "Found a new path",
                               "Found Zirm virtual media created device at /dev/sr1",
                               "Mounted /dev/sr1 at %M successfully"},
             {NO_NEW_MOUNT_POINT}},
        Case{"users_mount_without_the_drive",
             "none",
             Arrange::UsersMount,
             GENERAL_FAILURE,
             Found::Nothing,
             2,
             1,
             0,
             INSERTED
                 + QStringList{"driveCountAfterMount=3",
                               "copy on %R/home/nobody/image is not the Zirm virtual device; passed over\n",
                               NO_NEW_MOUNT_POINT, "No new Virtual DVD-ROM devices are created"},
             {}},
        Case{"duplicate",
             "duplicate",
             Arrange::Plain,
             GENERAL_FAILURE,
             Found::Nothing,
             2,
             1,
             0,
             INSERTED + QStringList{"driveCountAfterMount=3", "Error in getting drive letter\n"},
             {"Found a new path"}},
        Case{"swap",
             "swap",
             Arrange::Plain,
             GENERAL_FAILURE,
             Found::Nothing,
             2,
             1,
             0,
             INSERTED
                 + QStringList{"driveCountAfterMount=2", NO_NEW_MOUNT_POINT,
                               "No new Virtual DVD-ROM devices are created"},
             {"Found a new path"}},
        Case{"device",
             "device",
             Arrange::Plain,
             OK,
             Found::FixedPoint,
             3,
             0,
             0,
             INSERTED
                 + QStringList{"driveCountAfterMount=2", NO_NEW_MOUNT_POINT,
                               "Found Zirm virtual media created device at /dev/sr1",
                               "Mounting virtual media using command [mount /dev/sr1 %M &>/dev/null]",
                               "Mounted /dev/sr1 at %M successfully"},
             {}},
        Case{"device_two",
             "device_two",
             Arrange::Plain,
             OK,
             Found::FixedPoint,
             3,
             0,
             0,
             {NO_NEW_MOUNT_POINT, "Device sr2 is not an Zirm virtual device\n", "Mounted /dev/sr1 at %M successfully"},
             {}},
        Case{"device_other",
             "device_other",
             Arrange::Plain,
             GENERAL_FAILURE,
             Found::Nothing,
             2,
             1,
             0,
             {NO_NEW_MOUNT_POINT, "Device sr2 is not an Zirm virtual device\n"},
             {"Mounting virtual media using command [mount /dev/sr2 %M &>/dev/null]"}},
        Case{"none",
             "none",
             Arrange::Plain,
             GENERAL_FAILURE,
             Found::Nothing,
             2,
             1,
             0,
             {NO_NEW_MOUNT_POINT, "No new Virtual DVD-ROM devices are created"},
             {}},
        Case{"own_mount_fails",
             "device",
             Arrange::OwnMountFails,
             GENERAL_FAILURE,
             Found::Nothing,
             2,
             1,
             0,
             {"Found Zirm virtual media created device at /dev/sr1", "Mount command failed with status [8192]"},
             {"Error while mounting the Zirm virtual device /dev/sr1 at %M\n"}},
        Case{"own_mount_unlisted",
             "device",
             Arrange::OwnMountUnlisted,
             GENERAL_FAILURE,
             Found::Nothing,
             3,
             1,
             1,
             {"Error while mounting the Zirm virtual device /dev/sr1 at %M\n",
              "Unmounting virtual media using command [umount %M &>/dev/null]"},
             {"Mounted /dev/sr1 at %M successfully"}},
        Case{"fixed_point_listed_before",
             "device",
             Arrange::FixedPointListed,
             OK,
             Found::FixedPoint,
             3,
             0,
             0,
             {"driveCountBeforeMount=3", "driveCountAfterMount=3", NO_NEW_MOUNT_POINT,
              "Mounted /dev/sr1 at %M successfully"},
             {}},
        Case{"no_mount_tool",
             "device",
             Arrange::NoMountTool,
             GENERAL_FAILURE,
             Found::Nothing,
             0,
             1,
             0,
             {"Failed to execute mount command", "driveCountBeforeMount=0", "Failed to execute mount command",
              "driveCountAfterMount=0", NO_NEW_MOUNT_POINT},
             {}}),
    orvtest::CaseName());

// A second attempt on one mounter starts afresh but remembers that the mounter mounted the drive
// itself, so a later detach still unmounts the fixed point.
TEST_F(ISOMounter, SecondAttemptStartsAfreshAndKeepsTheOwnMount)
{
    // Built by hand because the plain fixture has no media member; "device" mode makes the first
    // attempt mount the drive itself.
    orvtest::FakeVirtualMedia media(host.root, "device");
    media.setMountTable(BASE_TABLE);
    const QString url = media.addImage(IMAGE);
    const QString unmount = "umount [" + fixedPoint() + "]";

    CKVRAdapter adapter(appDir());
    CISOMounter mounter(adapter);
    QString mountPoint;
    ASSERT_EQ(mounter.mountISO(url, mountPoint), OK);
    EXPECT_EQ(mounter.disMount(), OK);
    // One unmount after the first detach shows that the first attempt's mount was the mounter's
    // own.
    EXPECT_EQ(unmounts(), 1);

    // The log's length here splits off the second attempt's messages.
    const int before = log.messages().size();
    {
        // The scoped variable switches the fake drive to automount only for the second mountISO
        // call.
        orvtest::ScopedEnv automount("FAKE_VMEDIA_MODE", "automount");
        EXPECT_EQ(mounter.mountISO(url, mountPoint), OK);
    }
    EXPECT_EQ(mountPoint, fixedPoint());
    const QStringList second = log.messages().mid(before);
    EXPECT_EQ(second.count("driveCountBeforeMount=2"), 1);
    EXPECT_EQ(second.count("driveCountAfterMount=3"), 1);
    // Three checks match the three entries after mount, as in the automount case; lists kept from
    // the first attempt would add more.
    EXPECT_EQ(second.filter(QStringLiteral("Checking whether ")).size(), 3) << "lists of the first attempt are gone";
    EXPECT_EQ(mounter.disMount(), OK);
    // The second attempt also mounts at the fixed point itself, so detach unmounts once more,
    // giving 2.
    EXPECT_EQ(unmounts(), 2);
}

TEST_F(ISOMounter, DetachWithoutTheControllersDvdGives1)
{
    // The DVD resource now lists only CD, so the adapter finds no DVD path. The detach fails
    // before it runs any host tool or sends any patch.
    fake.setResource(QStringLiteral("/rest/v1/Managers/1/VirtualMedia/2"), orvtest::json(R"({"MediaTypes":["CD"]})"));
    CKVRAdapter adapter(appDir());
    CISOMounter mounter(adapter);
    EXPECT_EQ(mounter.disMount(), GENERAL_FAILURE);
    EXPECT_TRUE(log.contains(QStringLiteral("Not able to retreive the virtual media path")));
    EXPECT_TRUE(host.calls().isEmpty());
    EXPECT_TRUE(fake.calls(QStringLiteral("rawpatch")).isEmpty());
}

}  // namespace
