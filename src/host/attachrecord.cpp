#include "attachrecord.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include <unistd.h>

#include "global.h"
#include "hintent.h"
#include "isomounter.h"
#include "kvradapter.h"

static const char kOrvLogSource[] = "src/attachrecord";

const QString CAttachRecord::ATTACH_RECORD_FILE = QStringLiteral("attached_image.json");

namespace {
const QString RECORD_URL = QStringLiteral("Url");
const QString RECORD_MOUNT_POINT = QStringLiteral("MountPoint");
const QString RECORD_PROCESS = QStringLiteral("ProcessId");
const QString RECORD_START_TIME = QStringLiteral("ProcessStartTime");
const int RECORD_MODE = 0600;

QString recordPath()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(CAttachRecord::ATTACH_RECORD_FILE);
}

struct Record {
    QString url;
    QString mountPoint;
    qint64 pid = 0;
    std::optional<quint64> startTime;  // none in a record of an earlier version
    QDateTime written;
};

bool readRecord(Record& record)
{
    QString text;
    if (!QFile::exists(recordPath()) || !CGlobal::readFromFile(text, recordPath()))
        return false;
    record.written = QFileInfo(recordPath()).lastModified();
    const QSharedPointer<CHIntent> node = CHIntent::toHIntentFromJson(text);
    bool ok = false;
    if (node) {
        record.url = node->gs(RECORD_URL, ok);
        record.mountPoint = node->gs(RECORD_MOUNT_POINT, ok);
        record.pid = node->gi(RECORD_PROCESS, ok);
        const qlonglong startTime = node->gll(RECORD_START_TIME, ok);
        if (ok && startTime >= 0)
            record.startTime = static_cast<quint64>(startTime);
    }
    return true;
}

// Whether the recording process still runs as another agent process: the very process, by its
// user and start time, and named as this one. The caller's own record is its own to release.
bool recordedProcessRuns(const Record& record)
{
    if (record.pid == static_cast<qint64>(::getpid()))
        return false;
    QString comm;
    QStringList words;
    QString ownComm;
    QStringList ownWords;
    // A zombie has no words: it is gone.
    return CGlobal::readProcessIdentity(record.pid, comm, words) && !words.isEmpty()
           && CGlobal::readProcessIdentity(::getpid(), ownComm, ownWords) && comm == ownComm
           && CGlobal::isRecordedProcess(record.pid, record.startTime, record.written);
}

// Unmounts the recorded mount point when the mount table lists it; true when nothing of it is left.
bool unmountLeftover(CKVRAdapter& adapter, const QString& mountPoint)
{
    if (mountPoint.isEmpty())
        return true;
    CISOMounter mounter(adapter);
    int count = 0;
    QStringList table;
    mounter.getDriveDetails(count, table);
    if (!table.contains(mountPoint))
        return true;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Unmounting %1, left mounted by an interrupted run\n").arg(mountPoint));
    return CGlobal::unMountNewDeviceOnLinux(mountPoint);
}

// Ejects the recorded image when the drive still holds it; true when it is out of the drive.
bool ejectLeftover(CKVRAdapter& adapter, const QString& url)
{
    QString inserted;
    if (adapter.insertedImage(inserted) != OK)
        return false;
    if (url.isEmpty() || inserted != url)
        return true;
    ORVLOG(LOGTYPE_INFO, QStringLiteral("Ejecting %1, left in the virtual drive by an interrupted run\n")
                             .arg(CGlobal::redactSecrets(url)));
    return adapter.disMountISO() == OK;
}
}  // namespace

bool CAttachRecord::write(const QString& url, const QString& mountPoint)
{
    CHIntent record;
    record.amm(RECORD_URL, url);
    record.amm(RECORD_MOUNT_POINT, mountPoint);
    record.amm(RECORD_PROCESS, static_cast<long long>(::getpid()));
    quint64 startTime = 0;
    if (CGlobal::processStartTime(::getpid(), startTime))
        record.amm(RECORD_START_TIME, static_cast<long long>(startTime));
    if (CGlobal::replaceFile(recordPath(), record.toJsonFromHIntent().toUtf8(), RECORD_MODE))
        return true;
    ORVLOG(
        LOGTYPE_ERROR,
        QStringLiteral("Failed to write %1; an interrupted attach would leave its image behind\n").arg(recordPath()));
    return false;
}

void CAttachRecord::remove()
{
    QFile::remove(recordPath());
}

void CAttachRecord::releaseLeftover(CKVRAdapter& adapter)
{
    Record record;
    if (!readRecord(record) || recordedProcessRuns(record))
        return;
    // Both are tried; the record stays for the next attempt until neither is left.
    const bool unmounted = unmountLeftover(adapter, record.mountPoint);
    const bool ejected = ejectLeftover(adapter, record.url);
    if (unmounted && ejected)
        remove();
    else
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("An image attached by an interrupted run could not be released\n"));
}
