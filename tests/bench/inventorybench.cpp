// Reads a combined engine report of many applicable components into the staging content of the
// "SystemInventory" namespace, as STAGE does (the report found in the staging folder, read into
// the settings tree, its components picked and converted), and times it against a bare
// QXmlStreamReader pass over the same file:
//   orvzelt_inventory_bench FOLDER [COMPONENTS]   (default 5000)
// FOLDER becomes the test root and holds the report. Prints the best of five runs of each, in
// milliseconds, as "inventory_ms=", "bare_ms=" and "components=" lines; exits with 1 when the
// report does not read back whole.
#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvtoolssysteminventoryns.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

const int kRuns = 5;

void textElement(QXmlStreamWriter& xml, const QString& name, const QString& text)
{
    xml.writeTextElement(name, text);
}

void component(QXmlStreamWriter& xml, int i, bool applicable)
{
    const bool firmware = i % 3 == 0;
    const QString file = firmware ? QStringLiteral("orvfw-bench-%1.0.zvexe").arg(i)
                                  : QStringLiteral("orvdrv-bench-%1.0-1.el8.x86_64.rpm").arg(i);
    xml.writeStartElement(QStringLiteral("component"));
    textElement(xml, QStringLiteral("filename"), file);
    if (applicable) {
        textElement(xml, QStringLiteral("name"), QStringLiteral("Bench component %1").arg(i));
    }
    textElement(xml, QStringLiteral("typeofcomponent"), firmware ? QStringLiteral("Firmware") : QStringLiteral("Driver"));
    if (applicable) {
        textElement(xml, QStringLiteral("version"), QStringLiteral("%1.0").arg(i));
        textElement(xml, QStringLiteral("installedversion"), i % 2 ? QStringLiteral("%1.0").arg(i - 1) : QString());
        textElement(xml, QStringLiteral("reboot_required"), firmware ? QStringLiteral("Yes") : QStringLiteral("No"));
    }
    xml.writeEndElement();
}

// The engine's combined report: the flags, the applicable components and the inventory that
// types them by file name.
bool writeReport(const QString& path, int count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("combinedreport"));
    xml.writeStartElement(QStringLiteral("updatetobeappliedreport"));
    xml.writeStartElement(QStringLiteral("system"));
    textElement(xml, QStringLiteral("has_failed_dependencies"), QStringLiteral("false"));
    textElement(xml, QStringLiteral("has_omitted_components"), QStringLiteral("false"));
    xml.writeStartElement(QStringLiteral("needs_install"));
    for (int i = 0; i < count; ++i)
        component(xml, i, true);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("inventoryreport"));
    for (int i = 0; i < count; ++i)
        component(xml, i, false);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return !xml.hasError() && file.error() == QFileDevice::NoError;
}

double bestOf(const std::function<bool()>& run)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run())
            return -1;
        best = std::min(best, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [COMPONENTS]\n", argv[0]);
        return 2;
    }
    // Everything the agent's classes touch (the log, the tool lock) stays below the folder.
    qputenv("ORVZELT_TEST_ROOT", argv[1]);
    QCoreApplication app(argc, argv);
    const int count = argc == 3 ? std::atoi(argv[2]) : 5000;
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString staging = root + QStringLiteral("/staging");
    const QString report = staging + QStringLiteral("/ORVMAVO_Combined_Report_20240101120000.xml");
    if (count <= 0 || !QDir().mkpath(staging) || !writeReport(report, count)) {
        std::fprintf(stderr, "the report could not be written\n");
        return 1;
    }

    CKVRAdapter kvrAdapter(root + QStringLiteral("/opt/orv/orvzelt"));
    CKVRInterface cache(kvrAdapter);
    const double inventory = bestOf([&] {
        CORVMAVOAdapter adapter(staging, staging, cache, false);
        QList<QSharedPointer<CHIntent> > list;
        bool selfUpdate = false;
        if (adapter.readComponentsfromXML(list, selfUpdate) || list.size() != count)
            return false;
        CORVToolsSystemInventoryNS ns;
        adapter.getInventoryResults(ns);
        bool ok = false;
        return ns.ghl(QStringLiteral("ComponentInventory"), ok).size() == count && ok;
    });
    const double bare = bestOf([&] {
        QFile file(report);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QXmlStreamReader xml(&file);
        while (!xml.atEnd())
            xml.readNext();
        return !xml.hasError();
    });
    if (inventory < 0 || bare < 0) {
        std::fprintf(stderr, "the report did not read back whole\n");
        return 1;
    }
    std::printf("components=%d\nreport_bytes=%lld\ninventory_ms=%.2f\nbare_ms=%.2f\n", count,
                static_cast<long long>(QFileInfo(report).size()), inventory, bare);
    return 0;
}
