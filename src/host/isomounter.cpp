#include "isomounter.h"

#include "attachrecord.h"
#include "global.h"
#include "hostdevices.h"
#include "kvradapter.h"
#include "mounttable.h"

static const char kOrvLogSource[] = "src/isomounter";

namespace {
// A read of the mount table may take this long; a time-out, not a wait, so never scaled.
const int MOUNT_TABLE_TIMEOUT_MS = 300000;
// How long the host gets to show the inserted image, and its own mount of the drive.
const int DEVICE_DETECTION_WAIT_MS = 15000;
const int OWN_MOUNT_WAIT_MS = 5000;

QString fixedMountPoint()
{
    return CGlobal::systemPath(QStringLiteral(ORV_VMEDIA_MOUNT_POINT));
}

// The kernel's CD-ROM drives now; the service leaves a list untouched when it finds none, so it
// always gets an empty one.
QStringList cdromDevices()
{
    QStringList devices;
    CGlobal::getCDROMDevicesOnLinux(devices);
    return devices;
}
}  // namespace

CISOMounter::CISOMounter(CKVRAdapter& adapter)
    : adapter(adapter), driveCountBeforeMount(0), driveCountAfterMount(0), mountedBySelf(false)
{
}

CISOMounter::~CISOMounter() = default;

void CISOMounter::getDriveDetails(int& count, QStringList& list)
{
    getDriveDetails(count, list, nullptr);
}

void CISOMounter::getDriveDetails(int& count, QStringList& list, QStringList* sources)
{
    count = 0;
    const ChildResult run =
        CGlobal::runChild(QString(), QStringLiteral("mount"), QStringList(), MOUNT_TABLE_TIMEOUT_MS);
    if (!run.exited()) {
        ORVLOG(LOGTYPE_INFO, run.describe());
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to execute mount command"));
        return;
    }
    for (const MountTableEntry& entry : parseMountTable(CGlobal::fromCString(run.out))) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Inserting mountPath=%1").arg(entry.mountPoint));
        list.append(entry.mountPoint);
        if (sources)
            sources->append(entry.source);
        ++count;
    }
}

RetCode CISOMounter::mountISO(QString url, QString& mountPoint)
{
    driveCountBeforeMount = 0;
    driveCountAfterMount = 0;
    drivesBeforeMount.clear();
    drivesAfterMount.clear();
    mountPoint.clear();
    // What an interrupted run left in the drive or mounted would make this attempt fail.
    CAttachRecord::releaseLeftover(adapter);

    getDriveDetails(driveCountBeforeMount, drivesBeforeMount);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("driveCountBeforeMount=%1").arg(driveCountBeforeMount));
    const QStringList cdromsBeforeInsert = cdromDevices();

    // Recorded before the insert: from here on a run that dies leaves the record behind.
    CAttachRecord::write(url, fixedMountPoint());
    const RetCode inserted = adapter.mountISOViaZIRM(url);
    if (inserted == VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Zirm Virtual Media is busy\n"));
        CAttachRecord::remove();
        return VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED;
    }
    if (inserted != OK) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Failed to mount iso\n"));
        CAttachRecord::remove();
        return GENERAL_FAILURE;
    }

    const RetCode found = findImage(cdromsBeforeInsert, mountPoint);
    if (found != OK) {
        // The controller took the image: a failed attempt must not leave it in the drive,
        // holding one of the controller's virtual-media connections. The eject's result does
        // not change the attempt's.
        ejectImage();
    }
    return found;
}

RetCode CISOMounter::ejectImage()
{
    const RetCode ejected = adapter.disMountISO();
    // An image the eject left in the drive stays recorded for the next attach or recovery.
    if (ejected == OK)
        CAttachRecord::remove();
    return ejected;
}

RetCode CISOMounter::findImage(const QStringList& cdromsBeforeInsert, QString& mountPoint)
{
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Waiting 15s for the OS to detect the mounted device"));
    CGlobal::wait(DEVICE_DETECTION_WAIT_MS);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("ISO Mounted successfully\n"));

    QStringList sources;
    getDriveDetails(driveCountAfterMount, drivesAfterMount, &sources);
    ORVLOG(LOGTYPE_INFO, QStringLiteral("driveCountAfterMount=%1").arg(driveCountAfterMount));
    // Only the counts tell whether the table grew: an entry replaced by another during the wait
    // sends the search to the CD-ROM drives.
    if (driveCountBeforeMount < driveCountAfterMount)
        return takeNewMountPoint(cdromsBeforeInsert, sources, mountPoint);
    return mountNewVirtualDrive(cdromsBeforeInsert, mountPoint);
}

RetCode CISOMounter::takeNewMountPoint(const QStringList& cdromsBeforeInsert, const QStringList& sources,
                                       QString& mountPoint)
{
    // Anyone may mount something during the wait (a user's FUSE mount may even name the drive as
    // its source): a new entry counts only when its source is the controller's virtual drive, and
    // then the drive is mounted at the agent's own mount point and read there, never the entry's.
    // The last such entry in the table's order wins.
    bool foundNew = false;
    QString drive;
    for (int i = 0; i < drivesAfterMount.size(); ++i) {
        const QString& path = drivesAfterMount.at(i);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Checking whether %1 is there in drivesBeforeMount").arg(path));
        if (drivesBeforeMount.contains(path)) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("It was present before mount"));
            continue;
        }
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Found a new path"));
        foundNew = true;
        QString device = CGlobal::blockDeviceName(sources.value(i));
        if (!device.isEmpty() && !CGlobal::isVMediaDevice(device)) {
            drive = device;
        } else {
            ORVLOG(
                LOGTYPE_INFO,
                QStringLiteral("%1 on %2 is not the Zirm virtual device; passed over\n").arg(sources.value(i), path));
        }
    }
    if (!drive.isEmpty())
        return mountVirtualDrive(drive, mountPoint);
    if (!foundNew) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Error in getting drive letter\n"));
        return GENERAL_FAILURE;
    }
    // Only others' mounts are new: the drive may still show up as a device.
    return mountNewVirtualDrive(cdromsBeforeInsert, mountPoint);
}

RetCode CISOMounter::mountNewVirtualDrive(const QStringList& cdromsBeforeInsert, QString& mountPoint)
{
    ORVLOG(LOGTYPE_INFO,
           QStringLiteral("No new mount points found, checking whether any new Virtual DVD-ROM device is created\n"));
    QStringList newDevices = cdromDevices();
    for (const QString& device : cdromsBeforeInsert)
        newDevices.removeAll(device);
    if (newDevices.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("No new Virtual DVD-ROM devices are created"));
        return GENERAL_FAILURE;
    }
    // The first new device that is the controller's drive is mounted; the others are passed over.
    for (const QString& device : newDevices) {
        mountPoint = device;
        const bool otherDevice = CGlobal::isVMediaDevice(mountPoint);
        if (!otherDevice)
            return mountVirtualDrive(mountPoint, mountPoint);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Device %1 is not an Zirm virtual device\n").arg(mountPoint));
    }
    return GENERAL_FAILURE;
}

RetCode CISOMounter::mountVirtualDrive(QString devicePath, QString& mountPoint)
{
    const QString fixedPoint = fixedMountPoint();
    const bool mountFailed = CGlobal::mountNewDeviceOnLinux(devicePath);
    if (mountFailed)
        return GENERAL_FAILURE;
    CGlobal::wait(OWN_MOUNT_WAIT_MS);
    getDriveDetails(driveCountAfterMount, drivesAfterMount);
    if (!drivesAfterMount.contains(fixedPoint)) {
        ORVLOG(LOGTYPE_INFO,
               QStringLiteral("Error while mounting the Zirm virtual device %1 at %2\n").arg(devicePath, fixedPoint));
        // The mount succeeded but cannot be seen: undo it, or the next own mount would stack on it.
        CGlobal::unMountNewDeviceOnLinux(fixedPoint);
        return GENERAL_FAILURE;
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Mounted %1 at %2 successfully").arg(devicePath, fixedPoint));
    mountPoint = fixedPoint;
    mountedBySelf = true;
    return OK;
}

RetCode CISOMounter::disMount()
{
    if (mountedBySelf)
        CGlobal::unMountNewDeviceOnLinux(fixedMountPoint());
    return ejectImage();
}
