// Finding the agent's provider and the appliance's server settings, registering the agent, undoing
// or recording a registration that fails half way, finishing it later, and deregistering.

#include <QFile>
#include <QJsonArray>
#include <QProcess>

#include <functional>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "controllertest.h"
#include "global.h"
#include "orvtoolsconstants.h"
#include "orvtoolsns.h"

namespace {

// Table-driven GoogleTest cases build a CKVRAdapter against a fake controller and then check what
// it did. The checks cover the requests the fake recorded, the fake's resources afterwards, the
// cache and recovery files on disk, the exception text and the log. Each row first calls reset,
// then adds faults, triggers, switches or files, and only then builds a new adapter, so no row
// inherits another's state. The constants below fix the exact order of a registration's writes,
// and later tests cut it into slices with mid. thrown turns the runtime_error an adapter call
// raises into its text, so that success and failure compare the same way.
const QString kEN = QStringLiteral("/rest/v1/registrystore/registries/en/orvzeltreg.1.6.5");
const QString kJP = QStringLiteral("/rest/v1/registrystore/registries/jp/orvzeltreg.1.6.5");
const QString kSchemaA = QStringLiteral("/rest/v1/schemastore/en/orvzelt.1.6.5");
const QString kSchemaSettings = QStringLiteral("/rest/v1/schemastore/en/orvzeltsettings.1.6.5");
const QString kSchemaInventory = QStringLiteral("/rest/v1/schemastore/en/orvzeltsysteminventory.1.6.5");

// The writes of a registration on the empty controller, whose next provider is number 2.
const QStringList kRegistration = {
    "rawpost /rest/v1/Providers",
    "rawput /rest/v1/Providers/2/orvzelt",
    "rawput /rest/v1/Providers/2/orvzelt/settings",
    "rawput " + kEN,
    "rawput " + kJP,
    "rawput " + kSchemaA,
    "rawput " + kSchemaSettings,
    "rawput " + kSchemaInventory,
};
// mid(3, 2) picks the English and Japanese registry writes and mid(5, 3) the three schema writes.
// The recovery tests compare against these slices, so reordering kRegistration would shift them.
const QStringList kRegistries = kRegistration.mid(3, 2);
const QStringList kSchemas = kRegistration.mid(5, 3);

// These are the two texts an aborted registration throws. The first comes when the undo delete
// succeeded; the second comes when it failed and a recovery file should be left. Their spellings
// differ from each other and are compared byte for byte.
const std::string kDeregistered =
    "Internal error occurred while ORV ZELT provider registration, ORV ZELT provider deregistered successfully";
const std::string kNotDeregistered =
    "Internal error occurred while ORVZELT provider registration, but not able to deregister ORV ZELT provider";

// How many processes wait for the flock lock on the file at path.
int waitersOn(const QString& path)
{
    // If stat fails, for example because the lock file does not exist yet, the count is zero, so a
    // waitUntil caller simply keeps polling.
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // "MAJ:MIN:INODE", the device's numbers in hexadecimal.
    const QString file = QStringLiteral("%1:%2:%3")
                             .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(st.st_ino);
    // In /proc/locks a blocked request is shown as "N: -> FLOCK ADVISORY WRITE pid MAJ:MIN:INODE
    // start end". After simplified() and split, field 1 is "->" and field 6 is the file. A
    // holder's line has no arrow, so its field 1 is the lock type and it is not counted. For
    // example, device 8,1 with inode 1234 gives the string "08:01:1234".
    int waiters = 0;
    for (const QString& line : QString::fromLatin1(orvtest::readBytes(QStringLiteral("/proc/locks"))).split('\n')) {
        const QStringList fields = line.simplified().split(' ');
        // The size check skips short lines and the empty string left after the trailing newline,
        // before at() is called.
        if (fields.size() > 6 && fields.at(1) == QLatin1String("->") && fields.at(6) == file)
            ++waiters;
    }
    return waiters;
}

// Only std::runtime_error is caught; any other exception escapes and fails the test. The fixed
// "(nothing thrown)" text lets a single EXPECT_EQ assert either outcome.
std::string thrown(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Every test starts from the "empty" scenario through the ControllerTest constructor. Rows that
// need another state call reset with their scenario.
class Provider : public ControllerTest
{
protected:
    Provider() : ControllerTest(QStringLiteral("empty")) {}

    // Back to a fresh controller and no local files.
    void reset(const QString& scenario)
    {
        // Seeding and clearing the config come before clearCalls, so calls() and writes()
        // afterwards start empty and hold only the adapter's requests.
        fake.seed(scenario);
        fake.setConfig(QJsonObject());
        fake.clearCalls();
        // Both local files are removed so that a new adapter neither answers from a cached link
        // nor starts a recovery left by an earlier row.
        QFile::remove(cacheFile());
        QFile::remove(recoveryFile());
    }
    void failCollectionRead(int skip = 0)
    {
        // This adds one 400 answer to the providers collection read after skip reads have
        // succeeded. A skip of 2 is used further down to fail only the third read.
        fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", kProviders}, {"skip", skip}, {"times", 1}, {"status", 400}});
    }
};

TEST_F(Provider, FirstReadOfTheAgentsNamespaceRegistersTheAgentOnce)
{
    // Without a cache file, and with one that holds only the firmware version (so that the links
    // the walk finds are kept in memory from the start).
    for (const bool cacheFilePresent : {false, true}) {
        SCOPED_TRACE(cacheFilePresent ? "cache file present" : "no cache file");
        reset(QStringLiteral("empty"));
        if (cacheFilePresent)
            writeCache({{"ZirmFWVersion", "2.30"}});
        CKVRAdapter adapter(appDir());
        CORVToolsNS ns;
        ASSERT_EQ(adapter.getORVToolsNS(ns), OK);

        // The writes must match kRegistration in order, and the last call must be the read of the
        // agent's page after its writes.
        EXPECT_EQ(lines(writes()), lines(kRegistration));
        EXPECT_EQ(calls().last(), QStringLiteral("rawget ") + kA);
        EXPECT_TRUE(fake.unexpectedCalls().isEmpty());

        // What was sent: the installed entry, and the agent's page with its two local values.
        EXPECT_EQ(json(fake.calls("rawpost").first().value("payload_text").toString().toUtf8()),
                  QJsonObject({{"path", kProviders}, {"body", fileObject(schemasDir() + "/ORVZELTProvider.json")}}));
        // The staging path has to lie under the test's temporary root. This shows the value
        // written into the page was built from CGlobal::g_engineTmpDir.
        const QString staging = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("stagingdirectory"));
        EXPECT_TRUE(staging.startsWith(root.path()));
        bool ok = false;
        EXPECT_EQ(ns.gs("StagingDirectory", ok), staging);
        EXPECT_EQ(ns.gs("ServiceVersion", ok), QStringLiteral("1.6.5.0"));
        EXPECT_EQ(fake.resource(kEN).toObject(), fileObject(schemasDir() + "/ORVZELTRegistryEN.json"));
        EXPECT_TRUE(log.contains("ORV ZELT is not registered in ZIRM. Registering as a provider\n"));
        EXPECT_TRUE(log.contains("ZIRM registration successful\n"));

        // Settled for the process: the next access reads at once.
        fake.clearCalls();
        // After clearCalls, only the single page read may appear. The type lookup and the second
        // namespace access do no collection walk and no provider reads.
        EXPECT_EQ(adapter.getORVZELTProviderType(), QStringLiteral("ORVZELT.1.6.5"));
        EXPECT_EQ(adapter.getORVToolsNS(ns), OK);
        EXPECT_EQ(lines(calls()), lines(QStringList{QStringLiteral("rawget ") + kA}));
    }
}

TEST_F(Provider, PageWritesOfARegistrationNeverPostASecondProvider)
{
    // A login while the agent's page is written.
    const QJsonObject autoLogin{{"cmd", "rawput"}, {"path", kA}, {"times", 1}, {"stderr", "x-host-auth-method-used AutoLogin"}};
    // Right after the registration has found its new resource, the controller lists it without
    // its type: a fresh look would take the agent for unregistered.
    const QJsonObject typeGone = json(R"({"cmd": "rawget", "path": "/rest/v1/Providers/2", "times": 1,
        "set": {"/rest/v1/Providers/2": {"Name": "ORVZELT", "Resources": [{"href": "/rest/v1/Providers/2/orvzelt"}]}}})");
    // faults are added before the adapter runs and fire on a matching request. triggers replace
    // resources once their matching request arrives.
    struct Row {
        const char* name;
        QList<QJsonObject> faults;
        QList<QJsonObject> triggers;
    };
    const QList<Row> rows = {
        {"login during the page writes", {autoLogin}, {}},
        {"type gone after the walk", {}, {typeGone}},
        {"both", {autoLogin}, {typeGone}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset(QStringLiteral("empty"));
        for (const QJsonObject& fault : row.faults)
            fake.addFault(fault);
        for (const QJsonObject& trigger : row.triggers)
            fake.addTrigger(trigger);
        CKVRAdapter adapter(appDir());
        // In all three rows the registration must finish without an exception and write each step
        // once. It keeps the found link, logs in once per autoLogin fault (zero for typeGone
        // alone), and leaves no recovery file.
        EXPECT_EQ(thrown([&] { adapter.initializeORVZELTNS(); }), "(nothing thrown)");
        EXPECT_EQ(lines(writes()), lines(kRegistration));
        EXPECT_EQ(CKVRAdapterTestPeer::agentLink(adapter), kA);
        EXPECT_EQ(fake.calls("login").size(), row.faults.size());
        EXPECT_FALSE(QFile::exists(recoveryFile()));
    }
}

TEST_F(Provider, ALoginNeverCostsTheAgentItsProvider)
{
    // Every run meets the automatic-login notice and every login fails, at any moment of the walk.
    const QJsonObject applianceFirst = json(R"({"links": {"Member": [{"href": "/rest/v1/Providers/1"}, {"href": "/rest/v1/Providers/2"}]}})");
    const QJsonObject agentFirst = json(R"({"links": {"Member": [{"href": "/rest/v1/Providers/2"}, {"href": "/rest/v1/Providers/1"}]}})");
    // Both orders of the collection are run, so the failing logins fall both before and after the
    // agent's provider is read.
    for (const QJsonObject& collection : {agentFirst, applianceFirst}) {
        SCOPED_TRACE(collection == agentFirst ? "the agent's provider listed first" : "listed second");
        reset(QStringLiteral("registered"));
        fake.setResource(kProviders, collection);
        fake.setSwitch("autologin", "until_login");
        fake.setSwitch("login_fails", true);
        // The snapshot is taken after the setup, so any later change to the fake's resources is
        // the adapter's doing.
        const QJsonObject before = fake.resources();
        CKVRAdapter adapter(appDir());
        CORVToolsNS ns;
        EXPECT_EQ(adapter.getORVToolsNS(ns), OK);
        EXPECT_TRUE(adapter.checkOSSettingsExists());

        // With every login failing, the adapter must still neither post a new provider nor delete
        // one. More than two logins shows the notice was met more than once during the walk.
        EXPECT_TRUE(writes().isEmpty()) << lines(writes());
        EXPECT_GT(fake.calls("login").size(), 2);
        EXPECT_EQ(fake.resources(), before);
        EXPECT_EQ(CKVRAdapterTestPeer::agentLink(adapter), kA);
        EXPECT_EQ(CKVRAdapterTestPeer::serverSettingsLink(adapter), kS);
    }
}

TEST_F(Provider, UndoingARegistrationRemovesOnlyTheEntryItsPostMade)
{
    // The agent's provider is there but listed without its type when the agent looks; once the
    // agent has posted its new entry, the controller lists the old one again, after the new one.
    const QJsonObject typeless =
        json(R"({"Name": "ORVZELT", "Resources": [{"Name": "orvzelt", "href": "/rest/v1/Providers/2/orvzelt"}]})");
    // The trigger fires on the first post. It lists the new entry 3 before 2 and gives provider 2
    // back its type, so a second walk would see two typed agent providers.
    const QJsonObject typeBack = json(R"({"cmd": "rawpost", "times": 1, "set": {
        "/rest/v1/Providers": {"links": {"Member": [{"href": "/rest/v1/Providers/1"}, {"href": "/rest/v1/Providers/3"},
                                                    {"href": "/rest/v1/Providers/2"}]}},
        "/rest/v1/Providers/2": {"Name": "ORVZELT", "Resources": [{"Name": "orvzelt", "href": "/rest/v1/Providers/2/orvzelt",
                                                                   "Type": "ORVZELT.1.6.5"}]}}})");
    struct Row {
        const char* name;
        bool locationNamed;
        QStringList deletes;
        std::string error;
    };
    const QList<Row> rows = {
        {"the answer names the new entry", true, {"rawdelete /rest/v1/Providers/3"}, kDeregistered},
        {"the answer names none: nothing is deleted, the step is kept for recovery", false, {}, kNotDeregistered},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset(QStringLiteral("registered"));
        fake.setResource("/rest/v1/Providers/2", typeless);
        fake.addTrigger(typeBack);
        // The post_location switch decides whether the post's answer names the new entry. With it,
        // the undo deletes Providers/3 only; without it, nothing is deleted and a recovery file is
        // written.
        fake.setSwitch("post_location", row.locationNamed);
        // Refusing the page write makes the registration fail after its post, which forces the
        // undo path.
        refuse("rawput", "*/orvzelt");
        const QJsonValue pages = fake.resource(kA);
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(thrown([&] { adapter.initializeORVZELTNS(); }), row.error);
        EXPECT_EQ(lines(calls().filter(QStringLiteral("rawdelete"))), lines(row.deletes));
        // In both rows provider 2 and its two pages stay untouched, because the undo aims only at
        // what the post reported.
        EXPECT_TRUE(fake.hasResource("/rest/v1/Providers/2"));
        EXPECT_EQ(fake.resource(kA), pages);
        EXPECT_TRUE(fake.hasResource(QString(kA) + "/settings"));
        EXPECT_EQ(QFile::exists(recoveryFile()), !row.locationNamed);
    }
}

TEST_F(Provider, TwoProcessesRegisteringAtOnceMakeOneProvider)
{
    // Both processes find no provider at the same moment; the second must find the first's.
    CKVRAdapter holder(appDir());
    // The holder takes the REST lock first (0 is success). Both child processes then block on the
    // lock before either has read the providers.
    ASSERT_EQ(holder.lockORVREST(), 0);
    QProcess first;
    QProcess second;
    for (QProcess* process : {&first, &second}) {
        // Each child runs the agent binary with the same application directory and cache file as
        // this test.
        process->start(QStringLiteral(ORVZELT_AGENTRUN), {appDir(), cacheFile()});
        ASSERT_TRUE(process->waitForStarted(orvtest::kCeilingMs));
    }
    // Let both go only once both wait for the lock. The kernel writes /proc/locks in pieces while
    // other processes lock and unlock, so one read may count a waiter twice or miss one: two reads
    // in a row must find both.
    ASSERT_TRUE(orvtest::waitUntil([this] { return waitersOn(lockFile()) == 2 && waitersOn(lockFile()) == 2; }));
    // Releasing the lock lets one child register. The other gets the lock afterwards and must find
    // that provider instead of posting its own.
    holder.unlockORVREST();
    for (QProcess* process : {&first, &second}) {
        ASSERT_TRUE(process->waitForFinished(orvtest::kCeilingMs));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    }

    // Exactly one post, and a collection of two members, prove the second child reused the first
    // child's provider.
    EXPECT_EQ(fake.calls("rawpost").size(), 1);
    EXPECT_EQ(fake.resource(kProviders).toObject()["links"].toObject()["Member"].toArray().size(), 2)
        << "the appliance's provider and one of the agent's";
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

TEST_F(Provider, WalkTakesTheFirstMatchOfEachProviderAndLetsLaterOnesWin)
{
    struct Row {
        const char* name;
        QByteArray resources;   // put over the empty controller
        RetCode result;
        QString url, agent, type, serverSettings;
        QStringList reads;      // providers read after the collection
    };
    // Worked rows: in the fourth, the member without href is never read, provider 2's untyped
    // orvzelt gives nothing, and provider 3's upper-case ORVZELT is taken with T3. In the fifth,
    // T3 replaces T2 and provider 9 is never read. In the sixth, the read of 9 fails, so provider
    // 1 is skipped and server settings stay empty.
    const QList<Row> rows = {
        {"collection without links", R"({"/rest/v1/Providers": {"Member": [{"href": "/rest/v1/Providers/1"}]}})", OK,
         "", "", "", "", {}},
        {"links without members", R"({"/rest/v1/Providers": {"links": {}}})", OK, "", "", "", "", {}},
        {"server settings listed before the agent's resource",
         R"({"/rest/v1/Providers/1": {"Resources": [{"href": "/rest/v1/Providers/1/orvserversettings"},
             {"href": "/rest/v1/Providers/1/orvzelt", "Type": "T1"}]}})",
         OK, "", "", "", kS, {"/rest/v1/Providers/1"}},
        {"agent resource without a type is passed over with the rest of its provider",
         R"({"/rest/v1/Providers": {"links": {"Member": [{"href": "/rest/v1/Providers/1"}, {"nohref": 1},
             {"href": "/rest/v1/Providers/2"}, {"href": "/rest/v1/Providers/3"}]}},
            "/rest/v1/Providers/2": {"Resources": [{"href": "/rest/v1/Providers/2/orvzelt"},
             {"href": "/rest/v1/Providers/2/orvserversettings"}]},
            "/rest/v1/Providers/3": {"Resources": [{"Type": "no href"}, {"href": "/rest/v1/Providers/3/ORVZELT", "Type": "T3"}]}})",
         OK, "/rest/v1/Providers/3", "/rest/v1/Providers/3/ORVZELT", "T3", kS,
         {"/rest/v1/Providers/1", "/rest/v1/Providers/2", "/rest/v1/Providers/3"}},
        {"later agent resources win, and the walk ends when both are found",
         R"({"/rest/v1/Providers": {"links": {"Member": [{"href": "/rest/v1/Providers/2"}, {"href": "/rest/v1/Providers/3"},
             {"href": "/rest/v1/Providers/1"}, {"href": "/rest/v1/Providers/9"}]}},
            "/rest/v1/Providers/2": {"Resources": [{"href": "/rest/v1/Providers/2/orvzelt", "Type": "T2"}]},
            "/rest/v1/Providers/3": {"Resources": [{"href": "/rest/v1/Providers/3/orvzelt", "Type": "T3"}]}})",
         OK, "/rest/v1/Providers/3", "/rest/v1/Providers/3/orvzelt", "T3", kS,
         {"/rest/v1/Providers/2", "/rest/v1/Providers/3", "/rest/v1/Providers/1"}},
        {"a failed provider read ends the walk with its code, keeping what was found",
         R"({"/rest/v1/Providers": {"links": {"Member": [{"href": "/rest/v1/Providers/2"}, {"href": "/rest/v1/Providers/9"},
             {"href": "/rest/v1/Providers/1"}]}},
            "/rest/v1/Providers/2": {"Resources": [{"href": "/rest/v1/Providers/2/orvzelt", "Type": "T2"}]}})",
         REST_NOT_FOUND, "/rest/v1/Providers/2", "/rest/v1/Providers/2/orvzelt", "T2", "",
         {"/rest/v1/Providers/2", "/rest/v1/Providers/9"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset(QStringLiteral("empty"));
        // Each key of the row's JSON is a path written over the empty scenario's resources, so a
        // row changes only the resources it names.
        const QJsonObject resources = json(row.resources);
        for (auto it = resources.begin(); it != resources.end(); ++it)
            fake.setResource(it.key(), it.value());
        CKVRAdapter adapter(appDir());
        QString url, agent, type, serverSettings;
        EXPECT_EQ(adapter.getKVRLinksForORVToolsAndOSSettings(url, agent, type, serverSettings), row.result);
        EXPECT_EQ(url, row.url);
        EXPECT_EQ(agent, row.agent);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(serverSettings, row.serverSettings);
        // The expected calls are the collection read, then each provider read in order. Any extra
        // or missing read fails the row.
        QStringList reads{QStringLiteral("rawget ") + kProviders};
        for (const QString& path : row.reads)
            reads << QStringLiteral("rawget ") + path;
        EXPECT_EQ(lines(calls()), lines(reads));
    }
}

TEST_F(Provider, RegisteredIsAnsweredFromTheCacheOnceAWalkHasStoredTheProvider)
{
    struct Row {
        const char* scenario;
        bool collectionFails;
        bool expected;
        QByteArray cache;   // the cache file afterwards; empty: none
    };
    // The second row caches an empty URL, so a second adapter also answers false without any
    // request. In the third row the failed collection read stores no cache at all, so nothing is
    // remembered from an unknown answer.
    const QList<Row> rows = {
        {"registered", false, true, R"({"orvzeltProviderURL":"/rest/v1/Providers/2"})"},
        {"empty", false, false, R"({"orvzeltProviderURL":""})"},
        {"registered", true, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.scenario) + (row.collectionFails ? ", collection fails" : ""));
        reset(row.scenario);
        if (row.collectionFails)
            failCollectionRead();
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(adapter.doesORVZELTNameSpaceExists(), row.expected);
        EXPECT_TRUE(writes().isEmpty());
        if (row.cache.isEmpty()) {
            EXPECT_FALSE(QFile::exists(cacheFile()));
            continue;
        }
        EXPECT_EQ(fileObject(cacheFile()), json(row.cache));
        fake.clearCalls();
        // A new adapter has no memory of the first, so an empty call list proves the answer came
        // from the cache file.
        CKVRAdapter another(appDir());
        EXPECT_EQ(another.doesORVZELTNameSpaceExists(), row.expected);
        EXPECT_TRUE(fake.calls().isEmpty());
    }
}

TEST_F(Provider, LinksComeFromTheCacheOnlyWhenItHoldsAllTheyNeed)
{
    // full holds the agent link, its type and the server settings link, which is all both
    // initialize calls need to skip the walk.
    const QJsonObject full{{"orvzeltNSRef", kA}, {"orvzeltProviderType", "ORVZELT.1.6.5"}, {"hxNSRef", kS}};
    struct Row {
        const char* name;
        const char* scenario;
        QJsonObject cache;
        bool collectionFails;
        QString removed;     // a provider taken off the controller
        std::function<void(CKVRAdapter&)> settle;
        QString error;       // the exception's text, empty for none
        // collectionReads is 0 when the cache answers and 1 when the adapter walks. A link cached
        // without its type still forces a walk.
        int collectionReads;
    };
    const auto agent = [](CKVRAdapter& a) { a.initializeORVZELTNS(); };
    const auto serverSettings = [](CKVRAdapter& a) { a.initializeORVServerSettingNS(); };
    const QList<Row> rows = {
        {"agent: link and type cached", "registered", full, false, "", agent, "", 0},
        {"agent: link cached without its type", "registered", {{"orvzeltNSRef", kA}, {"hxNSRef", kS}}, false, "", agent,
         "", 1},
        {"agent: walk fails", "registered", {}, true, "", agent, "Failed to interact with ZIRM", 1},
        {"agent: provider read fails in mid-walk", "registered", {}, false, "/rest/v1/Providers/1", agent,
         "Failed to interact with ZIRM", 1},
        {"server settings: cached", "registered", full, false, "", serverSettings, "", 0},
        {"server settings: walk fails", "registered", {}, true, "", serverSettings, "Failed to interact with ZIRM", 1},
        {"server settings: none found", "no_appliance", {}, false, "", serverSettings, "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset(row.scenario);
        if (!row.cache.isEmpty())
            writeCache(row.cache);
        if (row.collectionFails)
            failCollectionRead();
        if (!row.removed.isEmpty())
            fake.removeResource(row.removed);
        CKVRAdapter adapter(appDir());
        const std::string error = thrown([&] { row.settle(adapter); });
        EXPECT_EQ(error, row.error.isEmpty() ? "(nothing thrown)" : row.error.toStdString());
        // Counting only collection reads keeps these rows independent of how many provider reads
        // the walk makes.
        EXPECT_EQ(calls().count(QStringLiteral("rawget ") + kProviders), row.collectionReads);
        EXPECT_TRUE(writes().isEmpty());
    }

    // An empty server-settings link is only logged.
    reset(QStringLiteral("no_appliance"));
    CKVRAdapter adapter(appDir());
    EXPECT_FALSE(adapter.checkOSSettingsExists());
    EXPECT_TRUE(log.contains("Server Settings Namespace path=\n"));
    reset(QStringLiteral("registered"));
    CKVRAdapter other(appDir());
    EXPECT_TRUE(other.checkOSSettingsExists());
    EXPECT_TRUE(log.contains("Server Settings Namespace path=" + QString(kS) + "\n"));
}

// The post is refused, so the post is the only write: there is no delete and no recovery file,
// since nothing was created.
TEST_F(Provider, FailedPostLeavesNothingToUndo)
{
    refuse("rawpost", kProviders);
    CKVRAdapter adapter(appDir());
    CORVToolsNS ns;
    EXPECT_EQ(thrown([&] { adapter.getORVToolsNS(ns); }), "Failed to register ORV ZELT as external provider");
    EXPECT_EQ(lines(writes()), lines(kRegistration.mid(0, 1)));
    EXPECT_FALSE(QFile::exists(recoveryFile()));
}

TEST_F(Provider, FailedRegistrationStepIsUndoneOrRecordedAndRecovered)
{
    struct Row {
        const char* name;
        QJsonObject fault;
        int writesDone;   // of the registration's writes, the failed one included
        // step is the RegisterSequence written when the undo delete fails. It is 4 up to the agent
        // page, 3 for the Settings page, 2 for the registries and 1 for the schemas.
        int step;
        QString error;
    };
    const QJsonObject putFault{{"cmd", "rawput"}, {"status", 400}};
    // The fault built by put has no times key. It keeps refusing that path, so every later write
    // to it in the row also fails.
    const auto put = [&](const QString& path) {
        QJsonObject fault = putFault;
        fault.insert("path", path);
        return fault;
    };
    const QString registries = QStringLiteral("Failed to PUT values to %1 registries").arg(kEN);
    const QString schemas = QStringLiteral("Failed to PUT values to %1 schemas").arg(kSchemaA);
    const QList<Row> rows = {
        // The providers' third read: after the first look and the look again under the writers' lock.
        {"links not found after the post",
         {{"cmd", "rawget"}, {"path", kProviders}, {"skip", 2}, {"times", 1}, {"status", 400}}, 1, 4,
         "Unable to traverse through external providers to find ORVZELT and OrvServerSettings providers"},
        {"agent page", put(kA), 2, 4, "Failed to PUT values to ../schemas/ORVZELT.json page"},
        {"Settings page", put(QString(kA) + "/settings"), 3, 3, "Failed to PUT values to ../schemas/ORVZELT.json/Settings page"},
        {"English registry", put(kEN), 4, 2, registries},
        {"Japanese registry", put(kJP), 5, 2, registries},
        {"first schema", put(kSchemaA), 6, 1, schemas},
        {"last schema", put(kSchemaInventory), 8, 1, schemas},
    };
    // Every row ends with this delete of the new provider, whether or not the delete is refused.
    const QString deleteProvider = QStringLiteral("rawdelete /rest/v1/Providers/2");
    for (const Row& row : rows) {
        for (const bool deregistrationFails : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (deregistrationFails ? ", deregistration fails" : ""));
            reset(QStringLiteral("empty"));
            fake.addFault(row.fault);
            // The wildcard refuses every delete, so the undo cannot succeed and the step has to be
            // recorded instead.
            if (deregistrationFails)
                refuse("rawdelete", "*");
            CKVRAdapter adapter(appDir());
            CORVToolsNS ns;
            const std::string error = thrown([&] { adapter.getORVToolsNS(ns); });
            // The writes are the registration's writes up to and including the failed one,
            // followed by the delete. No write after the failure is attempted.
            EXPECT_EQ(lines(writes()), lines(kRegistration.mid(0, row.writesDone) + QStringList{deleteProvider}));
            EXPECT_EQ(log.levelOf(row.error), QStringLiteral("[ERROR]"));
            EXPECT_TRUE(log.contains("Failed to create one of the ORVZELT pages, trying to deregister ORVZELT provider"));
            // Whether the undo succeeded or not, no cache is written and the adapter keeps no
            // agent link.
            EXPECT_FALSE(QFile::exists(cacheFile()));
            EXPECT_TRUE(CKVRAdapterTestPeer::agentLink(adapter).isEmpty());

            if (!deregistrationFails) {
                EXPECT_EQ(error, kDeregistered);
                EXPECT_FALSE(fake.hasResource("/rest/v1/Providers/2"));
                EXPECT_FALSE(QFile::exists(recoveryFile()));
                continue;
            }
            EXPECT_EQ(error, kNotDeregistered);
            EXPECT_EQ(fileObject(recoveryFile()), QJsonObject({{"RegisterSequence", row.step}}));
            EXPECT_EQ(log.levelOf(QStringLiteral("Recovery file %1 is created").arg(recoveryFile())),
                      QStringLiteral("[ERROR]"));
            EXPECT_EQ(log.levelOf("Failed to deregister the external provider ORVZELT"), QStringLiteral("[ERROR]"));

            // The next access finds the provider left behind and finishes its uploads.
            fake.setConfig(QJsonObject());
            fake.clearCalls();
            // The recorded step decides what is redone. For example, the Settings page row records
            // 3, and the next access writes the two registries and three schemas. A step of 4
            // returns REST_NO_CONTENT instead of OK.
            EXPECT_EQ(adapter.getORVToolsNS(ns), row.step == 4 ? REST_NO_CONTENT : OK);
            EXPECT_EQ(lines(writes()), lines(row.step == 1 ? kSchemas : kRegistries + kSchemas));
            EXPECT_FALSE(QFile::exists(recoveryFile()));
            EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
        }
    }
}

TEST_F(Provider, BrokenInstalledFiles)
{
    // A file that is missing or not JSON fails its step; nothing empty is uploaded in its place.
    struct Row {
        const char* file;
        QByteArray content;   // empty: the file is missing
        int writesDone;       // of the registration's writes before the undo
        std::string error;
        QString message;
    };
    // This builds the message logged for a file under ../schemas, relative to the application
    // directory, that is missing or not JSON.
    const auto unreadable = [&](const char* file) {
        return "Unable to read " + appDir() + "/../schemas/" + file + ": missing or not JSON";
    };
    // A missing provider definition fails before the post, so there is nothing to undo. Every
    // later file fails after the post and is undone with the delete. The writesDone count shows
    // how far the uploads got: 4 for the Japanese registry means the English one was written.
    const QList<Row> rows = {
        {"ORVZELTProvider.json", "", 0, "Failed to register ORV ZELT as external provider",
         unreadable("ORVZELTProvider.json")},
        {"ORVZELT.json", "", 1, kDeregistered, "Failed to read initial values from " + appDir() + "/../schemas/ORVZELT.json"},
        {"ORVZELT.json", R"({"PollingIntervalInMinutes": 60, "Mode": "Sometimes", "OperationRequestor": "OS Administrator"})",
         1, kDeregistered, "Failed to put into orvzelt name space"},
        {"ORVZELTSettings.json", "not json", 2, kDeregistered,
         "Failed to read initial values from " + appDir() + "/../schemas/ORVZELTSettings.json"},
        {"ORVZELTRegistryJP.json", "", 4, kDeregistered, unreadable("ORVZELTRegistryJP.json")},
        {"ORVZELTSettingsSchema.json", "{\"$schema\": ", 6, kDeregistered, unreadable("ORVZELTSettingsSchema.json")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        reset(QStringLiteral("empty"));
        const QString path = schemasDir() + "/" + row.file;
        // The file is removed first and rewritten only when content is given, so an empty content
        // means the file is missing.
        QFile::remove(path);
        if (!row.content.isEmpty())
            orvtest::writeBytes(path, row.content);
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(thrown([&] { adapter.initializeORVZELTNS(); }), row.error);
        const QStringList undo = row.writesDone > 0 ? QStringList{"rawdelete /rest/v1/Providers/2"} : QStringList();
        EXPECT_EQ(lines(writes()), lines(kRegistration.mid(0, row.writesDone) + undo));
        EXPECT_TRUE(log.contains(row.message));
        // The installed copy is restored from the source tree so the next row and later tests read
        // the original file.
        QFile::remove(path);
        QFile::copy(QStringLiteral(ORVZELT_SOURCE_DIR "/schemas/") + row.file, path);
    }
}

TEST_F(Provider, RecoveryRedoesWhatTheRecordedStepLeftUndone)
{
    struct Row {
        const char* name;
        QByteArray file;
        QString refused;      // a path whose upload fails, or empty
        QStringList writes;
        QByteArray fileAfter; // empty: deleted
        QString message;
    };
    // A record of 1 redoes only schemas, while 4 or a missing key redoes registries then schemas.
    // Text that is not JSON writes nothing and leaves the file as it was. A refused registry stops
    // at English and keeps 2. A refused schema rewrites the record to 1, the registries being
    // done, and stops after two schema attempts.
    const QList<Row> rows = {
        {"schemas only", R"({"RegisterSequence":1})", "", kSchemas, "",
         "ORVZELT Message Catalog or schema registration is success during recovery attempt"},
        {"registries, then schemas", R"({"RegisterSequence":4})", "", kRegistries + kSchemas, "",
         "ORVZELT Message Catalog or schema registration is success during recovery attempt"},
        {"no step recorded", R"({"Other":true})", "", kRegistries + kSchemas, "",
         "ORVZELT Message Catalog or schema registration is success during recovery attempt"},
        {"not JSON", "RegisterSequence=2", "", {}, "RegisterSequence=2",
         "Failed to read from file ../schemas/ORVZELTRegisterSequence.json"},
        {"registry fails", R"({"RegisterSequence":2})", kEN, kRegistries.mid(0, 1), R"({"RegisterSequence":2})",
         "ORVZELT Message Catalog registration failed"},
        {"schema fails", R"({"RegisterSequence":2})", kSchemaSettings, kRegistries + kSchemas.mid(0, 2),
         R"({"RegisterSequence":1})", "ORVZELT schema registration failed during recovery attempt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reset(QStringLiteral("registered"));
        orvtest::writeBytes(recoveryFile(), row.file);
        if (!row.refused.isEmpty())
            refuse("rawput", row.refused);
        // reset does not clear the log, so the message is counted as a difference from the count
        // before this adapter ran.
        const int before = count(row.message);
        CKVRAdapter adapter(appDir());
        CORVToolsNS ns;
        EXPECT_EQ(adapter.getORVToolsNS(ns), OK);
        EXPECT_EQ(lines(writes()), lines(row.writes));
        EXPECT_EQ(count(row.message) - before, 1);
        EXPECT_TRUE(log.contains(QStringLiteral("ORVZELT recovery file %1 exists attempting to recover message "
                                                "catalogue and schema files")
                                     .arg(recoveryFile())));
        // An empty fileAfter expects the file deleted, one starting with a brace expects that
        // JSON, and anything else expects the same bytes as before.
        if (row.fileAfter.isEmpty()) {
            EXPECT_FALSE(QFile::exists(recoveryFile()));
        } else if (row.fileAfter.startsWith('{')) {
            EXPECT_EQ(fileObject(recoveryFile()), json(row.fileAfter));
        } else {
            EXPECT_EQ(orvtest::readBytes(recoveryFile()), row.fileAfter);
        }
    }

    // A file that stays is tried again at every access.
    reset(QStringLiteral("registered"));
    orvtest::writeBytes(recoveryFile(), R"({"RegisterSequence":2})");
    refuse("rawput", kEN);
    CKVRAdapter adapter(appDir());
    CORVToolsNS ns;
    EXPECT_EQ(adapter.getORVToolsNS(ns), OK);
    EXPECT_EQ(adapter.getORVToolsNS(ns), OK);
    // Each of the two accesses retries the refused English registry once and goes no further.
    EXPECT_EQ(lines(writes()), lines(kRegistries.mid(0, 1) + kRegistries.mid(0, 1)));
}

TEST_F(Provider, DeregistrationDeletesTheProviderFoundAndDropsTheCache)
{
    struct Row {
        const char* scenario;
        RetCode result;
        QStringList writes;
    };
    // The provider from the older version is deleted the same way as the current one.
    const QList<Row> rows = {
        {"registered", OK, {"rawdelete /rest/v1/Providers/2"}},
        {"old_provider", OK, {"rawdelete /rest/v1/Providers/2"}},
        // Nothing to delete: no request without a target.
        {"empty", GENERAL_FAILURE, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        reset(row.scenario);
        writeCache({{"orvzeltNSRef", kA}, {"orvzeltProviderType", "ORVZELT.1.6.5"}, {"ZirmFWVersion", "2.30"}});
        CKVRAdapter adapter(appDir());
        // The cache is written and initialize is called first, so the adapter holds a link before
        // it deregisters.
        adapter.initializeORVZELTNS();
        EXPECT_EQ(adapter.deregisterORVToolsNS(), row.result);
        EXPECT_EQ(lines(writes()), lines(row.writes));
        // Even with nothing to delete, the cache file is removed and the adapter is no longer
        // ready. The empty scenario returns GENERAL_FAILURE and sends no request.
        EXPECT_FALSE(fake.hasResource(kA));
        EXPECT_FALSE(QFile::exists(cacheFile()));
        EXPECT_FALSE(CKVRAdapterTestPeer::ready(adapter));
        EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
    }
    // This message comes from the empty row, where no provider was found.
    EXPECT_TRUE(log.contains("No ORV ZELT provider found to deregister"));
}

TEST_F(Provider, ProviderTypeIsTheTypeOfTheAgentsResource)
{
    reset(QStringLiteral("old_provider"));
    CKVRAdapter adapter(appDir());
    // The type is read from the old_provider scenario's resource as it is, and no write follows
    // this call.
    EXPECT_EQ(adapter.getORVZELTProviderType(), QStringLiteral("ORVZELT.1.5.0"));
    EXPECT_TRUE(writes().isEmpty());
}

}  // namespace
