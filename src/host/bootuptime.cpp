#include "bootuptime.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "global.h"
#include "processidentity.h"
#include "safefiles.h"

static const char kOrvLogSource[] = "src/bootuptime";

namespace {
const QString RECORDED_UPTIME = QStringLiteral("LastBootUptime");
const QString RECORDED_BOOT_ID = QStringLiteral("BootId");
const int BOOT_RECORD_MODE = 0600;
// The kernel's boot id is a UUID text; anything longer is not one.
const qint64 BOOT_ID_MAX_BYTES = 64;
// Where the kernel states its boot time ("btime"), and as much of it as is read.
const char KERNEL_STAT_FILE[] = "/proc/stat";
const qint64 KERNEL_STAT_MAX_BYTES = 1 << 20;
// A record holds a boot id and a time stamp.
const qint64 BOOT_RECORD_MAX_BYTES = 4096;

QString bootRecordPath()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(BOOT_RECORD_FILE);
}

QString engineBootPath()
{
    return CGlobal::g_engineTmpDir.absoluteFilePath(ENGINE_BOOT_FILE);
}

// A record of the agent's in the work folder: its JSON object, empty when there is none. Read
// only from a work folder of root's that nobody else may write, never through a link.
QJsonObject readBootRecord(const QString& name)
{
    CSafeFolder::Walk walk;
    const CSafeFolder work =
        CSafeFolder::privateFolder(CGlobal::g_engineTmpDir.absolutePath(), CSafeFolder::MAKE_NOTHING, walk);
    QByteArray content;
    if (!work.isOpen() || !work.readFile(name, content, BOOT_RECORD_MAX_BYTES))
        return QJsonObject();
    return QJsonDocument::fromJson(content).object();
}

// Writes `record` whole when `bootId` is known; else (or when it cannot be written) removes any
// earlier one, which would name another boot.
bool writeBootRecord(const QString& path, const QString& bootId, const QJsonObject& record)
{
    if (!bootId.isEmpty() && CGlobal::replaceFile(path, QJsonDocument(record).toJson(), BOOT_RECORD_MODE))
        return true;
    ORVLOG(LOGTYPE_WARN, QStringLiteral("The boot id cannot be recorded in %1\n").arg(path));
    QFile::remove(path);
    return false;
}
}  // namespace

QString lastBootUptimeText(const QDateTime& bootTime)
{
    return bootTime.isValid() ? bootTime.toString(LAST_BOOT_UPTIME_FORMAT) : QString();
}

QDateTime parseLastBootUptime(const QString& text)
{
    // Qt's reader alone lets shorter fields through; the stamp is exactly fourteen digits.
    static const QRegularExpression stamp(QStringLiteral("^\\d{14}$"));
    if (!stamp.match(text).hasMatch())
        return QDateTime();
    return QDateTime::fromString(text, LAST_BOOT_UPTIME_FORMAT);
}

bool bootedSince(const QDateTime& recorded, const QDateTime& presentBoot)
{
    return recorded.isValid() && presentBoot.isValid() && recorded.addSecs(REBOOT_MARGIN_SECONDS) < presentBoot;
}

QDateTime bootTimeToRecord()
{
    QDateTime bootTime;
    CGlobal::getLastBootTime(bootTime);
    if (bootTime.isValid())
        return bootTime;
    ORVLOG(LOGTYPE_WARN, QStringLiteral("The boot time cannot be read; the present time is recorded instead\n"));
    return QDateTime::currentDateTime();
}

QDateTime bootBefore(const QDateTime& presentBoot, const QDateTime& engineEnded)
{
    // Whole seconds, as the member holds them, and one more than the margin.
    const QDateTime latest = presentBoot.addSecs(-(REBOOT_MARGIN_SECONDS + 1));
    return engineEnded.isValid() && engineEnded < latest ? engineEnded : latest;
}

QString currentBootId()
{
    QFile file(CGlobal::systemPath(QString::fromLatin1(BOOT_ID_FILE)));
    if (file.open(QIODevice::ReadOnly))
        return QString::fromLatin1(file.read(BOOT_ID_MAX_BYTES)).trimmed();
    // A kernel without a boot id still states when it booted: without either, a boot between an
    // engine's end and the recording would go uncounted.
    QFile kernelStat(CGlobal::systemPath(QString::fromLatin1(KERNEL_STAT_FILE)));
    quint64 bootSeconds = 0;
    if (!kernelStat.open(QIODevice::ReadOnly) || !parseBootTime(kernelStat.read(KERNEL_STAT_MAX_BYTES), bootSeconds))
        return QString();
    return QStringLiteral("btime %1").arg(bootSeconds);
}

bool recordInstallationBoot(const QString& lastBootUptime, const QString& bootId)
{
    if (writeBootRecord(bootRecordPath(), bootId,
                        QJsonObject{{RECORDED_UPTIME, lastBootUptime}, {RECORDED_BOOT_ID, bootId}}))
        return true;
    ORVLOG(LOGTYPE_WARN, QStringLiteral("A reboot is told by the boot time alone\n"));
    return false;
}

bool recordEngineBoot()
{
    const QString bootId = currentBootId();
    return writeBootRecord(engineBootPath(), bootId, QJsonObject{{RECORDED_BOOT_ID, bootId}});
}

QString engineBootId()
{
    return readBootRecord(ENGINE_BOOT_FILE).value(RECORDED_BOOT_ID).toString();
}

std::optional<bool> bootedSinceEngineStart()
{
    const QString started = engineBootId();
    const QString present = currentBootId();
    if (started.isEmpty() || present.isEmpty())
        return std::nullopt;
    return started != present;
}

std::optional<bool> bootIdentityChanged(const QString& lastBootUptime)
{
    const QJsonObject record = readBootRecord(BOOT_RECORD_FILE);
    const QString recordedId = record.value(RECORDED_BOOT_ID).toString();
    const QString presentId = currentBootId();
    if (record.value(RECORDED_UPTIME).toString() != lastBootUptime || recordedId.isEmpty() || presentId.isEmpty())
        return std::nullopt;
    return recordedId != presentId;
}

bool rebootedSinceInstallation(const QString& lastBootUptime)
{
    // The boot identity recorded for this installation decides; without one, the boot times.
    if (const std::optional<bool> changed = bootIdentityChanged(lastBootUptime))
        return *changed;
    const QDateTime recorded = parseLastBootUptime(lastBootUptime);
    QDateTime presentBoot;
    CGlobal::getLastBootTime(presentBoot);
    // An unreadable present boot time proves no reboot; an unreadable record counts as long ago.
    return presentBoot.isValid() && (!recorded.isValid() || bootedSince(recorded, presentBoot));
}
