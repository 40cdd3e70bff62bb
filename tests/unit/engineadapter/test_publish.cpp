// What the staging inventory becomes on the controller, and the component mapping file.

#include <QFile>

#include <gtest/gtest.h>

#include "../kvrinterface/interfacetest.h"
#include "engineadaptertest.h"
#include "orvtoolsconstants.h"

namespace {

class Publish : public InterfaceTest
{
protected:
    // The staging folder is made before any test body runs, so the report and mapping files
    // written below have a folder to go into.
    Publish() : InterfaceTest(QStringLiteral("registered")) { QDir().mkpath(staging()); }

    // The path is resolved through root, so the staging folder each test uses lies under that
    // test's root.
    QString staging() const { return root.file(QStringLiteral("/opt/orv/orvzelt/stagingdirectory")); }
    std::unique_ptr<CORVMAVOAdapter> makeAdapter()
    {
        // Both directory arguments get the same staging path, and the last argument is false; each
        // call builds a new adapter over the fixture's cache.
        return std::unique_ptr<CORVMAVOAdapter>(new CORVMAVOAdapter(staging(), staging(), *cache, false));
    }
};

// Every member with its type id, recursively, as one text per member.
QStringList typedMembers(const CHIntent& node, const QString& prefix = QString())
{
    // Each text is "key:typeId". List children add lines prefixed "key[i].", so a one-entry list
    // "L" whose entry holds string "N" yields "L:<list id>" and "L[0].N:<string id>".
    QStringList result;
    for (const QString& key : node.getMemberList()) {
        bool ok = false;
        result << prefix + key + QLatin1Char(':') + QString::number(node.type(key));
        // The index restarts for every key, so the prefixes count positions within each list
        // separately.
        int index = 0;
        // The ok flag from ghl is not checked; whatever children ghl returns for the key are
        // walked.
        for (const QSharedPointer<CHIntent>& child : node.ghl(key, ok))
            result << typedMembers(*child, prefix + key + QStringLiteral("[%1].").arg(index++));
    }
    // Sorting makes the comparison independent of the order getMemberList reports members in.
    result.sort();
    return result;
}

// The inventory built from a staged report is written through CPagesHold, then read back by a
// separate interface; every member, nested ones included, must keep its type id.
TEST_F(Publish, StagingInventoryComesBackWithItsTypes)
{
    // Only the NIC entry is Firmware and asks for a reboot; B is a Driver with no version fields.
    const QByteArray needs =
        component({{"filename", "orvfw-nic-1.0.0.zvexe"}, {"name", "NIC Firmware"}, {"typeofcomponent", "Firmware"},
                   {"version", "1.0.0"}, {"installedversion", "0.9.1"}, {"reboot_required", "Yes"}}) +
        component({{"filename", "b.rpm"}, {"name", "B"}, {"typeofcomponent", "Driver"}});
    const QByteArray failed = element(
        "faileddependencyreport",
        element("system", component({{"filename", "c.rpm"}, {"name", "C"}, {"version", "3"},
                                     {"failed_dependencies_list", element("failed_dependency", "needs b")}})));
    // Flags "true","false" raise only the failed-dependency flag, so component C from the failed
    // report is read and published.
    orvtest::writeBytes(staging() + QStringLiteral("/ORVMAVO_Combined_Report_20240101120000.xml"),
                        report(flags("true", "false") + element("needs_install", needs), failed));
    auto adapter = makeAdapter();
    QList<QSharedPointer<CHIntent> > list;
    bool selfUpdate = false;
    // readComponentsfromXML returns true on failure, so false here means the report was read.
    ASSERT_FALSE(adapter->readComponentsfromXML(list, selfUpdate));
    CORVToolsSystemInventoryNS staged;
    adapter->getInventoryResults(staged);
    {
        // The hold lives only in this block, so it has gone out of scope before the fresh
        // interface reads the stored inventory.
        CPagesHold hold(*cache);
        // writeInventory's result is visited with one handler for success and one for NotWritten;
        // only success passes.
        ASSERT_TRUE(hold.writeInventory(staged, "the inventory")
                        .visit([]() { return true; }, [](const NotWritten&) { return false; }));
    }

    // A new adapter and interface over appDir read the inventory back, not the objects that wrote
    // it.
    CKVRAdapter freshAdapter(appDir());
    CKVRInterface fresh(freshAdapter);
    CORVToolsSystemInventoryNS readBack;
    ASSERT_EQ(fresh.getORVToolsSystemInventoryNS(readBack), 0);
    EXPECT_EQ(typedMembers(readBack), typedMembers(staged));
    // Counts must come back as LongLong and flags as Bool, not as text.
    EXPECT_TRUE(typedMembers(staged).contains(QStringLiteral("ComponentCount:%1").arg(CHIntent::LongLong)));
    EXPECT_TRUE(typedMembers(staged).contains(QStringLiteral("HasFailedDependencies:%1").arg(CHIntent::Bool)));
    // One firmware component: the NIC. B is a Driver.
    EXPECT_EQ(fresh.getInteger(ORVTOOLS_SYSTEM_INVENTORY_NS, "FirmwareComponentCount"), 1);
    EXPECT_TRUE(fresh.getBool(ORVTOOLS_SYSTEM_INVENTORY_NS, "RebootRequiredAfterDeploy"));
    // One entry: component C from the failed dependency report.
    EXPECT_EQ(fresh.getHIntentList(ORVTOOLS_SYSTEM_INVENTORY_NS, "FailedDependencyComponents").size(), 1);
}

TEST_F(Publish, ComponentMappingFile)
{
    setMember(A, "StagingDirectory", staging());
    cache->unInitialize(ORVTOOLS_NS);
    const QString mapping = staging() + QStringLiteral("/componentMapping.xml");
    auto adapter = makeAdapter();
    QSharedPointer<CHIntent> a(new CHIntent());
    a->amm("filename", "a.rpm");
    // The ampersand checks that a name needing escaping in XML reads back unchanged.
    a->amm("name", "A & B");
    QSharedPointer<CHIntent> b(new CHIntent());
    // b has no "name", and its ComponentName comes back empty.
    b->amm("filename", "b.zvexe");

    ASSERT_TRUE(adapter->writeComponentMappingToXML({a, b}));
    const QSharedPointer<CHIntent> written = CHIntent::toHIntentFromNormalXMLFile(mapping);
    ASSERT_TRUE(written);
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > entries = written->ghl("Component", ok);
    ASSERT_EQ(entries.size(), 2);
    // "filename" is written as ComponentFile and "name" as ComponentName, in list order.
    EXPECT_EQ(entries[0]->gs("ComponentFile", ok), QStringLiteral("a.rpm"));
    EXPECT_EQ(entries[0]->gs("ComponentName", ok), QStringLiteral("A & B"));
    EXPECT_EQ(entries[1]->gs("ComponentName", ok), QString());
    EXPECT_TRUE(orvtest::readBytes(mapping).trimmed().startsWith("<ComponentMap>"));

    // An empty list returns false, yet the file exists and is empty afterwards: it is opened and
    // truncated before the list is checked.
    EXPECT_FALSE(adapter->writeComponentMappingToXML({}));
    EXPECT_TRUE(QFile::exists(mapping));
    EXPECT_TRUE(orvtest::readBytes(mapping).isEmpty()) << "opened before the list is looked at";

    // A link in the file's place is not followed.
    const QString target = root.file(QStringLiteral("/etc/target"));
    // The target is filled first so that any write through the link would show up as changed
    // content.
    orvtest::writeBytes(target, "keep");
    QFile::remove(mapping);
    ASSERT_TRUE(QFile::link(target, mapping));
    // With a symbolic link in the mapping's place, the write returns false and the link's target
    // keeps "keep".
    EXPECT_FALSE(adapter->writeComponentMappingToXML({a}));
    EXPECT_EQ(orvtest::readBytes(target), QByteArray("keep"));
}

}  // namespace
