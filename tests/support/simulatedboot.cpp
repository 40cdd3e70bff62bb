/*
 * Keeps a simulated boot instant for one test root and writes it where the fake host tools and the
 * agent read it. The constructor and reboot() go through boot(), which sets the instant and writes
 * a fresh boot identity, while stepClock() only shifts the instant. Every change of the instant
 * passes through storeInstant(), so the kept file follows m_boot. removeUptime() deletes both the
 * instant file and any uptime file, so no boot time can be read until the next store.
 */
#include "simulatedboot.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>

#include "testsupport.h"

namespace orvtest {

namespace {
QDateTime secondsAgo(int seconds)
{
    // Whole seconds only: an uptime of 3600 gives the current second less 3600, and any
    // milliseconds of now are dropped.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - seconds);
}
}  // namespace

SimulatedBoot::SimulatedBoot(const TestRoot& root, int uptimeSeconds) : m_root(root.path())
{
    boot(secondsAgo(uptimeSeconds));
}

void SimulatedBoot::reboot(int secondsAgo)
{
    // Qualified because the parameter named secondsAgo hides the helper of the same name.
    boot(orvtest::secondsAgo(secondsAgo));
}

void SimulatedBoot::stepClock(int seconds)
{
    m_boot = m_boot.addSecs(seconds);
    storeInstant();
}

void SimulatedBoot::boot(const QDateTime& instant)
{
    m_boot = instant;
    storeInstant();
    const QString folder = m_root + QStringLiteral("/proc/sys/kernel/random");
    QDir().mkpath(folder);
    QSaveFile id(folder + QStringLiteral("/boot_id"));
    if (id.open(QIODevice::WriteOnly)) {
        // A new random identity for each boot, so a reboot reads as a different boot even at the
        // same instant.
        id.write(QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '\n');
        id.commit();
    }
}

void SimulatedBoot::storeInstant() const
{
    QDir().mkpath(m_root + QStringLiteral("/fake_boot"));
    QSaveFile file(m_root + QStringLiteral("/fake_boot/boot_instant"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(m_boot.toMSecsSinceEpoch()) + '\n');
        file.commit();
    }
}

void SimulatedBoot::removeUptime() const
{
    QFile::remove(m_root + QStringLiteral("/fake_boot/boot_instant"));
    QFile::remove(m_root + QStringLiteral("/proc/uptime"));
}

QString SimulatedBoot::stamp(int offsetSeconds) const
{
    // For example, a kept boot at 09:30:05 with an offset of 60 gives the date as yyyyMMdd
    // followed by 093105.
    return m_boot.addSecs(offsetSeconds).toString(QStringLiteral("yyyyMMddhhmmss"));
}

void SimulatedBoot::installShutdown(const TestRoot& root)
{
    const QString folder = root.file(QStringLiteral("/sbin"));
    QDir().mkpath(folder);
    for (const char* name : {"shutdown", "record.inc"}) {
        const QString target = folder + QLatin1Char('/') + QLatin1String(name);
        // Removed first because QFile::copy does not overwrite an existing target.
        QFile::remove(target);
        QFile::copy(QStringLiteral(ORVZELT_TEST_DOUBLES_DIR "/hosttools/") + QLatin1String(name), target);
    }
    // Only the shutdown double is given owner read, write and execute; record.inc is left as
    // copied.
    QFile::setPermissions(folder + QStringLiteral("/shutdown"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace orvtest
