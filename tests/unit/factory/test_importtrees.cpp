// The rows of STATUS, IMPORTCONFIG, IMPORTKEYS and IMPORTCONFIGFROMBRIX: classes, flags, the
// parameter list and the SET tree the imports own.

#include "deregistercommandexecutor.h"
#include "executortestpeer.h"
#include "factorytest.h"
#include "registercommandexecutor.h"
#include "securityutilitylinux.h"
#include "startcommandexecutor.h"
#include "stopcommandexecutor.h"

namespace {

using Peer = CCommandExecutorTestPeer;

// The fixture builds executors through the factory and collects the executors a SET owns, so the
// flags can be checked across a whole tree.
class ImportTrees : public FactoryTest
{
protected:
    // build uses EXPECT rather than ASSERT, so a failed create does not stop the test. The
    // returned pointer may then be null, and callers check it after their dynamic cast.
    QSharedPointer<CCommandExecutor> build(int index, const QList<QSharedPointer<CHIntent> >& parameters, bool silent,
                                           bool offline, bool nested)
    {
        QSharedPointer<CCommandExecutor> out;
        EXPECT_TRUE(create(index, parameters, out, silent, offline, nested)) << index;
        return out;
    }
    // Every executor of a SET tree: SET, REGISTER with START, DEREGISTER with STOP, the backup.
    static QList<CCommandExecutor*> setTree(const CSetCommandExecutor& set)
    {
        // START and STOP can only be reached through the concrete REGISTER and DEREGISTER types,
        // so both casts must succeed before going further.
        const auto registration = Peer::registerExecutor(set).dynamicCast<CRegisterCommandExecutor>();
        const auto deregistration = Peer::deregisterExecutor(set).dynamicCast<CDeregisterCommandExecutor>();
        // If either cast fails, an empty list is returned, so the caller's size check of 4 fails
        // instead of dereferencing a null pointer.
        if (!registration || !deregistration)
            return {};
        // Returns four raw pointers, in order: REGISTER, its START, DEREGISTER, its STOP. The SET
        // keeps ownership of them.
        return {Peer::registerExecutor(set).get(), Peer::startExecutor(*registration).get(),
                Peer::deregisterExecutor(set).get(), Peer::stopExecutor(*deregistration).get()};
    }
};

// STATUS sets serverSettingsOnly when any node is named serversettings, in any case and in any
// position. The flags are varied with silent and nested equal to flag and offline equal to !flag,
// so swapping offline with another flag would be caught.
TEST_F(ImportTrees, StatusTakesTheOfflineFlagAndTheServerSettingsWord)
{
    const struct {
        const char* label;
        std::initializer_list<const char*> names;
        bool serverSettings;
    } rows[] = {
        {"no parameter", {}, false},
        {"serversettings", {"serversettings"}, true},
        {"upper case, second", {"x", "SERVERSETTINGS"}, true},
        {"only a value", {nullptr}, false},
    };
    for (const auto& row : rows) {
        for (const bool flag : {false, true}) {
            // Because "serversettings" is also passed to parametersNamed, the nameless row checks
            // that the word counts only when it is a node's name.
            const auto status =
                build(CMD_STATUS, parametersNamed(row.names, "serversettings"), flag, !flag, flag)
                    .dynamicCast<CStatusCommandExecutor>();
            ASSERT_TRUE(status) << row.label;
            EXPECT_EQ(Peer::serverSettingsOnly(*status), row.serverSettings) << row.label;
            EXPECT_EQ(Peer::offline(*status), !flag) << row.label;
            EXPECT_EQ(Peer::silent(*status), flag) << row.label;
            EXPECT_EQ(Peer::nested(*status), flag) << row.label;
        }
    }
    EXPECT_TRUE(fake.calls().isEmpty()) << "building sends nothing";
}

// IMPORTCONFIG sets importEverything when any node is named ImportEverything, ignoring case, and
// the second position counts too. The import and its SET both hold the caller's list object. The
// SET is marked as coming from an import, and its tree carries the caller's flags, except for the
// backup.
TEST_F(ImportTrees, ImportConfigOwnsASetForImportsWithTheSameList)
{
    const struct {
        std::initializer_list<const char*> names;
        bool everything;
    } rows[] = {{{"FILENAME"}, false}, {{"FILENAME", "ImportEverything"}, true}, {{"importeverything"}, true}};
    for (const auto& row : rows) {
        for (const bool flag : {false, true}) {
            const QList<QSharedPointer<CHIntent> > list = parametersNamed(row.names);
            const auto import =
                build(CMD_IMPORTCONFIG, list, flag, true, !flag).dynamicCast<CImportConfigCommandExecutor>();
            ASSERT_TRUE(import);
            EXPECT_EQ(Peer::importEverything(*import), row.everything);
            EXPECT_EQ(Peer::parameters(*import), list) << "the same nodes";
            EXPECT_EQ(Peer::silent(*import), flag);
            EXPECT_EQ(Peer::nested(*import), !flag);
            const auto set = Peer::setExecutor(*import).dynamicCast<CSetCommandExecutor>();
            ASSERT_TRUE(set);
            EXPECT_TRUE(Peer::fromImport(*set));
            EXPECT_EQ(Peer::parameters(*set), list);
            const QList<CCommandExecutor*> tree = setTree(*set);
            ASSERT_EQ(tree.size(), 4);
            // Adds the SET itself to the four executors that setTree returns.
            for (CCommandExecutor* executor : tree + QList<CCommandExecutor*>{set.get()}) {
                EXPECT_EQ(Peer::silent(*executor), flag);
                EXPECT_EQ(Peer::nested(*executor), !flag);
            }
            EXPECT_TRUE(Peer::nested(*Peer::backupExecutor(*set))) << "the backup is always nested";
        }
    }
}

// Whatever the caller asks, every executor of the tree is nested: nothing reaches the console.
TEST_F(ImportTrees, ImportConfigFromBrixIsNestedThroughout)
{
    // Only silent is varied. The caller always passes nested as false, so every true nested flag
    // checked below has to come from the factory.
    for (const bool silent : {false, true}) {
        const QList<QSharedPointer<CHIntent> > list = parametersNamed({"x"});
        const auto import = build(CMD_IMPORTCONFIGFROMBRIX, list, silent, true, false)
                                .dynamicCast<CImportConfigFromBRIXCommandExecutor>();
        ASSERT_TRUE(import);
        // The import must hold the fixture's adapter instance, compared by address.
        EXPECT_EQ(Peer::adapter(*import), adapter.get());
        EXPECT_EQ(Peer::parameters(*import), list);
        const auto set = Peer::setExecutor(*import).dynamicCast<CSetCommandExecutor>();
        ASSERT_TRUE(set);
        EXPECT_TRUE(Peer::fromImport(*set));
        const QList<CCommandExecutor*> tree = setTree(*set);
        ASSERT_EQ(tree.size(), 4);
        for (CCommandExecutor* executor :
             tree + QList<CCommandExecutor*>{import.get(), set.get(), Peer::backupExecutor(*set).get()}) {
            EXPECT_EQ(Peer::silent(*executor), silent);
            EXPECT_TRUE(Peer::nested(*executor));
            EXPECT_EQ(Peer::interface(*executor), cache.get());
        }
    }
}

// Every IMPORTKEYS build gets its own non-null security utility and keeps the caller's list
// object. Its key directory is empty right after it is built, and the silent and nested flags pass
// through unchanged.
TEST_F(ImportTrees, ImportKeysGetsANewSecurityUtilityAndTheList)
{
    // The same name twice is accepted, and the list is stored as given.
    const QList<QSharedPointer<CHIntent> > list = parametersNamed({"IMPORTKEYS", "IMPORTKEYS"});
    const auto first = build(CMD_IMPORTKEYS, list, true, false, false).dynamicCast<CImportKeysCommandExecutor>();
    const auto second = build(CMD_IMPORTKEYS, list, false, false, true).dynamicCast<CImportKeysCommandExecutor>();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(Peer::securityUtility(*first));
    // The two builds are compared by address: utilities are not shared between executors.
    EXPECT_NE(Peer::securityUtility(*first), Peer::securityUtility(*second));
    EXPECT_EQ(Peer::parameters(*first), list);
    EXPECT_TRUE(Peer::keyDirectory(*first).isEmpty()) << "set by the gate";
    EXPECT_TRUE(Peer::silent(*first) && !Peer::nested(*first));
    EXPECT_TRUE(!Peer::silent(*second) && Peer::nested(*second));
    EXPECT_TRUE(fake.calls().isEmpty()) << "building sends nothing";
}

}  // namespace
