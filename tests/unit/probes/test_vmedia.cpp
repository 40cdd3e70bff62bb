/*
 * Tests of the virtual-media probes against a simulated host: HostTools gives each test a private
 * root holding fake /proc and /sys files and fake mount, umount and df tools, whose exit codes
 * come from FAKE_* environment variables and whose calls are recorded as "tool [arg] [arg]". The
 * CD-ROM list is parsed from the kernel's cdrom info file, and the controller's drive is
 * recognised by its padded vendor and model files. Mounting creates the fixed mount point, runs
 * mount and on failure removes the folders it made, while unmounting removes the mount point after
 * umount. Each test checks the return value, the recorded calls and the global log; the mount
 * calls return true when they fail, the unmount call returns true when it succeeds.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

#include "global.h"
#include "hostdevices.h"
#include "hosttools.h"
#include "testsupport.h"

namespace {
// The constant is an absolute host path; tests place it inside the test root with host.root.file.
const QString MOUNT_POINT = ORV_VMEDIA_MOUNT_POINT;

// The vendor and model files of one block device, padded with blanks as SCSI fields are.
void writeDrive(const orvtest::TestRoot& root, const QString& name, const QByteArray& vendor, const QByteArray& model)
{
    // leftJustified pads to the SCSI field widths (8 for vendor, 16 for model) without cutting
    // longer values, so "QEMU" is written as "QEMU" plus four blanks and a newline; the probe has
    // to trim these blanks to compare.
    root.write("/sys/block/" + name + "/device/vendor", vendor.leftJustified(8, ' ') + "\n");
    root.write("/sys/block/" + name + "/device/model", model.leftJustified(16, ' ') + "\n");
}
}

TEST(VirtualMedia, CdromListFromKernelInfo)
{
    struct Row {
        const char* info;   // nullptr: no info file
        QStringList devices;
    };
    // A "drive name:" line with no names yields one empty entry, a later matching line (matched
    // whatever its case) replaces the earlier list, and a file with no such line, an empty file or
    // no file leaves the list as it was.
    const Row rows[] = {
        {"CD-ROM information, Id: cdrom.c 3.20\n\ndrive name:\t\tsr1\tsr0\ndrive speed:\t\t0\t0\n", {"sr1", "sr0"}},
        {"drive name:\n", {""}},
        {"drive name:\tsr0\nDRIVE NAME:\tsr4 sr5\n", {"sr4", "sr5"}},
        {"CD-ROM information, Id: cdrom.c 3.20\n", {"untouched"}},
        {"", {"untouched"}},
        {nullptr, {"untouched"}},
    };
    HostTools host;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.info ? row.info : "(missing)");
        // One root serves every row, so the previous row's file is removed before a missing-file
        // row is tried.
        QFile::remove(host.root.file("/proc/sys/dev/cdrom/info"));
        if (row.info)
            host.root.write("/proc/sys/dev/cdrom/info", row.info);
        // Seeding the list shows which rows leave it alone rather than clearing it.
        QStringList devices{"untouched"};
        CGlobal::getCDROMDevicesOnLinux(devices);
        EXPECT_EQ(devices, row.devices);
    }
}

TEST(VirtualMedia, CdromListIsLogged)
{
    HostTools host;
    orvtest::GlobalLog log;
    host.root.write("/proc/sys/dev/cdrom/info", "CD-ROM information\ndrive name:\t\tsr1\tsr0\n");
    QStringList devices;
    CGlobal::getCDROMDevicesOnLinux(devices);
    const QString info = host.root.file("/proc/sys/dev/cdrom/info");
    // Messages logged before the search are cut off; the tabs of the drive line appear as single
    // spaces in the logged line.
    EXPECT_EQ(log.messages().mid(log.messages().indexOf("Searching file [" + info + "] contents")),
              (QStringList{"Searching file [" + info + "] contents", "Line CD-ROM information", "Line drive name: sr1 sr0",
                           "Found [2] number of CDROm devices"}));
    EXPECT_EQ(log.levelOf("Found [2] number of CDROm devices"), "[INFO]");
}

TEST(VirtualMedia, RecognisesTheControllersVirtualDrive)
{
    struct Row {
        const char* name;
        bool other;             // true: not the virtual drive
        const char* device;     // the name afterwards
    };
    HostTools host;
    orvtest::GlobalLog log;
    // Only sr0 has both the exact vendor and model; sr1 and sr2 each differ in one field, sr3
    // differs only in case, sr4 has an empty model, sr5 has no model file and sr9 has no files at
    // all.
    writeDrive(host.root, "sr0", ORV_VMEDIA_VENDOR, ORV_VMEDIA_MODEL);
    writeDrive(host.root, "sr1", "QEMU", ORV_VMEDIA_MODEL);
    writeDrive(host.root, "sr2", ORV_VMEDIA_VENDOR, "QEMU DVD-ROM");
    writeDrive(host.root, "sr3", QByteArray(ORV_VMEDIA_VENDOR).toLower(), ORV_VMEDIA_MODEL);
    writeDrive(host.root, "sr4", ORV_VMEDIA_VENDOR, "");
    host.root.write("/sys/block/sr5/device/vendor", ORV_VMEDIA_VENDOR "\n");
    const Row rows[] = {
        {"sr0", false, "/dev/sr0"},
        {"sr1", true, "sr1"},
        {"sr2", true, "sr2"},
        {"sr3", true, "sr3"},
        {"sr4", true, "sr4"},
        {"sr5", true, "sr5"},
        {"sr9", true, "sr9"},
        {"", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString device = row.name;
        // The call returns false for the virtual drive and only then rewrites the name to its /dev
        // path; any other name comes back unchanged.
        EXPECT_EQ(CGlobal::isVMediaDevice(device), row.other);
        EXPECT_EQ(device, row.device);
    }
    EXPECT_TRUE(log.contains("CDROM device sr0 vendor " ORV_VMEDIA_VENDOR " model " ORV_VMEDIA_MODEL));
    EXPECT_TRUE(log.contains("CDROM device sr1 vendor QEMU model " ORV_VMEDIA_MODEL));
    EXPECT_TRUE(log.contains("Found Zirm virtual media created device at /dev/sr0"));
}

TEST(VirtualMedia, MountsAtTheFixedMountPoint)
{
    HostTools host;
    orvtest::GlobalLog log;
    const QString target = host.root.file(MOUNT_POINT);
    // A successful mount returns false; the mount point already exists as a folder when mount
    // runs.
    EXPECT_FALSE(CGlobal::mountNewDeviceOnLinux("/dev/sr0"));
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(host.calls(), QStringList{"mount [/dev/sr0] [" + target + "]"});
    EXPECT_TRUE(logged(log, "Mounting virtual media using command [mount /dev/sr0 " + target + " &>/dev/null]"));
}

TEST(VirtualMedia, FailedMountIsReportedAndCleansUp)
{
    // A second folder under /media shows the cleanup removes only the folders that became empty.
    for (const bool mediaHoldsMore : {false, true}) {
        SCOPED_TRACE(mediaHoldsMore ? "media holds more" : "media left empty");
        HostTools host;
        orvtest::GlobalLog log;
        // The fake exits with 32, logged as the raw wait status 8192 (32 × 256), not the exit
        // code.
        orvtest::ScopedEnv failing("FAKE_MOUNT_RC", "32");
        if (mediaHoldsMore)
            QDir().mkpath(host.root.file("/media/usb0"));
        EXPECT_TRUE(CGlobal::mountNewDeviceOnLinux("/dev/sr0"));
        EXPECT_EQ(log.levelOf("Mount command failed with status [8192]"), "[INFO]");
        EXPECT_FALSE(logged(log, "Removing path [" + host.root.file(MOUNT_POINT) + "] failed"));
        EXPECT_FALSE(QFileInfo::exists(host.root.file(MOUNT_POINT)));
        EXPECT_EQ(QFileInfo::exists(host.root.file("/media")), mediaHoldsMore);
    }
}

TEST(VirtualMedia, MountPointCleanupStopsAtTheRoot)
{
    HostTools host;
    orvtest::ScopedEnv failing("FAKE_MOUNT_RC", "1");
    // An empty value keeps the fake tool from writing its call log into the root, which must stay
    // empty.
    orvtest::ScopedEnv noCallLog("FAKE_HOSTTOOLS_LOG", "");
    // A root that holds nothing but what the mount creates.
    for (const QString& entry : QDir(host.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir(host.root.file("/" + entry)).removeRecursively();
    ASSERT_TRUE(QDir(host.root.path()).isEmpty());
    EXPECT_TRUE(CGlobal::mountNewDeviceOnLinux("/dev/sr0"));
    EXPECT_FALSE(QFileInfo::exists(host.root.file("/media")));
    EXPECT_TRUE(QFileInfo(host.root.path()).isDir());
}

TEST(VirtualMedia, MountPointThatCannotBeMade)
{
    HostTools host;
    orvtest::GlobalLog log;
    QDir(host.root.file("/media")).removeRecursively();
    // A file in place of /media makes creating the mount point fail, and then no tool is run.
    host.root.write("/media", "a file, not a folder");
    EXPECT_TRUE(CGlobal::mountNewDeviceOnLinux("/dev/sr0"));
    EXPECT_TRUE(logged(log, "Creating path [" + host.root.file(MOUNT_POINT) + "] failed"));
    EXPECT_TRUE(host.calls().isEmpty());
}

// What already stands at the mount point: only a folder of the agent's own is mounted on, with
// group and other write dropped; a folder that no one else may write (an image left mounted there)
// keeps its mode.
TEST(VirtualMedia, MountPointAlreadyThere)
{
    enum class There { OwnFolder, OwnFolderOthersMayWrite, OwnReadOnlyFolder, LinkToOwnFolder, UsersFolder };
    struct Row {
        const char* name;
        There there;
        bool mounted;
        mode_t modeAfter;  // of what stands at the mount point (the link's target for a link)
    };
    const Row rows[] = {
        {"the agent's own folder", There::OwnFolder, true, 0700},
        {"the agent's folder that others may write", There::OwnFolderOthersMayWrite, true, 0700},
        {"the agent's folder that no one may write", There::OwnReadOnlyFolder, true, 0555},
        {"a link to a folder of the agent's", There::LinkToOwnFolder, false, 0777},
        {"another user's folder", There::UsersFolder, false, 0700},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Giving a folder to another user needs root; only this row is skipped, so the other rows
        // still run.
        if (row.there == There::UsersFolder && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << row.name << ": giving a folder to another user needs root\n";
            continue;
        }
        HostTools host;
        orvtest::GlobalLog log;
        const QString target = host.root.file(MOUNT_POINT);
        const QString beside = host.root.file("/elsewhere");
        QDir().mkpath(beside);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // For the link row the mode is set and checked on the link's target, since chmod and stat
        // follow links.
        const QByteArray made = QFile::encodeName(row.there == There::LinkToOwnFolder ? beside : target);
        ASSERT_TRUE(row.there == There::LinkToOwnFolder ? QFile::link(beside, target) : QDir().mkdir(target));
        // Writable-by-others folders and the link target start at 0777, the read-only folder at
        // 0555, the rest at 0700; an own folder others could write is expected to end at 0700.
        const mode_t before = row.there == There::OwnReadOnlyFolder ? 0555
                              : row.there == There::OwnFolderOthersMayWrite || row.there == There::LinkToOwnFolder
                                  ? 0777
                                  : 0700;
        ASSERT_EQ(::chmod(made.constData(), before), 0);
        if (row.there == There::UsersFolder) {
            ASSERT_EQ(::chown(made.constData(), orvtest::kNobody, orvtest::kNobody), 0);
        }
        // A refused mount point makes the call return true, runs no tool and logs the
        // creating-path failure.
        EXPECT_EQ(CGlobal::mountNewDeviceOnLinux("/dev/sr0"), !row.mounted);
        EXPECT_EQ(host.calls().isEmpty(), !row.mounted);
        EXPECT_EQ(logged(log, "Creating path [" + target + "] failed"), !row.mounted);
        struct stat info;
        ASSERT_EQ(::stat(made.constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.modeAfter);
    }
}

TEST(VirtualMedia, UnmountReportsTheRealStatus)
{
    struct Row {
        const char* rc;
        bool mounted;       // the mount point exists before
        bool unmounted;     // result
        bool pointLeft;     // the mount point exists afterwards
        const char* message;
    };
    // Unmount succeeds only if umount exits 0 and the mount point can be removed: with no mount
    // point, exit 0 still gives false.
    const Row rows[] = {
        {"0", true, true, false, "Unmount command returned 0"},
        {"32", true, false, true, "Unmount command returned 8192"},
        {"0", false, false, false, "Removing path [%1] failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(QString("umount exits %1, mount point %2").arg(row.rc, row.mounted ? "there" : "gone").toStdString());
        HostTools host;
        orvtest::GlobalLog log;
        orvtest::ScopedEnv status("FAKE_UMOUNT_RC", row.rc);
        const QString target = host.root.file(MOUNT_POINT);
        if (row.mounted)
            QDir().mkpath(target);
        EXPECT_EQ(CGlobal::unMountNewDeviceOnLinux(target), row.unmounted);
        EXPECT_EQ(QFileInfo::exists(target), row.pointLeft);
        EXPECT_EQ(host.calls(), QStringList{"umount [" + target + "]"});
        EXPECT_TRUE(logged(log, "Unmounting virtual media using command [umount " + target + " &>/dev/null]"));
        // The message holds %1 because the row table cannot know the test root's path.
        EXPECT_TRUE(logged(log, QString(row.message).replace("%1", target)));
    }
}

TEST(VirtualMedia, MountsAnImageThroughLoop)
{
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "mount fails" : "mount succeeds");
        HostTools host;
        orvtest::ScopedEnv status("FAKE_MOUNT_RC", fails ? "1" : "0");
        const QString iso = host.root.file("/images/base line.iso");
        const QString target = host.root.file("/mnt/iso dir/x");
        // mountISOInLinux returns true on failure; paths with blanks reach mount as single
        // arguments, and on failure the folders made for the target, up to /mnt, are removed
        // again.
        EXPECT_EQ(CGlobal::mountISOInLinux(iso, target), fails);
        EXPECT_EQ(host.calls(), QStringList{"mount [-o] [loop] [" + iso + "] [" + target + "]"});
        EXPECT_EQ(QFileInfo(target).isDir(), !fails);
        EXPECT_EQ(QFileInfo::exists(host.root.file("/mnt")), !fails);
    }
}
