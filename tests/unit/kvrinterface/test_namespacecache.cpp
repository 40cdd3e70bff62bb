// The namespace cache: when it reads the controller, what its typed reads demand, and how each
// namespace is written.

#include <functional>
#include <stdexcept>

#include "interfacetest.h"

namespace {

class NamespaceCache : public InterfaceTest
{
protected:
    // The same "registered" setup string is passed to start() whenever a test restarts, so every
    // row begins from the setup the fixture's constructor used.
    NamespaceCache() : InterfaceTest(QStringLiteral("registered")) {}

    // The REST tool's waits between its tries (5 s, then 10 s) at a hundredth.
    orvtest::ScopedEnv timeScale{"ORVZELT_TEST_TIME_SCALE", "0.01"};

    // The message of the exception a read throws, or "" when it throws none.
    static std::string thrown(const std::function<void()>& read)
    {
        // Only std::runtime_error is caught here. A std::logic_error, which the cache throws for a
        // write made without a hold, is not caught and would fail the test, so those checks catch
        // it themselves.
        try {
            read();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        // Returns an empty string when no exception was thrown, which is why a Row whose expected
        // error is "" means the read must succeed.
        return std::string();
    }

    // A whole inventory (JSON) written through a hold: the write's code.
    static RetCode writeInventory(CKVRInterface& cache, const char* inventory)
    {
        // The page starts default-built. When the JSON does not parse, the null pointer skips the
        // assignment and the default page is written as it is. Otherwise only the CHIntent part of
        // `whole` is overwritten through the base reference.
        CORVToolsSystemInventoryNS whole;
        if (const QSharedPointer<CHIntent> tree = CHIntent::toHIntentFromJson(inventory))
            static_cast<CHIntent&>(whole) = *tree;
        // The inventory refuses writes made outside a hold (std::logic_error), so the hold is
        // opened here and released on return, after the write.
        CPagesHold hold(cache);
        return codeOf(hold.writeInventory(whole, "the inventory"));
    }
    // "TaskSettings" of a task list written through a hold: the write's code.
    static RetCode writeTasks(CKVRInterface& cache, const QString& ns, const QList<QSharedPointer<CHIntent> >& list)
    {
        // Task lists also refuse writes made without a hold. This hold lives only for this one
        // write.
        CPagesHold hold(cache);
        return codeOf(hold.writeTaskList(ns, list, "the task list"));
    }
    // One member written as the agent writes it: the agent's pages through a hold, the appliance's
    // server settings through the cache's setter. The write's code.
    static RetCode writeMember(CKVRInterface& cache, const QString& ns, const PageMember& member)
    {
        // Pages other than the agent's root and Settings go through the plain setter with no hold.
        // A Double picks setNumber, and any other type is sent as text. For example, {"Ratio",
        // 0.5} goes to setNumber, and an integer 45 would go to setString as "45".
        if (ns != ORVTOOLS_NS && ns != ORVTOOLS_SETTINGS_NS)
            return member.value.type() == QVariant::Double
                       ? cache.setNumber(ns, member.member, member.value.toDouble())
                       : cache.setString(ns, member.member, member.value.toString());
        // The agent's two pages are written only through a hold, which reads the page afresh
        // before it writes.
        CPagesHold hold(cache);
        // visit maps a written answer to OK and a NotWritten to its code, so every row compares
        // plain RetCodes.
        return hold.write(ns, {member}, member.member)
            .visit([]() { return RetCode(OK); }, [](const NotWritten& notWritten) { return notWritten.code; });
    }
};

// Checks when the cache goes to the controller: on the first access, after unInitialize, and for
// task lists, which stay loaded.
TEST_F(NamespaceCache, FirstReadLoadsTheNamespaceAndLaterReadsAreServedFromMemory)
{
    // These four reads of the agent's root, together with the hasMember check, cost a single
    // rawget of A.
    EXPECT_EQ(cache->getString(ORVTOOLS_NS, "Mode"), "ondemand");
    EXPECT_EQ(cache->getInteger(ORVTOOLS_NS, "PollingIntervalInMinutes"), 30);
    EXPECT_FALSE(cache->getBool(ORVTOOLS_NS, "IsSelfUpdate"));
    EXPECT_TRUE(cache->hasMember(ORVTOOLS_NS, "ServiceVersion"));
    EXPECT_EQ(lines(calls()), "rawget " + A.toStdString());

    // Forgetting it makes the next access read it again.
    cache->unInitialize(ORVTOOLS_NS);
    // unInitialize dropped the page, so this read loads it again: two calls in all.
    EXPECT_EQ(cache->getString(ORVTOOLS_NS, "Mode"), "ondemand");
    EXPECT_EQ(calls().size(), 2);

    // The agent's task list is read as the controller has it, a look writing nothing (here there
    // is none yet); the copy of the appliance's, put whole, is the synchronisation's, inside a
    // hold. The task lists then stay loaded whatever unInitialize is told.
    fake.clearCalls();
    // The agent's task list has none yet, so the read answers empty and sends only a rawget. A
    // read never creates this page.
    EXPECT_TRUE(cache->getHIntentList(ORVTOOLS_TASKSETTINGS_NS, "TaskSettings").isEmpty());
    EXPECT_EQ(lines(calls()), "rawget " + kTasks.toStdString());
    fake.clearCalls();
    // The copy reads the appliance's list and puts it whole over the agent's. The later read of
    // the agent's list then adds a rawget, giving the three calls checked next.
    ASSERT_EQ(copyAppliancesTasks(), OK);
    EXPECT_EQ(cache->getHIntentList(ORVTOOLS_TASKSETTINGS_NS, "TaskSettings").size(), 1);
    EXPECT_EQ(lines(calls()), lines({"rawget " + kHxTasks, "rawput " + kTasks, "rawget " + kTasks}));
    EXPECT_EQ(page(kTasks), page(kHxTasks));
    // Neither call drops the task lists: the hasMember checks below are answered from memory and
    // the call count stays at 3.
    cache->unInitialize(ORVTOOLS_TASKSETTINGS_NS);
    cache->unInitialize(OS_HXTASKSETTINGS_NS);
    EXPECT_TRUE(cache->hasMember(ORVTOOLS_TASKSETTINGS_NS, "TaskSettings"));
    EXPECT_TRUE(cache->hasMember(OS_HXTASKSETTINGS_NS, "TaskSettings"));
    EXPECT_EQ(calls().size(), 3);
    // The fake reports no call it was not prepared to answer.
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// Typed reads are strict: the type, the member's exact case and the namespace must all match, or
// the read throws a message naming the member.
TEST_F(NamespaceCache, ReadOfAMissingOrMistypedMemberThrows)
{
    // Set before the first read, so the one load of Settings already holds a double member.
    setMember(kSettings, "Ratio", 0.5);
    struct Row {
        const char* name;
        std::function<void(CKVRInterface&)> read;
        std::string error;   // "" when the read succeeds
    };
    // Builds the expected message for a member. Only the member's name varies between rows.
    const auto error = [](const char* member) {
        return QStringLiteral("Type mismatch when reading field %1 from Zirm").arg(member).toStdString();
    };
    // An integer is not served as a double, nor a double as an integer. "requeststatus" misses
    // "RequestStatus". An unknown namespace throws the same message as an unknown member.
    const QList<Row> rows = {
        {"text", [](CKVRInterface& c) { c.getString(ORVTOOLS_SETTINGS_NS, "RequestStatus"); }, ""},
        {"Boolean", [](CKVRInterface& c) { c.getBool(ORVTOOLS_SETTINGS_NS, "SaveLogs"); }, ""},
        {"integer", [](CKVRInterface& c) { c.getInteger(ORVTOOLS_SETTINGS_NS, "StageRetryCount"); }, ""},
        {"double", [](CKVRInterface& c) { c.getNumber(ORVTOOLS_SETTINGS_NS, "Ratio"); }, ""},
        {"integer as double", [](CKVRInterface& c) { c.getNumber(ORVTOOLS_SETTINGS_NS, "StageRetryCount"); },
         error("StageRetryCount")},
        {"double as integer", [](CKVRInterface& c) { c.getInteger(ORVTOOLS_SETTINGS_NS, "Ratio"); }, error("Ratio")},
        {"Boolean as text", [](CKVRInterface& c) { c.getString(ORVTOOLS_SETTINGS_NS, "SaveLogs"); }, error("SaveLogs")},
        {"text as Boolean", [](CKVRInterface& c) { c.getBool(ORVTOOLS_SETTINGS_NS, "RequestStatus"); },
         error("RequestStatus")},
        {"object as text", [](CKVRInterface& c) { c.getString(ORVTOOLS_SETTINGS_NS, "RebootOptions"); },
         error("RebootOptions")},
        {"missing member", [](CKVRInterface& c) { c.getString(ORVTOOLS_SETTINGS_NS, "NoSuchMember"); },
         error("NoSuchMember")},
        {"member named in another case", [](CKVRInterface& c) { c.getString(ORVTOOLS_SETTINGS_NS, "requeststatus"); },
         error("requeststatus")},
        {"namespace that is none of the six", [](CKVRInterface& c) { c.getString("settings", "RequestStatus"); },
         error("RequestStatus")},
    };
    for (const Row& row : rows) {
        // Labels any failure with the row's name.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(thrown([&] { row.read(*cache); }), row.error);
    }
    // One read of the namespace served them all; the others tolerate an unknown name.
    EXPECT_EQ(lines(calls()), "rawget " + kSettings.toStdString());
    // For the unknown namespace, hasMember, getHIntent and initialize answer false, null and OK
    // without throwing, and none of them calls the controller, so the call count stays at 1.
    EXPECT_FALSE(cache->hasMember("settings", "RequestStatus"));
    EXPECT_TRUE(cache->getHIntent("settings", "RebootOptions").isNull());
    EXPECT_EQ(cache->initialize("settings"), OK);
    EXPECT_EQ(calls().size(), 1);
}

// The agent's own page that cannot be read answers no default: every getter throws the typed
// read's unread text, and a hold writes nothing on it. The appliance's namespaces keep their fixed
// values.
TEST_F(NamespaceCache, UnreadableAgentPageAnswersNoDefaultAndOthersTheirFixedValues)
{
    // Every rawget of Settings fails from here on, so each access below tries to load the page and
    // fails.
    refuse("rawget", kSettings);
    const std::string unread = "The request could not be read: the controller's page \"Settings\" did not answer a "
                               "valid copy (code 1). Nothing was changed; run the command again once the controller "
                               "answers.";
    // The six accessors include hasMember and both child getters. None of them may fall back to a
    // default for the agent's page.
    const QList<std::function<void(CKVRInterface&)> > reads = {
        [](CKVRInterface& c) { c.getBool(ORVTOOLS_SETTINGS_NS, "SaveLogs"); },
        [](CKVRInterface& c) { c.getInteger(ORVTOOLS_SETTINGS_NS, "StageRetryCount"); },
        [](CKVRInterface& c) { c.getString(ORVTOOLS_SETTINGS_NS, "RequestStatus"); },
        [](CKVRInterface& c) { c.hasMember(ORVTOOLS_SETTINGS_NS, "RequestStatus"); },
        [](CKVRInterface& c) { c.getHIntent(ORVTOOLS_SETTINGS_NS, "RebootOptions"); },
        [](CKVRInterface& c) { c.getHIntentList(ORVTOOLS_SETTINGS_NS, "TaskSettings"); },
    };
    for (const auto& read : reads)
        EXPECT_EQ(thrown([&] { read(*cache); }), unread);
    // The hold cannot read Settings afresh, so the write stops with GENERAL_FAILURE before
    // anything is sent.
    EXPECT_EQ(writeMember(*cache, ORVTOOLS_SETTINGS_NS, {"RequestStatus", QStringLiteral("Staged")}), GENERAL_FAILURE);
    // This is caught by hand because thrown() lets a std::logic_error pass.
    bool refusedWithoutHold = false;
    try {
        cache->setString(ORVTOOLS_SETTINGS_NS, "RequestStatus", "Staged");
    } catch (const std::logic_error&) {
        refusedWithoutHold = true;
    }
    EXPECT_TRUE(refusedWithoutHold) << "a write of the agent's page without a hold";
    // So are the other pages a hold writes.
    EXPECT_THROW(cache->setString(ORVTOOLS_SYSTEM_INVENTORY_NS, "NodeStatus", "Deployed"), std::logic_error);
    EXPECT_THROW(cache->setHIntentList(ORVTOOLS_TASKSETTINGS_NS, "TaskSettings", {}), std::logic_error);
    EXPECT_THROW(cache->setHIntentList(OS_HXTASKSETTINGS_NS, "TaskSettings", {}), std::logic_error);
    // Seven reads of Settings: one for each of the six accessors, plus one for the hold in
    // writeMember. The four refused setter calls add none.
    EXPECT_EQ(calls().filter("rawget " + kSettings).size(), 7);
    // No write of any kind reached the controller.
    EXPECT_TRUE(writes().isEmpty());

    // The appliance's settings page cannot be read either, yet its getters answer fixed values
    // ("", false, 0, null) instead of throwing.
    refuse("rawget", kFw);
    EXPECT_EQ(cache->getString(OS_SETTINGS_NS, "BaselineUri"), "");
    EXPECT_FALSE(cache->getBool(OS_SETTINGS_NS, "ForceInstall"));
    EXPECT_EQ(cache->getInteger(OS_SETTINGS_NS, "Order"), 0);
    EXPECT_TRUE(cache->getHIntent(OS_SETTINGS_NS, "InstallState").isNull());

    // A 404 to a load also drops the link cache.
    fake.setConfig(QJsonObject());
    start(QStringLiteral("registered"));
    fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", kFw}, {"status", 404}});
    // The 404 comes back from initialize as REST_NOT_FOUND. The link-cache check that follows
    // relies on that 404.
    EXPECT_EQ(cache->initialize(OS_SETTINGS_NS), REST_NOT_FOUND);
    EXPECT_FALSE(linkCacheKept());
    // Even after the 404, the getter answers its fixed value.
    EXPECT_EQ(cache->getString(OS_SETTINGS_NS, "BaselineUri"), "");
}

// Each namespace is written in its own form (a patch of members, or a put of the whole page), and
// unchanged values are not sent.
TEST_F(NamespaceCache, EachNamespaceIsWrittenInItsOwnForm)
{
    using Op = std::function<RetCode(CKVRInterface&)>;
    struct Row {
        const char* name;
        QString ns;
        Op op;
        QString call;       // "cmd path", "" when nothing is sent
        QByteArray body;    // of the write
    };
    // A one-member task shared by the agent's and the appliance's task-list rows.
    QSharedPointer<CHIntent> task(new CHIntent());
    task->amm("Name", QStringLiteral("one"));
    // This copy equals the cached RebootOptions, yet it is still patched: a child object is sent
    // even when it has not changed.
    const QSharedPointer<CHIntent> sameReboot = CHIntent::toHIntentFromJson(
        QJsonDocument(page(kSettings)["RebootOptions"].toObject()).toJson());
    const QList<Row> rows = {
        {"one member of the agent's root", ORVTOOLS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_NS, {"PollingIntervalInMinutes", 45}); },
         "rawpatch " + A, R"({"PollingIntervalInMinutes": 45})"},
        {"one member of Settings", ORVTOOLS_SETTINGS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_SETTINGS_NS, {"RequestStatus", QStringLiteral("Staged")}); },
         "rawpatch " + kSettings, R"({"RequestStatus": "Staged"})"},
        {"text compared with case", ORVTOOLS_SETTINGS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_SETTINGS_NS, {"RequestStatus", QStringLiteral("idle")}); },
         "rawpatch " + kSettings, R"({"RequestStatus": "idle"})"},
        {"a number", OS_SETTINGS_NS, [](CKVRInterface& c) { return c.setNumber(OS_SETTINGS_NS, "Ratio", 0.5); },
         "rawpatch " + kFw, R"({"Ratio": 0.5})"},
        {"a child object, even an unchanged one", ORVTOOLS_SETTINGS_NS,
         [&](CKVRInterface& c) {
             // A null value with a child object makes the member a child rather than a scalar.
             return writeMember(c, ORVTOOLS_SETTINGS_NS, {"RebootOptions", QVariant(), sameReboot});
         },
         "rawpatch " + kSettings, QJsonDocument(QJsonObject{{"RebootOptions", page(kSettings)["RebootOptions"]}}).toJson()},
        {"one member of the agent's task list", ORVTOOLS_TASKSETTINGS_NS,
         [&](CKVRInterface& c) { return writeTasks(c, ORVTOOLS_TASKSETTINGS_NS, {task}); }, "rawpatch " + kTasks,
         R"({"TaskSettings": [{"Name": "one"}]})"},
        {"one member of the server settings", OS_SETTINGS_NS,
         [](CKVRInterface& c) { return c.setString(OS_SETTINGS_NS, "BaselineUri", "http://x/b.iso"); },
         "rawpatch " + kFw, R"({"BaselineUri": "http://x/b.iso"})"},
        {"the system inventory, whole", ORVTOOLS_SYSTEM_INVENTORY_NS,
         [](CKVRInterface& c) { return writeInventory(c, R"({"ComponentCount": 3, "NodeStatus": "Deployed"})"); },
         "rawput " + kInventory, R"({"ComponentCount": 3, "NodeStatus": "Deployed"})"},
        {"the appliance's task list, whole", OS_HXTASKSETTINGS_NS,
         [&](CKVRInterface& c) {
             // The Note is set on the cached appliance namespace first, so it goes out in the same
             // patch as the task list.
             c.selectNSObject(OS_HXTASKSETTINGS_NS)->amm("Note", QStringLiteral("seen"));
             return writeTasks(c, OS_HXTASKSETTINGS_NS, {task});
         },
         "rawpatch " + kHxTasks, R"({"TaskSettings": [{"Name": "one"}], "Note": "seen"})"},
        // Members the namespace lacks are created, whatever their value.
        {"absent Boolean set false", ORVTOOLS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_NS, {"NewFlag", false}); }, "rawpatch " + A,
         R"({"NewFlag": false})"},
        {"absent text set empty", ORVTOOLS_SETTINGS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_SETTINGS_NS, {"NewText", QString()}); },
         "rawpatch " + kSettings, R"({"NewText": ""})"},
        {"absent integer set to the getter's failure value", ORVTOOLS_SETTINGS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_SETTINGS_NS, {"NewCount", -3276890}); },
         "rawpatch " + kSettings, R"({"NewCount": -3276890})"},
        // Unchanged values are not sent.
        {"same text", ORVTOOLS_SETTINGS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_SETTINGS_NS, {"RequestStatus", QStringLiteral("Idle")}); },
         "", ""},
        {"same Boolean", ORVTOOLS_SETTINGS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_SETTINGS_NS, {"SaveLogs", false}); }, "", ""},
        {"same integer", ORVTOOLS_SETTINGS_NS,
         [](CKVRInterface& c) { return writeMember(c, ORVTOOLS_SETTINGS_NS, {"StageRetryCount", 3}); }, "", ""},
        {"the same whole inventory", ORVTOOLS_SYSTEM_INVENTORY_NS,
         [](CKVRInterface& c) { return writeInventory(c, R"({"ComponentCount": 3, "NodeStatus": "ReadyToDeploy"})"); },
         "", ""},
        {"a namespace that is none of the six", "settings",
         [](CKVRInterface& c) { return c.setString("settings", "RequestStatus", "Staged"); }, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The inventory is reset each row to the value that the "same whole inventory" row writes
        // back, so that row sends nothing.
        fake.setResource(kInventory, json(R"({"ComponentCount": 3, "NodeStatus": "ReadyToDeploy"})"));
        // The agent's task list starts as a copy of the appliance's page.
        fake.setResource(kTasks, page(kHxTasks));
        // A snapshot of the appliance's page, compared after the agent's task list is written.
        const QJsonObject hxBefore = page(kHxTasks);
        // Loads the namespace before the calls are cleared, so only the op's own calls are
        // counted. For "settings" this returns OK without a call.
        ASSERT_EQ(cache->initialize(row.ns), OK);
        // A hold reads the agent's page afresh once before its write.
        const bool agentPage = row.ns == ORVTOOLS_NS || row.ns == ORVTOOLS_SETTINGS_NS;
        fake.clearCalls();

        EXPECT_EQ(row.op(*cache), OK);
        // The expected calls are the hold's fresh read (agent pages only) followed by the row's
        // write. The "." filter drops empty entries. For example, "same text" on Settings expects
        // only "rawget kSettings", and the "settings" row expects no call at all.
        const QString read = agentPage ? "rawget " + (row.ns == ORVTOOLS_NS ? A : kSettings) : QString();
        EXPECT_EQ(lines(calls()), lines(QStringList{read, row.call}.filter(QRegularExpression("."))));
        if (!row.call.isEmpty()) {
            EXPECT_EQ(lastBody(), json(row.body));
            // The cache holds what was sent.
            CHIntent* cached = cache->selectNSObject(row.ns);
            // The cache's copy of each member that was sent must equal the sent value, so the
            // cache does not reload to learn what it wrote.
            const QJsonObject held = QJsonDocument::fromJson(cached->toJsonFromHIntent().toUtf8()).object();
            for (const QString& member : json(row.body).keys()) {
                EXPECT_EQ(held[member], json(row.body)[member]) << member.toStdString();
            }
        }
        // Writing the agent's task list leaves the appliance's alone.
        if (row.ns == ORVTOOLS_TASKSETTINGS_NS) {
            EXPECT_EQ(page(kHxTasks), hxBefore);
        }
        // A fresh start for the next row, so one row's cached state cannot carry over to the next.
        start(QStringLiteral("registered"));
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// A refused write keeps the new value in the cache but not on the controller, so the next write
// sends it again.
TEST_F(NamespaceCache, RefusedWriteKeepsTheNewValueAndTheValueIsSentAgain)
{
    // Loads the appliance's settings and confirms the value before the refused write.
    ASSERT_EQ(cache->getString(OS_SETTINGS_NS, "BaselineUri"), page(kFw)["BaselineUri"].toString());
    // Only the next patch of this page gets the 404.
    fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", kFw}, {"status", 404}, {"times", 1}});
    EXPECT_EQ(cache->setString(OS_SETTINGS_NS, "BaselineUri", "http://x/b.iso"), REST_NOT_FOUND);
    EXPECT_FALSE(linkCacheKept());
    // The cache keeps the refused value, while the controller still holds the old one.
    EXPECT_EQ(cache->getString(OS_SETTINGS_NS, "BaselineUri"), "http://x/b.iso");
    EXPECT_NE(page(kFw)["BaselineUri"], "http://x/b.iso");

    // The controller lacks the cached value: the same value is sent again, and once it is
    // accepted an unchanged value is not.
    fake.clearCalls();
    // The controller lacks the cached value, so this value is sent again even though it equals
    // what the cache holds.
    EXPECT_EQ(cache->setString(OS_SETTINGS_NS, "BaselineUri", "http://x/b.iso"), OK);
    EXPECT_EQ(page(kFw)["BaselineUri"], "http://x/b.iso");
    EXPECT_EQ(cache->setString(OS_SETTINGS_NS, "BaselineUri", "http://x/b.iso"), OK);
    EXPECT_EQ(writes().size(), 2);
    // After a reload, the value read back matches, so the next setString sends nothing and the
    // write count stays the same.
    cache->unInitialize(OS_SETTINGS_NS);
    EXPECT_EQ(cache->setString(OS_SETTINGS_NS, "BaselineUri", "http://x/b.iso"), OK);
    EXPECT_EQ(writes().size(), 2);

    // A hold's refused write of the agent's page: the page is read afresh at the hold's next
    // write, which sends the value again.
    fake.clearCalls();
    // Patches of Settings answer 500 three times, and after that they pass.
    fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"path", kSettings}, {"status", 500}, {"times", 3}});
    {
        CPagesHold hold(*cache);
        const auto write = [&hold]() {
            return hold.write(ORVTOOLS_SETTINGS_NS, {{"RequestStatus", QStringLiteral("Staged")}}, "the state")
                .visit([]() { return RetCode(OK); }, [](const NotWritten& notWritten) { return notWritten.code; });
        };
        // The first write fails with REST_INTERNAL_SERVER_ERROR and the page on the controller
        // still reads "Idle". The second write, in the same hold, succeeds.
        EXPECT_EQ(write(), REST_INTERNAL_SERVER_ERROR);
        EXPECT_EQ(page(kSettings)["RequestStatus"], "Idle");
        EXPECT_EQ(write(), OK);
    }
    EXPECT_EQ(page(kSettings)["RequestStatus"], "Staged");
    // Two reads of Settings in one hold: the hold's first read, and the fresh read after the
    // refused write.
    EXPECT_EQ(calls().filter("rawget " + kSettings).size(), 2);

    // A page that breaks its rules is not sent.
    fake.clearCalls();
    CORVToolsSettingsNS broken = cache->getORVToolsSettingsNS();
    // "Bogus" breaks the page's rules, so writePage refuses it with GENERAL_FAILURE and sends
    // nothing.
    broken.amm("RequestStatus", QStringLiteral("Bogus"));
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(hold.writePage(broken, {"RequestStatus"}, "the state")
                      .visit([]() { return RetCode(OK); }, [](const NotWritten& notWritten) { return notWritten.code; }),
                  GENERAL_FAILURE);
    }
    EXPECT_TRUE(writes().isEmpty());
}

TEST_F(NamespaceCache, MissingAgentPageIsCreatedFromItsInitialValues)
{
    struct Row {
        QString ns;
        QString path;
        QString file;
    };
    // Only the agent's two pages have an initial-values file to create them from.
    const QList<Row> rows = {{ORVTOOLS_NS, A, "ORVZELT.json"}, {ORVTOOLS_SETTINGS_NS, kSettings, "ORVZELTSettings.json"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ns.toStdString());
        start(QStringLiteral("registered"));
        // With the page gone, the first initialize creates it with one rawput.
        fake.removeResource(row.path);
        EXPECT_EQ(cache->initialize(row.ns), OK);
        EXPECT_EQ(writes().filter(QRegularExpression("^rawput " + row.path + "$")).size(), 1);
        // The installed initial values; the adapter fills in the agent's own directory and version.
        QJsonObject expected = fileObject(schemasDir() + QLatin1Char('/') + row.file);
        // These two members are filled in by the adapter rather than taken from the file, so they
        // are not compared.
        expected.remove("StagingDirectory");
        expected.remove("ServiceVersion");
        const QJsonObject created = page(row.path);
        for (const QString& key : expected.keys()) {
            EXPECT_EQ(created[key], expected[key]) << key.toStdString();
        }
        fake.clearCalls();
        // The created page counts as loaded: hasMember answers without a call.
        EXPECT_TRUE(cache->hasMember(row.ns, expected.keys().first()));
        EXPECT_TRUE(calls().isEmpty());
    }

    // The other namespaces are not created: the next access reads again.
    CORVToolsSystemInventoryNS inventory;
    inventory.amm("Marker", true);
    // The inventory page is not created. The getter returns 1 and leaves the caller's object as it
    // was, with only Marker.
    EXPECT_EQ(cache->getORVToolsSystemInventoryNS(inventory), 1);
    EXPECT_EQ(inventory.getMemberList(), QStringList{"Marker"});
    // The next initialize reads again and answers REST_NO_CONTENT: two reads, no writes.
    EXPECT_EQ(cache->initialize(ORVTOOLS_SYSTEM_INVENTORY_NS), REST_NO_CONTENT);
    EXPECT_EQ(calls().filter("rawget " + kInventory).size(), 2);
    EXPECT_TRUE(writes().isEmpty());
}

TEST_F(NamespaceCache, WholeNamespacesAreCopiesAndChildrenAreShared)
{
    // A copy handed out does not reach the cache...
    CORVToolsSettingsNS copy = cache->getORVToolsSettingsNS();
    copy.amm("RequestStatus", QStringLiteral("Staged"));
    EXPECT_EQ(cache->getString(ORVTOOLS_SETTINGS_NS, "RequestStatus"), "Idle");
    // ...a child handed out is the cached one.
    cache->getHIntent(ORVTOOLS_SETTINGS_NS, "RebootOptions")->amm("Action", QStringLiteral("Yes"));
    bool ok = false;
    EXPECT_EQ(cache->getHIntent(ORVTOOLS_SETTINGS_NS, "RebootOptions")->gs("Action", ok), "Yes");
    EXPECT_EQ(lines(calls()), "rawget " + kSettings.toStdString());

    // Whole writes.
    fake.clearCalls();
    // Writing "{}" puts an empty inventory page.
    EXPECT_EQ(writeInventory(*cache, "{}"), OK);
    EXPECT_EQ(lines(writes()), lines({"rawput " + kInventory}));
    EXPECT_EQ(page(kInventory), QJsonObject());

    // A whole write leaves the loaded mark alone: an unloaded namespace is still read at its next
    // access, which replaces what was stored.
    fake.clearCalls();
    CORVToolsSystemInventoryNS inventory;
    inventory.amm("NodeStatus", QStringLiteral("Deployed"));
    // After the namespace is unloaded, a whole write does not mark it loaded again.
    cache->unInitialize(ORVTOOLS_SYSTEM_INVENTORY_NS);
    {
        CPagesHold hold(*cache);
        EXPECT_EQ(codeOf(hold.writeInventory(inventory, "the inventory")), OK);
    }
    // The controller changes after the write, and the next get reads it again, answering
    // ReadyToDeploy rather than the written Deployed.
    setMember(kInventory, "NodeStatus", "ReadyToDeploy");
    EXPECT_EQ(cache->getString(ORVTOOLS_SYSTEM_INVENTORY_NS, "NodeStatus"), "ReadyToDeploy");
    EXPECT_EQ(lines(calls()), lines({"rawput " + kInventory, "rawget " + kInventory}));
}

TEST_F(NamespaceCache, AppliancesTaskListIsCopiedOnlyWhenUsable)
{
    // The appliance's current list serves as the usable row.
    const QJsonArray list = page(kHxTasks)["TaskSettings"].toArray();
    struct Row {
        const char* name;
        QJsonValue appliance;   // the appliance's "TaskSettings"
        RetCode result;
        QString error;
    };
    // A task without Properties and a list of texts are refused. An empty list is copied and
    // empties the agent's list.
    const QList<Row> rows = {
        {"usable list", list, OK, ""},
        {"task without properties", QJsonArray{QJsonObject{{"Name", "x"}}}, GENERAL_FAILURE,
         "Invalid data found in orvserversetting/tasksettings"},
        // An appliance that has no tasks left empties the agent's list too.
        {"empty list", QJsonArray(), OK, ""},
        {"list of texts", QJsonArray{"x"}, GENERAL_FAILURE, "Invalid data found in orvserversetting/tasksettings"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start(QStringLiteral("registered"));
        fake.setResource(kHxTasks, QJsonObject{{"TaskSettings", row.appliance}});
        // A copy is either put whole, giving a page equal to the appliance's list, or not written
        // at all, with an error logged.
        EXPECT_EQ(copyAppliancesTasks(), row.result);
        if (row.result == OK) {
            EXPECT_EQ(lines(writes()), "rawput " + kTasks.toStdString());
            EXPECT_EQ(page(kTasks), QJsonObject({{"TaskSettings", row.appliance}}));
        } else {
            EXPECT_TRUE(writes().isEmpty());
            EXPECT_EQ(log.levelOf(row.error), "[ERROR]");
        }
    }
}

// A copied cache starts with the loaded namespaces it was copied from, but writes and loads on its
// own from then on.
TEST_F(NamespaceCache, CopyHoldsItsOwnNamespacesOverTheSameAdapter)
{
    ASSERT_EQ(cache->getString(ORVTOOLS_SETTINGS_NS, "RequestStatus"), "Idle");
    CKVRInterface copy(*cache);
    fake.clearCalls();
    // Settings was already loaded in the original, so the copy answers without a call.
    EXPECT_EQ(copy.getString(ORVTOOLS_SETTINGS_NS, "RequestStatus"), "Idle");
    EXPECT_TRUE(calls().isEmpty());

    EXPECT_EQ(writeMember(copy, ORVTOOLS_SETTINGS_NS, {"RequestStatus", QStringLiteral("Staged")}), OK);
    EXPECT_EQ(page(kSettings)["RequestStatus"], "Staged");
    // The copy's write reached the controller, but the original's cached value is still "Idle".
    EXPECT_EQ(cache->getString(ORVTOOLS_SETTINGS_NS, "RequestStatus"), "Idle");
    // What the copy had not loaded, it loads by itself.
    EXPECT_EQ(copy.getString(ORVTOOLS_NS, "Mode"), "ondemand");
    // A fresh read by the copy's hold, its patch, then the copy's own load of the root page.
    EXPECT_EQ(lines(calls()), lines({"rawget " + kSettings, "rawpatch " + kSettings, "rawget " + A}));
}

}  // namespace
