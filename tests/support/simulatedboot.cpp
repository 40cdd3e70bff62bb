#include "simulatedboot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "testsupport.h"

namespace orvtest {

SimulatedBoot::SimulatedBoot(const TestRoot& root, int uptimeSeconds)
    : m_uptimeFile(root.file(QStringLiteral("/proc/uptime"))),
      m_boot(QDateTime::currentDateTime().addSecs(-uptimeSeconds))
{
    refresh();
}

void SimulatedBoot::refresh() const
{
    const double uptime = m_boot.msecsTo(QDateTime::currentDateTime()) / 1000.0;
    QDir().mkpath(QFileInfo(m_uptimeFile).absolutePath());
    writeBytes(m_uptimeFile, QByteArray::number(uptime, 'f', 2) + ' ' + QByteArray::number(uptime * 3, 'f', 2) + '\n');
}

void SimulatedBoot::reboot(int secondsAgo)
{
    m_boot = QDateTime::currentDateTime().addSecs(-secondsAgo);
    refresh();
}

void SimulatedBoot::removeUptime() const
{
    QFile::remove(m_uptimeFile);
}

QString SimulatedBoot::stamp(int offsetSeconds) const
{
    return m_boot.addSecs(offsetSeconds).toString(QStringLiteral("yyyyMMddhhmmss"));
}

void SimulatedBoot::installShutdown(const TestRoot& root)
{
    const QString folder = root.file(QStringLiteral("/sbin"));
    QDir().mkpath(folder);
    for (const char* name : {"shutdown", "record.inc"}) {
        const QString target = folder + QLatin1Char('/') + QLatin1String(name);
        QFile::remove(target);
        QFile::copy(QStringLiteral(ORVZELT_TEST_DOUBLES_DIR "/hosttools/") + QLatin1String(name), target);
    }
    QFile::setPermissions(folder + QStringLiteral("/shutdown"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace orvtest
