// The executor factory: which index gives which tree with which flags, what it does for a command
// this build lacks, and for an index that names no command.

#include <QCoreApplication>

#include <stdexcept>

#include "executortestpeer.h"
#include "factorytest.h"
#include "helpcommandexecutor.h"
#include "isselfupdatecommandexecutor.h"
#include "exportconfigcommandexecutor.h"
#include "versioncommandexecutor.h"

namespace {

// Checks both static factory helpers against one table. anyParameterNamed is true when any node's
// name equals the asked word ignoring case; firstParameterNamed is true only when the first node
// matches. For example, {"FILENAME", "importeverything"} asked with "ImportEverything" gives any
// true and first false. "shorter" never matches "short", so a match is on the whole word and not
// on a prefix. Nameless nodes never match, not even an empty asked name.
TEST(ParameterNames, AnyNodeOrTheFirstNodeByNameCaseIgnored)
{
    const struct {
        const char* label;
        std::initializer_list<const char*> names;   // null: a node without "parameter_name"
        const char* asked;
        bool any;
        bool first;
    } rows[] = {
        {"empty list", {}, "short", false, false},
        {"first, same case", {"short"}, "short", true, true},
        {"first, capitals", {"SHORT"}, "short", true, true},
        {"first, capital initial", {"Short"}, "SHORT", true, true},
        {"second of two", {"FILENAME", "importeverything"}, "ImportEverything", true, false},
        {"last of three", {"OPTIONS", "STAGE", "SERVERSETTINGS"}, "serversettings", true, false},
        {"a longer word", {"shorter"}, "short", false, false},
        {"nameless node first", {nullptr, "FORCE"}, "force", true, false},
        {"only a nameless node", {nullptr}, "force", false, false},
        {"nameless node, empty name asked", {nullptr}, "", false, false},
    };
    for (const auto& row : rows) {
        // parametersNamed turns the names into a list of CHIntent nodes, one per entry; a null
        // entry gives a node with no "parameter_name" member.
        const QList<QSharedPointer<CHIntent> > list = parametersNamed(row.names, row.asked);
        // Labelling each expectation with row.label means a failure shows which row broke, since
        // every row runs in the same test.
        EXPECT_EQ(CCommandExecutorFactory::anyParameterNamed(list, row.asked), row.any) << row.label;
        EXPECT_EQ(CCommandExecutorFactory::firstParameterNamed(list, row.asked), row.first) << row.label;
    }
}

// The fixture adds earlier(): a new help executor, with both flags false, over the fixture's
// cache. It is put into the output pointer before a call, so the test can tell whether create
// replaced it.
class Factory : public FactoryTest
{
protected:
    // An executor that a call may or may not replace.
    QSharedPointer<CCommandExecutor> earlier() { return QSharedPointer<CCommandExecutor>(new CHelpCommandExecutor(false, false, *cache)); }
};

// Indexes that name no command (-1, 0 and 23) make create throw a runtime_error with the
// unsupported-command message. The output pointer keeps the executor it held before, and nothing
// is sent to the fake controller.
TEST_F(Factory, IndexesOfNoCommandThrowAndKeepTheResult)
{
    for (const int index : {-1, 0, 23}) {
        const QSharedPointer<CCommandExecutor> held = earlier();
        QSharedPointer<CCommandExecutor> out = held;
        try {
            // An empty list is enough here, because the throw depends on the index alone.
            create(index, {}, out);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Failed to initialize command execution object; unsupported command");
        }
        // Shared pointers compare by the object they point to, so this proves the factory neither
        // reset nor reassigned out before throwing.
        EXPECT_EQ(out, held) << index;
    }
    EXPECT_TRUE(fake.calls().isEmpty());
}

// Runs every combination of silent, nested and offline for HELP, VERSION and ISSELFUPDATE, 3 × 8 =
// 24 cases. Each case must give a new executor of that command's own class, carrying the caller's
// silent and nested flags and the fixture's cache as its interface. The offline flag is passed in
// but never checked.
TEST_F(Factory, ReportingCommandsGetTheirClassAndTheCallersFlags)
{
    // A "serversettings" node is in every list: none of these rows reads it.
    for (const int index : {CMD_HELP, CMD_VERSION, CMD_ISSELFUPDATE}) {
        for (const bool silent : {false, true}) {
            for (const bool nested : {false, true}) {
                for (const bool offline : {false, true}) {
                    // The trace names the command and flags, so a failed ASSERT shows which of the
                    // 24 cases stopped the test.
                    const std::string trace = QStringLiteral("index %1 silent %2 nested %3 offline %4")
                                                  .arg(index).arg(silent).arg(nested).arg(offline).toStdString();
                    const QSharedPointer<CCommandExecutor> held = earlier();
                    QSharedPointer<CCommandExecutor> out = held;
                    ASSERT_TRUE(create(index, parametersNamed({"serversettings"}), out, silent, offline, nested)) << trace;
                    ASSERT_TRUE(out) << trace;
                    // A successful create replaces the earlier executor; it does not keep or reuse
                    // it.
                    EXPECT_NE(out, held) << trace;
                    // The chained conditional picks the dynamic cast that matches the index. A
                    // cast to the wrong class gives a null pointer, which turns rightClass false.
                    const bool rightClass = index == CMD_HELP      ? bool(out.dynamicCast<CHelpCommandExecutor>())
                                            : index == CMD_VERSION ? bool(out.dynamicCast<CVersionCommandExecutor>())
                                                                   : bool(out.dynamicCast<CIsSelfUpdateCommandExecutor>());
                    EXPECT_TRUE(rightClass) << trace;
                    EXPECT_EQ(CCommandExecutorTestPeer::silent(*out), silent) << trace;
                    EXPECT_EQ(CCommandExecutorTestPeer::nested(*out), nested) << trace;
                    // The executor must point at the fixture's own cache instance, compared by
                    // address, not at a copy of it.
                    EXPECT_EQ(CCommandExecutorTestPeer::interface(*out), cache.get()) << trace;
                }
            }
        }
    }
    EXPECT_TRUE(fake.calls().isEmpty()) << "building sends nothing";
}

// EXPORTCONFIG keeps the caller's silent and nested flags and the very list it was given. It is
// built as neither a backup nor a full export.
TEST_F(Factory, ExportConfigTakesTheListAndTheCallersFlags)
{
    for (const bool silent : {false, true}) {
        for (const bool nested : {false, true}) {
            const QList<QSharedPointer<CHIntent> > list = parametersNamed({"FILENAME"});
            QSharedPointer<CCommandExecutor> out;
            // offline is passed as true, but the exporter's offline state is not examined.
            ASSERT_TRUE(create(CMD_EXPORTCONFIG, list, out, silent, true, nested));
            const QSharedPointer<CExportConfigCommandExecutor> exporter = out.dynamicCast<CExportConfigCommandExecutor>();
            ASSERT_TRUE(exporter);
            EXPECT_EQ(CCommandExecutorTestPeer::silent(*out), silent);
            EXPECT_EQ(CCommandExecutorTestPeer::nested(*out), nested);
            EXPECT_FALSE(CCommandExecutorTestPeer::backup(*exporter));
            EXPECT_FALSE(CCommandExecutorTestPeer::full(*exporter));
            // QList equality compares each QSharedPointer by address, so the exporter holds the
            // same node objects, not copies with equal content.
            EXPECT_EQ(CCommandExecutorTestPeer::parameters(*exporter), list) << "the same nodes";
        }
    }
    EXPECT_TRUE(fake.calls().isEmpty()) << "building sends nothing";
}

// Calls the backup-exporter builder directly with silent false, nested true, a relative path and
// the full flag. The result must be marked as a backup and hold one FILENAME node. That node's
// value is appDir(), then "/", then the relative path, with no index member.
TEST_F(Factory, BackupExportersAreNestedAndWriteBesideTheExecutable)
{
    for (const bool full : {false, true}) {
        // Each value of full has its own file name, and both names go up one level from the
        // executable's folder.
        const QString relative = full ? "../config/backup_cfg_installing.dat" : "../config/backup_cfg.dat";
        const QSharedPointer<CCommandExecutor> out =
            CCommandExecutorFactory::formExportConfigCommandExecutorObject(false, true, relative, *cache, full);
        const QSharedPointer<CExportConfigCommandExecutor> exporter = out.dynamicCast<CExportConfigCommandExecutor>();
        ASSERT_TRUE(exporter);
        EXPECT_FALSE(CCommandExecutorTestPeer::silent(*out));
        EXPECT_TRUE(CCommandExecutorTestPeer::nested(*out));
        EXPECT_TRUE(CCommandExecutorTestPeer::backup(*exporter));
        EXPECT_EQ(CCommandExecutorTestPeer::full(*exporter), full);
        const QList<QSharedPointer<CHIntent> > list = CCommandExecutorTestPeer::parameters(*exporter);
        ASSERT_EQ(list.size(), 1);
        bool ok = false;
        EXPECT_EQ(list.first()->gs(PARAMETER_NAME_TAG, ok), "FILENAME");
        // The path is joined as text and ".." is kept. For example, a folder D gives
        // "D/../config/backup_cfg.dat".
        EXPECT_EQ(list.first()->gs(PARAMETER_VALUE_TAG, ok), appDir() + "/" + relative);
        EXPECT_FALSE(list.first()->hasMember(PARAMETER_INDEX_TAG));
    }
}

}  // namespace
