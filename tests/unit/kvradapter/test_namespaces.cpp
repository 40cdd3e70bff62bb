// Reading, writing and patching the namespaces: the resource each operation addresses, the bodies
// it sends, and what it does with absent resources, refusals and namespaces that break their rules.

#include <QDir>
#include <QFile>

#include <functional>
#include <stdexcept>

#include "controllertest.h"
#include "hxtasksettingsns.h"
#include "operatingsystemsettingsns.h"
#include "orvtoolsconstants.h"
#include "orvtoolsdeployresultns.h"
#include "orvtoolsns.h"
#include "orvtoolssettingsns.h"
#include "orvtoolssysteminventoryns.h"
#include "tasksettingsns.h"

namespace {

// The agent's namespace link, cached as orvzeltNSRef. The agent's pages hang below it.
const QString A = QStringLiteral("/rest/v1/Providers/2/orvzelt");
// The server-settings link, cached as hxNSRef. It is the parent of firmwaredriverbaselinesettings
// and tasksettings.
const QString S = QStringLiteral("/rest/v1/Providers/1/orvserversettings");

// Turns a JSON object into a typed view. It writes the object as compact text, parses that into a
// CHIntent and assigns the result to the view.
template <class View>
View view(const QJsonObject& object)
{
    View v;
    v = *CHIntent::toHIntentFromJson(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    return v;
}

// The reverse of view: the node's JSON text is parsed back into an object for whole-object
// comparison.
QJsonObject objectOf(const CHIntent& node)
{
    return QJsonDocument::fromJson(node.toJsonFromHIntent().toUtf8()).object();
}

// A read into an object that holds only a marker; `untouched` tells whether it still does.
using Read = std::function<RetCode(CKVRAdapter&, bool& untouched)>;
// Wraps a reader so that each call starts from an object holding only "Marker". untouched is true
// when the member list afterwards is exactly that one name, which shows that a failed read wrote
// nothing into the object.
template <class View>
Read markedRead(RetCode (CKVRAdapter::*read)(View&))
{
    return [read](CKVRAdapter& adapter, bool& untouched) {
        View v;
        v.amm("Marker", true);
        const RetCode result = (adapter.*read)(v);
        untouched = v.getMemberList() == QStringList{"Marker"};
        return result;
    };
}

// The agent's pages' readers, which also tell the fault of a page that breaks its rules.
template <class View>
Read markedRead(RetCode (CKVRAdapter::*read)(View&, std::optional<PageFault>*, View*))
{
    return [read](CKVRAdapter& adapter, bool& untouched) {
        View v;
        v.amm("Marker", true);
        const RetCode result = (adapter.*read)(v, nullptr, nullptr);
        untouched = v.getMemberList() == QStringList{"Marker"};
        return result;
    };
}

// Seeds the "registered" controller and writes the four links to the cache file, so each adapter
// starts with settled links instead of walking the providers. The views are taken from the seeded
// resources.
class Namespaces : public ControllerTest
{
protected:
    Namespaces() : ControllerTest(QStringLiteral("registered"))
    {
        writeCache(links);
        orv = view<CORVToolsNS>(fake.resource(A).toObject());
        settings = view<CORVToolsSettingsNS>(fake.resource(A + "/settings").toObject());
        os = view<COperatingSystemSettingsNS>(fake.resource(S + "/firmwaredriverbaselinesettings").toObject());
        hx = view<CHXTaskSettingsNS>(fake.resource(S + "/tasksettings").toObject());
        // hx and tasks are both built from the server's tasksettings, so putTaskSettingsNS sends
        // that list to the agent's tasksettings.
        tasks = view<CTaskSettingsNS>(fake.resource(S + "/tasksettings").toObject());
        // No seeded resource is used for these two, so they are built from literal JSON.
        inventory = view<CORVToolsSystemInventoryNS>(json(R"({"ComponentCount": 3, "NodeStatus": "ReadyToDeploy"})"));
        results = view<CORVToolsDeployResultNS>(json(R"({"IsInstallerSuccess": true})"));
    }

    bool cacheKept() const { return QFile::exists(cacheFile()); }
    // Lists the temporary payload files the adapter writes into the app directory; every test
    // expects none to remain.
    QStringList payloadFiles() const
    {
        return QDir(appDir()).entryList({QStringLiteral("JsonPayload*")}, QDir::Files);
    }

    // Agent link, provider type, server-settings link and provider URL: the keys the adapter reads
    // from the cache.
    const QJsonObject links{{"orvzeltNSRef", A},
                            {"orvzeltProviderType", "ORVZELT.1.6.5"},
                            {"hxNSRef", S},
                            {"orvzeltProviderURL", "/rest/v1/Providers/2"}};
    CORVToolsNS orv;
    CORVToolsSettingsNS settings;
    COperatingSystemSettingsNS os;
    CHXTaskSettingsNS hx;
    CTaskSettingsNS tasks;
    CORVToolsSystemInventoryNS inventory;
    CORVToolsDeployResultNS results;
};

// Each operation makes exactly one request. A read is a rawget with no payload. A write is a
// rawput or rawpatch carrying {"path", "body"}, plus a log line naming the command and the path,
// and no payload file is left behind.
TEST_F(Namespaces, EachOperationAddressesItsResourceWithItsBody)
{
    using Op = std::function<RetCode(CKVRAdapter&)>;
    struct Row {
        const char* name;
        Op op;
        QString call;        // "cmd path"
        QJsonObject body;    // of a write
        RetCode result;
    };
    // plain and out serve the path-rule rows. The name "orvserversettings", in lower case only,
    // selects the server-settings link. There, a sub named HXTaskSettings in any case maps to
    // tasksettings, and any other sub is appended as given. Any other name goes below the agent's
    // link, and the empty name addresses the agent's root whatever the sub.
    CHIntent plain;
    plain.amm("Key", QStringLiteral("value"));
    CHIntent out;
    const QJsonObject taskList = fake.resource(S + "/tasksettings").toObject();
    // The agent's tasksettings, systeminventory and deployresults reads answer REST_NO_CONTENT, as
    // an absent page does in the failed-read test, and the tasksettings patch gets REST_NOT_FOUND.
    // A patch body holds only the named member.
    const QList<Row> rows = {
        {"getORVToolsNS", [&](CKVRAdapter& a) { return a.getORVToolsNS(orv); }, "rawget " + A, {}, OK},
        {"getORVToolsSettingsNS", [&](CKVRAdapter& a) { return a.getORVToolsSettingsNS(settings); },
         "rawget " + A + "/settings", {}, OK},
        {"getTaskSettingsNS", [&](CKVRAdapter& a) { return a.getTaskSettingsNS(tasks); }, "rawget " + A + "/tasksettings",
         {}, REST_NO_CONTENT},
        {"getORVToolsSystemInventoryNS", [&](CKVRAdapter& a) { return a.getORVToolsSystemInventoryNS(inventory); },
         "rawget " + A + "/systeminventory", {}, REST_NO_CONTENT},
        {"getORVToolsDeployResultNS", [&](CKVRAdapter& a) { return a.getORVToolsDeployResultNS(results); },
         "rawget " + A + "/deployresults", {}, REST_NO_CONTENT},
        {"getOperatingSystemSettingsNS", [&](CKVRAdapter& a) { return a.getOperatingSystemSettingsNS(os); },
         "rawget " + S + "/firmwaredriverbaselinesettings", {}, OK},
        {"getHXTaskSettingsNS", [&](CKVRAdapter& a) { return a.getHXTaskSettingsNS(hx); }, "rawget " + S + "/tasksettings",
         {}, OK},
        {"putORVToolsNS", [&](CKVRAdapter& a) { return a.putORVToolsNS(orv); }, "rawput " + A, objectOf(orv), OK},
        {"putORVToolsSettingsNS", [&](CKVRAdapter& a) { return a.putORVToolsSettingsNS(settings); },
         "rawput " + A + "/settings", objectOf(settings), OK},
        {"putTaskSettingsNS", [&](CKVRAdapter& a) { return a.putTaskSettingsNS(tasks); }, "rawput " + A + "/tasksettings",
         taskList, OK},
        {"putORVToolsSystemInventoryNS", [&](CKVRAdapter& a) { return a.putORVToolsSystemInventoryNS(inventory); },
         "rawput " + A + "/systeminventory", objectOf(inventory), OK},
        {"putORVToolsDeployResultNS", [&](CKVRAdapter& a) { return a.putORVToolsDeployResultNS(results); },
         "rawput " + A + "/deployresults", objectOf(results), OK},
        {"patchORVToolsNS", [&](CKVRAdapter& a) { return a.patchORVToolsNS(orv, "Mode", MEMBER_STRING); },
         "rawpatch " + A, json(R"({"Mode": "ondemand"})"), OK},
        {"patchORVToolsSettingsNS",
         [&](CKVRAdapter& a) { return a.patchORVToolsSettingsNS(settings, "RebootOptions", MEMBER_HINTENT); },
         "rawpatch " + A + "/settings",
         QJsonObject{{"RebootOptions", fake.resource(A + "/settings")["RebootOptions"]}}, OK},
        {"patchTaskSettingsNS",
         [&](CKVRAdapter& a) { return a.patchTaskSettingsNS(tasks, "TaskSettings", MEMBER_HINTENT_LIST); },
         "rawpatch " + A + "/tasksettings", taskList, REST_NOT_FOUND},
        {"patchOperatingSystemSettingsNS",
         [&](CKVRAdapter& a) { return a.patchOperatingSystemSettingsNS(os, "ForceInstall", MEMBER_BOOL); },
         "rawpatch " + S + "/firmwaredriverbaselinesettings", json(R"({"ForceInstall": false})"), OK},
        {"patchHXTaskSettingsNS", [&](CKVRAdapter& a) { return a.patchHXTaskSettingsNS(hx); },
         "rawpatch " + S + "/tasksettings", taskList, OK},
        // The path rule itself.
        {"server settings, sub in another case", [&](CKVRAdapter& a) { return a.get("orvserversettings", out, "HXTaskSettings"); },
         "rawget " + S + "/tasksettings", {}, OK},
        {"server settings, any other sub as given",
         [&](CKVRAdapter& a) { return a.putPatch(&plain, "orvserversettings", REST_PATCH, "Custom"); },
         "rawpatch " + S + "/Custom", objectOf(plain), REST_NOT_FOUND},
        {"server-settings name only in lower case",
         [&](CKVRAdapter& a) { return a.get("OrvServerSettings", out, "hxtasksettings"); },
         "rawget " + A + "/OrvServerSettings", {}, REST_NO_CONTENT},
        {"agent's root ignores the sub", [&](CKVRAdapter& a) { return a.putPatch(&plain, "", REST_PUT, "sub"); },
         "rawput " + A, objectOf(plain), OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the seeded controller, an empty call record and fresh links, since
        // earlier rows may have written resources.
        fake.seed(QStringLiteral("registered"));
        fake.clearCalls();
        writeCache(links);
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(row.op(adapter), row.result);
        EXPECT_EQ(lines(calls()), row.call.toStdString());
        // The path is everything after the first space of "cmd path".
        const QString path = row.call.section(QLatin1Char(' '), 1);
        if (row.call.startsWith(QLatin1String("rawget"))) {
            EXPECT_TRUE(fake.calls().last().value("payload_text").isNull());
            continue;
        }
        EXPECT_EQ(lastPayload(), QJsonObject({{"path", path}, {"body", row.body}}));
        EXPECT_TRUE(log.contains(QStringLiteral("Performing %1 onto %2").arg(row.call.section(' ', 0, 0), path)));
        EXPECT_TRUE(payloadFiles().isEmpty());
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());

    // A read that succeeds replaces the caller's object with the resource.
    CKVRAdapter adapter(appDir());
    COperatingSystemSettingsNS fresh;
    fresh.amm("Marker", true);
    ASSERT_EQ(adapter.getOperatingSystemSettingsNS(fresh), OK);
    EXPECT_EQ(objectOf(fresh), fake.resource(S + "/firmwaredriverbaselinesettings").toObject());
}

// A patch sends only the named member, and the controller merges it in. MessageID, changed only
// locally, keeps its controller value.
TEST_F(Namespaces, PatchSendsOneMemberAndTheControllerKeepsTheOthers)
{
    CKVRAdapter adapter(appDir());
    settings.amm("RequestStatus", QStringLiteral("Staged"));
    settings.amm("MessageID", QStringLiteral("changed here only"));
    QJsonObject expected = fake.resource(A + "/settings").toObject();
    expected.insert("RequestStatus", "Staged");

    EXPECT_EQ(adapter.patchORVToolsSettingsNS(settings, "RequestStatus", MEMBER_STRING), OK);
    EXPECT_EQ(lastPayload(), json(R"({"path": "/rest/v1/Providers/2/orvzelt/settings", "body": {"RequestStatus": "Staged"}})"));
    EXPECT_EQ(fake.resource(A + "/settings").toObject(), expected);
    EXPECT_TRUE(payloadFiles().isEmpty());

    // A member the object does not hold, or a type outside the enumeration: no request, no log.
    fake.clearCalls();
    const int entries = log.messages().size();
    EXPECT_EQ(adapter.patchORVToolsSettingsNS(settings, "NoSuchMember", MEMBER_STRING), GENERAL_FAILURE);
    // 7 lies outside the MemberType values.
    EXPECT_EQ(adapter.patchORVToolsNS(orv, "Mode", static_cast<MemberType>(7)), GENERAL_FAILURE);
    EXPECT_EQ(adapter.patchOperatingSystemSettingsNS(os, "NoSuchMember", MEMBER_HINTENT), GENERAL_FAILURE);
    // Neither refusal makes a request or writes a log line.
    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_EQ(log.messages().size(), entries);
}

// Each type copies the member through its own getter and setter. "true" as text becomes a bool.
// 8589934597 is 2×2^32+5, so as an int only the low 32 bits, 5, remain. The integer 7 read as a
// double is 7.0. A missing member stores the failure value "" and returns false, and an unknown
// type stores nothing.
TEST_F(Namespaces, MemberCopyUsesTheGetterAndSetterOfItsType)
{
    CKVRAdapter adapter(appDir());
    CHIntent from = *CHIntent::toHIntentFromJson(
        R"({"B": true, "I": 8589934597, "D": 2.5, "S": "text", "T": "true", "N": 7, "H": {"x": 1}, "L": [{"a": 1}, {"a": 2}]})");
    struct Row {
        const char* member;
        int type;
        bool ok;
        QByteArray copied;
    };
    const QList<Row> rows = {
        {"B", MEMBER_BOOL, true, R"({"B": true})"},
        {"T", MEMBER_BOOL, true, R"({"T": true})"},
        {"I", MEMBER_INT, true, R"({"I": 5})"},               // cut to its low 32 bits
        {"I", MEMBER_LONGLONG, true, R"({"I": 8589934597})"},
        {"N", MEMBER_DOUBLE, true, R"({"N": 7.0})"},
        {"D", MEMBER_DOUBLE, true, R"({"D": 2.5})"},
        {"S", MEMBER_STRING, true, R"({"S": "text"})"},
        {"H", MEMBER_HINTENT, true, R"({"H": {"x": 1}})"},
        {"L", MEMBER_HINTENT_LIST, true, R"({"L": [{"a": 1}, {"a": 2}]})"},
        {"missing", MEMBER_STRING, false, R"({"missing": ""})"},   // the failure value is stored
        {"S", 7, false, "{}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.member) + " as " + std::to_string(row.type));
        CHIntent to;
        EXPECT_EQ(adapter.copySingleMemberFromHIntent(from, to, row.member, static_cast<MemberType>(row.type)), row.ok);
        EXPECT_EQ(objectOf(to), json(row.copied));
    }
}

// A failed read never changes the caller's object. On the agent's root or settings page, a rule
// break, an absent page or a 404 drops the links: the cache file is deleted and the ready flag
// cleared. Failures on tasksettings, systeminventory or the server settings keep the links.
TEST_F(Namespaces, FailedReadsLeaveTheObjectAndDropTheLinksOfTheAgentsPages)
{
    const Read agent = markedRead(&CKVRAdapter::getORVToolsNS);
    const Read agentSettings = markedRead(&CKVRAdapter::getORVToolsSettingsNS);
    const Read taskSettings = markedRead(&CKVRAdapter::getTaskSettingsNS);
    const Read inventoryRead = markedRead(&CKVRAdapter::getORVToolsSystemInventoryNS);
    const Read serverSettings = markedRead(&CKVRAdapter::getOperatingSystemSettingsNS);

    struct Row {
        const char* name;
        Read read;
        QString path;
        QJsonValue content;   // undefined: the resource is taken away; null: answered 404
        RetCode result;
        bool cacheKept;
        QString message;
    };
    // A polling interval of 2 is enough for the root page to break its rules, and an unknown
    // RequestStatus does the same for the settings page.
    QJsonObject slowPolling = fake.resource(A).toObject();
    slowPolling.insert("PollingIntervalInMinutes", 2);
    QJsonObject badStatus = fake.resource(A + "/settings").toObject();
    badStatus.insert("RequestStatus", "Bogus");
    const QString rootFailed = QStringLiteral("Failed to get data from orvzelt name space");
    const QString settingsFailed = QStringLiteral("Failed to get data from orvzelt settings name space");
    const QString tasksFailed = QStringLiteral("Failed to get data from orvzelt tasksettings name space");
    const QList<Row> rows = {
        {"ORVZELT breaking its rules", agent, A, slowPolling, GENERAL_FAILURE, false, rootFailed},
        {"ORVZELT absent", agent, A, QJsonValue::Undefined, REST_NO_CONTENT, false, rootFailed},
        {"ORVZELT answered 404", agent, A, QJsonValue::Null, GENERAL_FAILURE, false, rootFailed},
        {"Settings breaking its rules", agentSettings, A + "/settings", badStatus, GENERAL_FAILURE, false, settingsFailed},
        {"Settings absent", agentSettings, A + "/settings", QJsonValue::Undefined, REST_NO_CONTENT, false, settingsFailed},
        {"tasksettings absent", taskSettings, A + "/tasksettings", QJsonValue::Undefined, REST_NO_CONTENT, true, tasksFailed},
        {"tasksettings answered 404", taskSettings, A + "/tasksettings", QJsonValue::Null, GENERAL_FAILURE, true, tasksFailed},
        {"SystemInventory absent", inventoryRead, A + "/systeminventory", QJsonValue::Undefined, REST_NO_CONTENT, true, ""},
        {"server settings answered 404", serverSettings, S + "/firmwaredriverbaselinesettings", QJsonValue::Null,
         REST_NOT_FOUND, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.seed(QStringLiteral("registered"));
        fake.setConfig(QJsonObject());
        writeCache(links);
        // Undefined removes the resource, null scripts a 404 for its read, and anything else
        // replaces the resource.
        if (row.content.isUndefined())
            fake.removeResource(row.path);
        else if (row.content.isNull())
            fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", row.path}, {"status", 404}});
        else
            fake.setResource(row.path, row.content);
        // Counted before the read, so only this row's entry is measured.
        const int logged = row.message.isEmpty() ? 0 : count(row.message);
        CKVRAdapter adapter(appDir());
        bool untouched = false;
        EXPECT_EQ(row.read(adapter, untouched), row.result);
        EXPECT_TRUE(untouched);
        EXPECT_EQ(cacheKept(), row.cacheKept);
        // The in-memory ready flag follows the file.
        EXPECT_EQ(CKVRAdapterTestPeer::ready(adapter), row.cacheKept) << "dropped in memory too";
        if (!row.message.isEmpty()) {
            EXPECT_EQ(count(row.message) - logged, 1);
        }
    }
}

// A broken object is refused before any request but still drops the links. A 404 on the agent's
// root, settings, inventory or deploy results drops them too. A 404 on tasksettings or on a patch,
// or a 400, keeps them.
TEST_F(Namespaces, WholeWritesRefuseBrokenObjectsAndDropTheLinksOn404)
{
    using Write = std::function<RetCode(CKVRAdapter&)>;
    struct Row {
        const char* name;
        Write write;
        int status;          // answered instead of the controller; 0: the object breaks its rules
        RetCode result;
        bool cacheKept;
        QString message;
    };
    CORVToolsNS badAgent = orv;
    badAgent.amm("Mode", QStringLiteral("sometimes"));
    CORVToolsSettingsNS badSettings = settings;
    // Without RebootOptions the settings object breaks its rules.
    badSettings.removeMember("RebootOptions");
    const QList<Row> rows = {
        {"ORVZELT breaking its rules", [&](CKVRAdapter& a) { return a.putORVToolsNS(badAgent); }, 0, GENERAL_FAILURE, false,
         "Failed to put into orvzelt name space"},
        {"Settings breaking its rules", [&](CKVRAdapter& a) { return a.putORVToolsSettingsNS(badSettings); }, 0,
         GENERAL_FAILURE, false, "Failed to put into orvzelt settings name space"},
        {"ORVZELT 404", [&](CKVRAdapter& a) { return a.putORVToolsNS(orv); }, 404, REST_NOT_FOUND, false, ""},
        {"ORVZELT 400", [&](CKVRAdapter& a) { return a.putORVToolsNS(orv); }, 400, REST_BAD_REQUEST, true, ""},
        {"Settings 404", [&](CKVRAdapter& a) { return a.putORVToolsSettingsNS(settings); }, 404, REST_NOT_FOUND, false, ""},
        {"tasksettings 404", [&](CKVRAdapter& a) { return a.putTaskSettingsNS(tasks); }, 404, REST_NOT_FOUND, true, ""},
        {"SystemInventory 404", [&](CKVRAdapter& a) { return a.putORVToolsSystemInventoryNS(inventory); }, 404,
         REST_NOT_FOUND, false, ""},
        {"DeployResults 404", [&](CKVRAdapter& a) { return a.putORVToolsDeployResultNS(results); }, 404, REST_NOT_FOUND,
         false, ""},
        {"patch 404", [&](CKVRAdapter& a) { return a.patchORVToolsNS(orv, "Mode", MEMBER_STRING); }, 404, REST_NOT_FOUND,
         true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.setConfig(QJsonObject());
        fake.clearCalls();
        // Links dropped by the previous row are written back; the resources stay as earlier rows
        // left them.
        writeCache(links);
        if (row.status != 0)
            fake.addFault(QJsonObject{{"path", "/rest/v1/Providers/2/*"}, {"status", row.status}});
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(row.write(adapter), row.result);
        // One request when a status is scripted, none when the object is refused.
        EXPECT_EQ(fake.calls().size(), row.status != 0 ? 1 : 0);
        EXPECT_EQ(cacheKept(), row.cacheKept);
        if (!row.message.isEmpty()) {
            EXPECT_TRUE(log.contains(row.message));
        }
    }
}

TEST_F(Namespaces, UnknownServerSettingsLink)
{
    // The walk found no appliance: a read is not even tried; a write goes out and is refused.
    QJsonObject noAppliance = links;
    noAppliance.insert("hxNSRef", "");
    writeCache(noAppliance);
    CKVRAdapter adapter(appDir());
    EXPECT_EQ(adapter.getOperatingSystemSettingsNS(os), GENERAL_FAILURE);
    EXPECT_EQ(adapter.getHXTaskSettingsNS(hx), GENERAL_FAILURE);
    EXPECT_TRUE(fake.calls().isEmpty());
    // The write goes out with the sub-path alone as its path and comes back REST_NOT_FOUND.
    EXPECT_EQ(adapter.patchOperatingSystemSettingsNS(os, "ForceInstall", MEMBER_BOOL), REST_NOT_FOUND);
    EXPECT_EQ(lines(calls()), "rawpatch /firmwaredriverbaselinesettings");
}

// With no cache file the adapter must first walk the providers. When that collection answers 400,
// every operation throws runtime_error "Failed to interact with ZIRM" after that single read and
// before its own request.
TEST_F(Namespaces, UnsettledLinksStopEveryOperationBeforeItsRequest)
{
    QFile::remove(cacheFile());
    fake.addFault(QJsonObject{{"cmd", "rawget"}, {"path", kProviders}, {"status", 400}});
    const QList<std::function<void(CKVRAdapter&)> > operations = {
        [&](CKVRAdapter& a) { a.getORVToolsNS(orv); },
        [&](CKVRAdapter& a) { a.putORVToolsSettingsNS(settings); },
        [&](CKVRAdapter& a) { a.patchORVToolsNS(orv, "Mode", MEMBER_STRING); },
        [&](CKVRAdapter& a) { a.getHXTaskSettingsNS(hx); },
        [&](CKVRAdapter& a) { a.patchHXTaskSettingsNS(hx); },
    };
    for (const auto& operation : operations) {
        fake.clearCalls();
        // A new adapter for each operation, so none inherits links or failures from the one
        // before.
        CKVRAdapter adapter(appDir());
        try {
            operation(adapter);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to interact with ZIRM");
        }
        EXPECT_EQ(lines(calls()), "rawget /rest/v1/Providers");
    }
}

}  // namespace
