#include "global.h"
#include "hostdevices.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kOrvLogSource[] = "../common/src/global";

namespace {
const char CDROM_INFO_FILE[] = "/proc/sys/dev/cdrom/info";
const char DRIVE_NAME_PREFIX[] = "drive name:";
const int MOUNT_TIMEOUT_MS = 300000;
// What the shell sees of a child that could not be run or did not finish.
const int NO_STATUS = -1;
const mode_t OWN_MOUNT_POINT_MODE = 0700;

QString fixedMountPoint()
{
    return CGlobal::systemPath(QStringLiteral(ORV_VMEDIA_MOUNT_POINT));
}

// Runs a mount tool with its output discarded and gives its status as the shell's system()
// reports it: the exit code in the second byte.
int runMountTool(const QString& program, const QStringList& arguments)
{
    const ChildResult run = CGlobal::runChild(QString(), program, arguments, MOUNT_TIMEOUT_MS);
    if (!run.exitedWith(0))
        ORVLOG(LOGTYPE_INFO, run.describe());
    if (!run.exited())
        return NO_STATUS;
    return (run.exitCode & 0xff) << 8;
}

// A device's name as the kernel gives it: letters, digits, "_", "-" and ".", never "." or "..".
bool isPlainDeviceName(const QString& name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return plain.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

// The agent's own mount point: made (its parents as needed) with mode 0700, or taken when a folder
// of the agent's user stands there already, with group and other write dropped when it had them;
// never a link or anything of another user's. A folder that no one else may write is taken as it
// is: an image an earlier run left mounted there covers it, and its read-only root cannot change.
bool makeOwnMountPoint(const QString& target)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    const QByteArray path = QFile::encodeName(target);
    if (::mkdir(path.constData(), OWN_MOUNT_POINT_MODE) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool own = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (own && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        own = ::fchmod(fd, OWN_MOUNT_POINT_MODE) == 0;
    ::close(fd);
    return own;
}

// Removes a fixed folder and then every parent that it leaves empty, as QDir::rmpath does, but
// never goes above the root of the fixed paths. True when the folder itself was removed.
bool removeFixedPath(const QString& fixedPath)
{
    QString path = QDir::cleanPath(fixedPath);
    if (!QDir().rmdir(CGlobal::systemPath(path)))
        return false;
    for (;;) {
        path = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (path.isEmpty() || !QDir().rmdir(CGlobal::systemPath(path)))
            break;
    }
    return true;
}
}

void CGlobal::getCDROMDevicesOnLinux(QStringList& devices)
{
    const QString infoFile = systemPath(QString::fromLatin1(CDROM_INFO_FILE));
    QStringList lines;
    readLinuxFile(infoFile, lines);
    if (!lines.isEmpty()) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Searching file [%1] contents").arg(infoFile));
        for (const QString& line : lines) {
            ORVLOG(LOGTYPE_INFO, QStringLiteral("Line %1").arg(line));
            if (line.startsWith(QLatin1String(DRIVE_NAME_PREFIX), Qt::CaseInsensitive))
                devices = line.section(QLatin1Char(':'), 1, 1).simplified().split(QLatin1Char(' '), Qt::KeepEmptyParts);
        }
    }
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Found [%1] number of CDROm devices").arg(devices.size()));
}

bool CGlobal::isVMediaDevice(QString& device)
{
    QStringList vendor;
    readLinuxFile(systemPath(QStringLiteral("/sys/block/%1/device/vendor").arg(device)), vendor);
    if (vendor.isEmpty())
        return true;
    QStringList model;
    readLinuxFile(systemPath(QStringLiteral("/sys/block/%1/device/model").arg(device)), model);
    if (model.isEmpty())
        return true;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("CDROM device %1 vendor %2 model %3").arg(device, vendor.at(0), model.at(0)));
    if (vendor.at(0) == QLatin1String(ORV_VMEDIA_VENDOR) && model.at(0) == QLatin1String(ORV_VMEDIA_MODEL)) {
        device = QStringLiteral("%1%2%3").arg(QStringLiteral("/dev"), QStringLiteral("/"), device);
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Found Zirm virtual media created device at %1").arg(device));
        return false;
    }
    return true;
}

QString CGlobal::blockDeviceName(const QString& source)
{
    static const QString devFolder = QStringLiteral("/dev/");
    if (!source.startsWith(devFolder))
        return QString();
    const QString name = source.mid(devFolder.size());
    if (isPlainDeviceName(name))
        return name;
    // A name under /dev that leads to a device there (/dev/disk/by-id/...): the device's.
    const QString device = QFileInfo(systemPath(source)).canonicalFilePath();
    const QString folder = QFileInfo(systemPath(QStringLiteral("/dev"))).canonicalFilePath();
    if (device.isEmpty() || folder.isEmpty() || QFileInfo(device).absolutePath() != folder)
        return QString();
    const QString resolved = QFileInfo(device).fileName();
    return isPlainDeviceName(resolved) ? resolved : QString();
}

bool CGlobal::isUsbBlockDevice(const QString& name)
{
    if (!isPlainDeviceName(name))
        return false;
    // The kernel's block device of that name, and the chain of devices it hangs on.
    const QString device = QFileInfo(systemPath(QStringLiteral("/sys/class/block/") + name)).canonicalFilePath();
    static const QRegularExpression usbBus(QStringLiteral("^usb[0-9]+$"));
    for (const QString& part : device.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (usbBus.match(part).hasMatch())
            return true;
    }
    return false;
}

bool CGlobal::mountNewDeviceOnLinux(QString device)
{
    const QString target = fixedMountPoint();
    if (!makeOwnMountPoint(target)) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Creating path [%1] failed").arg(target));
        return true;
    }
    const QStringList arguments{argumentPath(device), argumentPath(target)};
    const QString command = QStringLiteral("%1 %2 %3 %4")
                                .arg(QStringLiteral("mount"), arguments.at(0), arguments.at(1), QStringLiteral("&>/dev/null"));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Mounting virtual media using command [%1]").arg(command));
    const int status = runMountTool(QStringLiteral("mount"), arguments);
    if (status == 0)
        return false;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Mount command failed with status [%1]").arg(status));
    if (!removeFixedPath(QStringLiteral(ORV_VMEDIA_MOUNT_POINT)))
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Removing path [%1] failed").arg(target));
    return true;
}

bool CGlobal::unMountNewDeviceOnLinux(QString device)
{
    const QString command = QStringLiteral("%1 %2 %3")
                                .arg(QStringLiteral("umount"), argumentPath(device), QStringLiteral("&>/dev/null"));
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Unmounting virtual media using command [%1]").arg(command));
    const int status = runMountTool(QStringLiteral("umount"), QStringList{argumentPath(device)});
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Unmount command returned %1").arg(status));
    if (status != 0)
        return false;
    // Whatever was unmounted, the agent's own mount point goes.
    if (!removeFixedPath(QStringLiteral(ORV_VMEDIA_MOUNT_POINT))) {
        ORVLOG(LOGTYPE_INFO, QStringLiteral("Removing path [%1] failed").arg(fixedMountPoint()));
        return false;
    }
    return true;
}

bool CGlobal::mountISOInLinux(QString isoPath, QString mountPoint)
{
    QDir().mkpath(mountPoint);
    const int status = runMountTool(QStringLiteral("mount"), QStringList{QStringLiteral("-o"), QStringLiteral("loop"),
                                                                         argumentPath(isoPath), argumentPath(mountPoint)});
    if (status == 0)
        return false;
    QDir().rmpath(mountPoint);
    return true;
}
