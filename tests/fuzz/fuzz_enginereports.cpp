// The update engine's report readers on any bytes. Each input is put in place both as the combined
// report of the staging directory and as the installation details file, and goes the road of a
// request: the staging inventory read from the report, the installation's results merged into it
// (into three staged components when the report gave none), the activation's results, and the
// older "DeployResults" reader (past its read of the controller's "StagingDirectory", with a
// mapping of two component names). Nothing crashes, every reader answers a result it documents, the
// staged components are neither lost nor added, no result waits for a reboot after the
// activation, and every namespace the readers fill is written as JSON that reads back.
#include "fuzzcheck.h"

#include "kvradapter.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvtoolsdeployresultns.h"
#include "orvtoolssysteminventoryns.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include <cstddef>
#include <cstdint>

// The older reader's walk over the details, without the setting that names the mapping file.
class CORVMAVOAdapterTestPeer
{
public:
    static int readDeploymentResults(CORVMAVOAdapter& adapter, CHIntent& details, CORVToolsDeployResultNS& ns)
    {
        const QHash<QString, QString> names{{QStringLiteral("fw1.zvexe"), QStringLiteral("System ROM")},
                                            {QStringLiteral("drv.rpm"), QStringLiteral("ORV Velta Tools")}};
        return adapter.pr_readDeploymentResults(details, names, true, QStringLiteral("details"), ns);
    }
};

namespace {

const QString kInventory = QStringLiteral("ComponentInventory");
const QString kResult = QStringLiteral("DeploymentResult");

// The cache the adapter holds has no controller behind it and is never asked.
struct Fixture {
    Fixture() : staging(orvfuzz::testRoot() + QStringLiteral("/staging")), adapter(orvfuzz::testRoot()), cache(adapter)
    {
        QDir().mkpath(staging);
    }
    QString staging;
    CKVRAdapter adapter;
    CKVRInterface cache;
};

QString textOf(const CHIntent& node, const QString& key)
{
    bool ok = false;
    return node.gs(key, ok);
}

QList<QSharedPointer<CHIntent> > componentsOf(const CHIntent& ns)
{
    bool ok = false;
    return ns.ghl(kInventory, ok);
}

// Three components as staging leaves them.
void stageThree(CORVToolsSystemInventoryNS& ns)
{
    QList<QSharedPointer<CHIntent> > components;
    for (const char* file : {"fw1.zvexe", "drv.rpm", "fw2.zvexe"}) {
        QSharedPointer<CHIntent> node(new CHIntent());
        node->amm(QStringLiteral("ComponentFileName"), QString::fromLatin1(file));
        node->amm(QStringLiteral("ComponentName"), QString::fromLatin1(file).toUpper());
        node->amm(QStringLiteral("ComponentType"), QString::fromLatin1(file[0] == 'f' ? "Firmware" : "Driver"));
        node->amm(QStringLiteral("InstalledVersion"), QStringLiteral("1.0"));
        components << node;
    }
    ns.amm(QStringLiteral("ComponentCount"), components.size());
    ns.amm(kInventory, components);
}

// What the agent sends to the controller reads back as JSON (a namespace with nothing to send
// writes "{}", which reads as nothing).
void requirePublishable(const CHIntent& ns, const char* step)
{
    const QString json = ns.toJsonFromHIntent();
    orvfuzz::require(json == QLatin1String("{}") || !CHIntent::toHIntentFromJson(json).isNull(),
                     "a filled namespace is written as JSON that reads back", QString::fromLatin1(step) + ": " + json);
}

void requireStagingCounts(const CHIntent& ns)
{
    bool ok = false;
    const qint64 count = ns.gll(QStringLiteral("ComponentCount"), ok);
    orvfuzz::require(ok, "the staging inventory has a component count", orvtest::dumpTree(&ns));
    if (!ns.hasMember(kInventory)) {
        orvfuzz::require(count == 0, "an inventory without components counts none", orvtest::dumpTree(&ns));
        return;
    }
    const qint64 firmware = ns.gll(QStringLiteral("FirmwareComponentCount"), ok);
    const qint64 software = ns.gll(QStringLiteral("SoftwareAndDriverComponentCount"), ok);
    orvfuzz::require(count == componentsOf(ns).size() && firmware >= 0 && software >= 0 && firmware + software <= count,
                     "the staging counts match the components", orvtest::dumpTree(&ns));
}

void requireNothingWaitsForReboot(const CHIntent& ns)
{
    static const QStringList pending{QStringLiteral("SuccessRebootRequired"),
                                     QStringLiteral("Success, reboot required to activate new version")};
    for (const QSharedPointer<CHIntent>& component : componentsOf(ns))
        orvfuzz::require(!pending.contains(textOf(*component, kResult), Qt::CaseInsensitive),
                         "no result waits for the reboot after the activation", orvtest::dumpTree(&ns));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The controller adapter asks for the program's folder.
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    orvfuzz::writeInput(fixture.staging + QStringLiteral("/ORVMAVO_Combined_Report_fuzz.xml"), data, size);
    orvfuzz::writeInput(CORVMAVOAdapter::getPathToInstallDetailsXML(), data, size);
    CORVMAVOAdapter adapter(fixture.staging, fixture.staging, fixture.cache, false);

    CORVToolsSystemInventoryNS inventory;
    QList<QSharedPointer<CHIntent> > applicable;
    bool selfUpdate = false;
    const bool unread = adapter.readComponentsfromXML(applicable, selfUpdate);
    if (!unread) {
        for (const QSharedPointer<CHIntent>& component : applicable)
            orvfuzz::require(!component.isNull(), "every applicable component is a node");
        orvfuzz::require(adapter.getInventoryResults(inventory) == 0, "the staging inventory is always written");
        // A conversion that fails writes nothing at all.
        if (!inventory.getMemberList().isEmpty())
            requireStagingCounts(inventory);
        requirePublishable(inventory, "staging");
    }
    if (componentsOf(inventory).isEmpty()) {
        inventory = CORVToolsSystemInventoryNS();
        stageThree(inventory);
    }

    const int staged = componentsOf(inventory).size();
    const int deployed = adapter.updateDeployResults(inventory);
    orvfuzz::require(deployed >= 1 && deployed <= 7, "the installation's result is an engine result",
                     QString::number(deployed));
    orvfuzz::require(componentsOf(inventory).size() == staged, "the installation's results keep the staged components",
                     orvtest::dumpTree(&inventory));
    requirePublishable(inventory, "installation");

    adapter.updateActivationResults(inventory);
    orvfuzz::require(componentsOf(inventory).size() == staged, "the activation keeps the staged components",
                     orvtest::dumpTree(&inventory));
    requireNothingWaitsForReboot(inventory);
    requirePublishable(inventory, "activation");

    const QSharedPointer<CHIntent> details =
        CHIntent::toHIntentFromNormalXMLFile(CORVMAVOAdapter::getPathToInstallDetailsXML());
    if (!details)
        return 0;
    CORVToolsDeployResultNS results;
    const int read = CORVMAVOAdapterTestPeer::readDeploymentResults(adapter, *details, results);
    orvfuzz::require(read >= 0 && read <= 7, "the deploy results reader answers an engine result",
                     QString::number(read));
    requirePublishable(results, "deploy results");
    return 0;
}
