// The controller checks (firmware version, data-center lock, TPM) and the virtual DVD drive: the
// search for it, the insert and eject bodies and the answers the controller may give them.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include "fakerest.h"
#include "kvradaptertest.h"
#include "orvtoolsconstants.h"

using orvtest::FakeRest;
using orvtest::json;
using orvtest::payloadOf;

namespace {

// Manager 1 of the seeded controller. The firmware check reads it, and the DVD search starts from
// its VirtualMedia link.
const QString kManager = QStringLiteral("/rest/v1/Managers/1");
// Virtual media 2 under manager 1 is the seeded drive whose MediaTypes include DVD. Replacing it
// with a CD-only resource leaves no DVD anywhere on the controller.
const QString kDvd = QStringLiteral("/rest/v1/Managers/1/VirtualMedia/2");

// Builds a manager resource with the version text at Firmware.Current.VersionString and a
// VirtualMedia link. A row that swaps the firmware therefore still gives the DVD search its way to
// manager 1's media.
QJsonObject firmware(const QString& versionString)
{
    return QJsonObject{{"Firmware", QJsonObject{{"Current", QJsonObject{{"VersionString", versionString}}}}},
                       {"links", QJsonObject{{"VirtualMedia", QJsonObject{{"href", kManager + "/VirtualMedia"}}}}}};
}

// Builds a collection body whose links.Member holds one {"href"} per entry, in the given order. An
// empty list yields an empty Member array, not a missing Member key.
QJsonObject collection(const QStringList& hrefs)
{
    QJsonArray members;
    for (const QString& href : hrefs)
        members.append(QJsonObject{{"href", href}});
    return QJsonObject{{"links", QJsonObject{{"Member", members}}}};
}

// The seeded controller: manager 1 with firmware "Zirm 4 v2.30 May 01 2020", virtual media 1
// (Floppy, USBStick) and 2 (CD, DVD), and system 1 with a "PresentEnabled" trusted module.
class Controller : public AdapterTest
{
protected:
    // Back to the seeded controller with default switches and no faults.
    void reset()
    {
        fake.seed(QStringLiteral("empty"));
        // An empty config turns every switch off and drops any scripted fault the previous row
        // left behind.
        fake.setConfig(QJsonObject());
        fake.clearCalls();
        // A cached version wins over the controller. A file left by one row would make the next
        // row skip its reads and compare against the wrong version.
        QFile::remove(cacheFile());
    }
    QJsonObject cacheFileObject() const { return orvtest::jsonFile(cacheFile()); }

    orvtest::ScopedEnv scale{"ORVZELT_TEST_TIME_SCALE", "0.01"};
    // Declared after the time-scale guard, so the guard is already constructed when the fake is
    // built; members are constructed in declaration order.
    FakeRest fake{root, QStringLiteral("empty")};
};

// The version is the number after "Zirm 4 v" and passes at 2.30 or more. On a good parse its text
// is stored under ZirmFWVersion, and every later check, even by a new adapter, takes it from the
// file without a request.
TEST_F(Controller, VersionCheckWantsAtLeast230AndKeepsTheVersionInTheCacheFile)
{
    struct Row {
        QString versionString;
        RetCode expected;
        QString cached;   // empty: nothing cached
    };
    // Accepted text needs the exact-case prefix "Zirm 4 v" and two digits after the point, so
    // "v2.3" is refused. 10.00 passes, so the comparison is by number: as text, "10.00" would sort
    // before "2.30". A refused parse caches nothing.
    const QList<Row> rows = {
        {"Zirm 4 v2.30 May 01 2020", OK, "2.30"},
        {"Zirm 4 v2.29 Apr 01 2020", ZIRM_VERSION_TOO_OLD, "2.29"},
        {"Zirm 4 v10.00 Jan 01 2030", OK, "10.00"},
        {"Zirm 4 v2.3 May 01 2020", GENERAL_FAILURE, ""},
        {"v2.30 May 01 2020", GENERAL_FAILURE, ""},
        {"zirm 4 v2.30 May 01 2020", GENERAL_FAILURE, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.versionString.toStdString());
        reset();
        fake.setResource(kManager, firmware(row.versionString));
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(adapter.ZirmversionAndQVLcheck(), row.expected);
        // Each fresh check makes two reads: the managers collection and then its first member, the
        // two paths the fault rows of the lock test address.
        EXPECT_EQ(fake.calls(QStringLiteral("rawget")).size(), 2);
        if (row.cached.isEmpty()) {
            EXPECT_FALSE(QFile::exists(cacheFile()));
            continue;
        }
        EXPECT_EQ(cacheFileObject(), QJsonObject({{"ZirmFWVersion", row.cached}}));

        // From now on the version comes from the cache, in this process and the next.
        fake.clearCalls();
        // The same adapter checks again after the call record was cleared, and its answer must not
        // change.
        EXPECT_EQ(adapter.ZirmversionAndQVLcheck(), row.expected);
        CKVRAdapter later(appDir());
        float version = -1.0f;
        EXPECT_EQ(later.getZirmFirmwareVersion(version), OK);
        // The cached text, for example "2.30", comes back as the same float that toFloat gives for
        // the row's text.
        EXPECT_EQ(version, row.cached.toFloat());
        EXPECT_EQ(later.ZirmversionAndQVLcheck(), row.expected);
        // No call at all since the record was cleared. Both adapters' checks and the version read
        // were served from the cache file.
        EXPECT_TRUE(fake.calls().isEmpty());
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// An entry in the cache file decides the result whatever the controller reports. Here the
// controller says 1.00, which alone would be too old, so the OK row proves that no read took
// place.
TEST_F(Controller, CachedVersionWinsOverTheController)
{
    struct Row {
        QByteArray cacheFile;
        RetCode expected;
    };
    // A value that is not a number, such as "none", reads as 0 and so counts as too old rather
    // than as a failure.
    const QList<Row> rows = {
        {R"({"ZirmFWVersion":"2.30"})", OK},
        {R"({"ZirmFWVersion":"2.29"})", ZIRM_VERSION_TOO_OLD},
        {R"({"ZirmFWVersion":"none"})", ZIRM_VERSION_TOO_OLD},   // reads as 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cacheFile.toStdString());
        reset();
        fake.setResource(kManager, firmware(QStringLiteral("Zirm 4 v1.00 Jan 01 2010")));
        orvtest::writeBytes(cacheFile(), row.cacheFile);
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(adapter.ZirmversionAndQVLcheck(), row.expected);
        EXPECT_TRUE(fake.calls().isEmpty());
    }
}

// Only the lock switch yields QVL_LOCK_ON. A 401 on the member, a 404 on the collection, an empty
// or linkless collection and a manager without firmware all give GENERAL_FAILURE.
TEST_F(Controller, OnlyTheManagersCollectionAnswering401IsTheDataCenterLock)
{
    struct Row {
        const char* what;
        std::function<void()> arrange;
        RetCode expected;
    };
    // Each arrange lambda captures the fixture by reference and runs after reset(), so its change
    // applies to that row alone.
    const QList<Row> rows = {
        {"data-center lock", [&] { fake.setSwitch("qvl_lock", true); }, QVL_LOCK_ON},
        {"member answers 401", [&] { fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Managers/1","status":401})")); },
         GENERAL_FAILURE},
        {"collection answers 404", [&] { fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Managers","status":404})")); },
         GENERAL_FAILURE},
        {"no members", [&] { fake.setResource(MANAGER_URI, collection({})); }, GENERAL_FAILURE},
        {"no links", [&] { fake.setResource(MANAGER_URI, json(R"({"Name":"Managers"})")); }, GENERAL_FAILURE},
        {"no firmware", [&] { fake.setResource(kManager, json(R"({"Name":"Manager"})")); }, GENERAL_FAILURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        row.arrange();
        CKVRAdapter adapter(appDir());
        float version = -1.0f;
        EXPECT_EQ(adapter.getZirmFirmwareVersion(version), row.expected);
        // A failing read leaves the caller's float at its old value of -1.
        EXPECT_EQ(version, -1.0f);
        // The combined check returns the same code as the plain version read.
        EXPECT_EQ(adapter.ZirmversionAndQVLcheck(), row.expected);
        // No version was parsed, so nothing is cached.
        EXPECT_FALSE(QFile::exists(cacheFile()));
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// The first system's Oem.Orv.TrustedModules may be a single object or an array. The check passes
// when any entry's Status equals PresentEnabled in any letter case, and entries without a Status
// are skipped.
TEST_F(Controller, TpmCheckWantsAPresentAndEnabledModuleOnTheFirstSystem)
{
    struct Row {
        const char* system;   // the first system's resource; null: the seeded one
        const char* fault;    // a scripted answer, or null
        RetCode expected;
    };
    // An empty array, a module under another Oem key, or a 401 on the member fail plainly. Only a
    // 401 on the Systems collection becomes TPM_CHECK_UNAUTHORIZED.
    const QList<Row> rows = {
        {nullptr, nullptr, OK},
        {R"({"Oem":{"Orv":{"TrustedModules":{"Status":"presentenabled"}}}})", nullptr, OK},
        {R"({"Oem":{"Orv":{"TrustedModules":[{"Status":"NotPresent"},{"Status":"PresentEnabled"}]}}})", nullptr, OK},
        {R"({"Oem":{"Orv":{"TrustedModules":[{"Model":"x"},{"Status":"PresentEnabled"}]}}})", nullptr, OK},
        {R"({"Oem":{"Orv":{"TrustedModules":[{"Model":"x"}]}}})", nullptr, GENERAL_FAILURE},
        {R"({"Oem":{"Orv":{"TrustedModules":[{"Status":"Disabled"}]}}})", nullptr, GENERAL_FAILURE},
        {R"({"Oem":{"Orv":{"TrustedModules":[]}}})", nullptr, GENERAL_FAILURE},
        {R"({"Oem":{"Other":{"TrustedModules":[{"Status":"PresentEnabled"}]}}})", nullptr, GENERAL_FAILURE},
        {nullptr, R"({"cmd":"rawget","path":"/rest/v1/Systems","status":401})", TPM_CHECK_UNAUTHORIZED},
        {nullptr, R"({"cmd":"rawget","path":"/rest/v1/Systems/1","status":401})", GENERAL_FAILURE},
        {nullptr, R"({"cmd":"rawget","path":"/rest/v1/Systems","status":404})", GENERAL_FAILURE},
    };
    for (const Row& row : rows) {
        // Labels the row with its resource, else with its fault, else with "seeded".
        SCOPED_TRACE(row.system ? row.system : row.fault ? row.fault : "seeded");
        reset();
        if (row.system)
            fake.setResource(QStringLiteral("/rest/v1/Systems/1"), json(row.system));
        if (row.fault)
            fake.addFault(json(row.fault));
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(adapter.tpmCheck(), row.expected);
    }
    // The tpm_unauthorized switch gives the same code as a scripted 401 on the collection.
    reset();
    fake.setSwitch("tpm_unauthorized", true);
    CKVRAdapter adapter(appDir());
    EXPECT_EQ(adapter.tpmCheck(), TPM_CHECK_UNAUTHORIZED);
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// The link is the collection's first member and is written only on success. An empty collection
// gives GENERAL_FAILURE and a 404 gives REST_NOT_FOUND, and both leave the caller's "kept" in
// place.
TEST_F(Controller, SystemsLinkIsTheFirstMember)
{
    CKVRAdapter adapter(appDir());
    QString link = QStringLiteral("kept");
    EXPECT_EQ(adapter.getSystemsLinks(link), OK);
    EXPECT_EQ(link, QStringLiteral("/rest/v1/Systems/1"));

    // The same adapter reads the collection again after its success, so the systems link is not
    // memoized the way the DVD path is.
    fake.setResource(SYSTEMS_URI, collection({}));
    link = QStringLiteral("kept");
    EXPECT_EQ(adapter.getSystemsLinks(link), GENERAL_FAILURE);
    fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Systems","status":404})"));
    EXPECT_EQ(adapter.getSystemsLinks(link), REST_NOT_FOUND);
    EXPECT_EQ(link, QStringLiteral("kept"));
}

// The search walks managers in order and takes the first medium whose MediaTypes holds DVD in any
// case. Unreadable or linkless resources are skipped rather than fatal. The path found is kept by
// the adapter, so the insert and the eject each send one patch with no new search.
TEST_F(Controller, FindsTheFirstDvdOnceInsertsTheImageAndEjectsIt)
{
    // Manager 1 has no virtual media; of manager 2's resources the first cannot be read, the
    // second has no DVD, the third lists a CD before a "dvd".
    const QString m2 = QStringLiteral("/rest/v1/Managers/2");
    fake.setResource(MANAGER_URI, collection({kManager, m2}));
    fake.setResource(kManager, json(R"({"Name":"Manager 1","links":{"Other":{"href":"/x"}}})"));
    fake.setResource(m2, QJsonObject{{"links", QJsonObject{{"VirtualMedia", QJsonObject{{"href", m2 + "/VirtualMedia"}}}}}});
    // Medium 1 is listed but never given a resource, so its read fails and the search moves on.
    fake.setResource(m2 + "/VirtualMedia", collection({m2 + "/VirtualMedia/1", m2 + "/VirtualMedia/2", m2 + "/VirtualMedia/3",
                                                       m2 + "/VirtualMedia/4"}));
    fake.setResource(m2 + "/VirtualMedia/2", json(R"({"MediaTypes":["Floppy"],"Inserted":false})"));
    fake.setResource(m2 + "/VirtualMedia/3", json(R"({"MediaTypes":["CD","dvd"],"Inserted":false})"));
    // Medium 4 is a plain DVD listed after the match, and it must never be read.
    fake.setResource(m2 + "/VirtualMedia/4", json(R"({"MediaTypes":["DVD"],"Inserted":false})"));
    const QString dvd = m2 + "/VirtualMedia/3";

    CKVRAdapter adapter(appDir());
    QString path;
    EXPECT_EQ(adapter.getVirtualMediaPath(path), OK);
    EXPECT_EQ(path, dvd);
    QStringList read;
    for (const QJsonObject& call : fake.calls(QStringLiteral("rawget")))
        read << call.value("path").toString();
    // Seven reads, ending at medium 3. The walk stops at the first DVD and never touches medium 4.
    EXPECT_EQ(read, QStringList({MANAGER_URI, kManager, m2, m2 + "/VirtualMedia", m2 + "/VirtualMedia/1",
                                 m2 + "/VirtualMedia/2", dvd}));

    // The search is not made again: the insert and eject go straight to the drive.
    fake.clearCalls();
    // Spaces, double quotes and a backslash in the image address check that it is escaped as a
    // JSON string. The payload must parse back to the very same text.
    const QString url = QStringLiteral("http://10.0.0.5/base line \"1\"\\x.iso");
    EXPECT_EQ(adapter.mountISOViaZIRM(url), OK);
    // One request only, because the memoized path spares the search.
    ASSERT_EQ(fake.calls().size(), 1);
    const QJsonObject insert = fake.calls().first();
    EXPECT_EQ(insert.value("cmd").toString(), REST_PATCH);
    // Besides Image, the insert sends Oem.Orv.BootOnNextServerReset as false.
    EXPECT_EQ(payloadOf(insert),
              QJsonObject({{"path", dvd},
                           {"body", QJsonObject{{"Image", url},
                                                {"Oem", QJsonObject{{"Orv", QJsonObject{{"BootOnNextServerReset", false}}}}}}}}));
    // The fake applied the patch, so the drive now holds the image and reports Inserted.
    EXPECT_EQ(fake.resource(dvd).toObject().value("Image").toString(), url);
    EXPECT_TRUE(fake.resource(dvd).toObject().value("Inserted").toBool());
    EXPECT_TRUE(log.contains("Virtual Media path:" + dvd));
    EXPECT_TRUE(log.contains("Performing rawpatch onto " + dvd));
    EXPECT_EQ(log.levelOf("Performing rawpatch onto " + dvd), QStringLiteral("[INFO]"));

    fake.clearCalls();
    EXPECT_EQ(adapter.disMountISO(), OK);
    ASSERT_EQ(fake.calls().size(), 1);
    // The eject body is compared as written text: a literal null for Image, with exactly the
    // spacing shown.
    EXPECT_EQ(fake.calls().first().value("payload_text").toString(),
              QStringLiteral("{ \"path\":\"") + dvd + QStringLiteral("\", \"body\":{ \"Image\": null } }"));
    // After the eject the fake drops Image and reports Inserted as false.
    EXPECT_FALSE(fake.resource(dvd).toObject().contains("Image"));
    EXPECT_FALSE(fake.resource(dvd).toObject().value("Inserted").toBool());
    EXPECT_EQ(log.messages().count(orvtest::GlobalLog::asWritten("Performing rawpatch onto " + dvd)), 1);
    // The payload files used for the two patches are gone once both calls return.
    EXPECT_TRUE(QDir(appDir()).entryList({"JsonPayload_*"}).isEmpty());
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// A failed search returns its own code to a getVirtualMediaPath caller. The insert and the eject
// still answer GENERAL_FAILURE, each searches again and logs the failure once, and no patch is
// sent.
TEST_F(Controller, WithoutADvdNothingIsInsertedOrEjected)
{
    struct Row {
        const char* what;
        std::function<void()> arrange;
        RetCode search;
    };
    // The "last read" fault uses a wildcard path, so it hits media 2 of manager 1, the last
    // resource read, and its 404 comes back as REST_NOT_FOUND.
    const QList<Row> rows = {
        {"managers unreadable", [&] { fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Managers","status":404})")); },
         REST_NOT_FOUND},
        {"no DVD anywhere", [&] { fake.setResource(kDvd, json(R"({"MediaTypes":["CD"]})")); }, GENERAL_FAILURE},
        {"last read fails", [&] { fake.addFault(json(R"({"cmd":"rawget","path":"*/VirtualMedia/2","status":404})")); },
         REST_NOT_FOUND},
        {"no manager members", [&] { fake.setResource(MANAGER_URI, json(R"({"links":{}})")); }, GENERAL_FAILURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        reset();
        row.arrange();
        CKVRAdapter adapter(appDir());
        QString path = QStringLiteral("kept");
        EXPECT_EQ(adapter.getVirtualMediaPath(path), row.search);
        // A failed search leaves the caller's string as it was.
        EXPECT_EQ(path, QStringLiteral("kept"));
        const int before = count("Not able to retreive the virtual media path");
        EXPECT_EQ(adapter.mountISOViaZIRM(QStringLiteral("http://10.0.0.5/b.iso")), GENERAL_FAILURE);
        EXPECT_EQ(adapter.disMountISO(), GENERAL_FAILURE);
        // Two entries: one from the insert and one from the eject, since neither had a path to
        // reuse.
        EXPECT_EQ(count("Not able to retreive the virtual media path") - before, 2);
        EXPECT_TRUE(fake.calls(QStringLiteral("rawpatch")).isEmpty());
    }
    EXPECT_TRUE(log.contains("Virtual Media path:"));
    EXPECT_EQ(log.levelOf("Not able to retreive the virtual media path"), QStringLiteral("[INFO]"));
}

// Only an insert can yield VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED: either through the vm_exhausted
// switch or through a 400 whose output holds the limit text in any case. With a 404 the status
// wins, and an eject given the same text stays a plain REST_BAD_REQUEST.
TEST_F(Controller, ConnectionLimitIs28OnlyForARefusedInsert)
{
    const QString limit = QStringLiteral("Maximum number of connections are already established");
    struct Row {
        const char* what;
        bool insert;
        QString switchName;   // a switch to turn on, or empty
        QString answer;       // the patch's scripted standard output, or empty
        RetCode expected;
    };
    const QList<Row> rows = {
        {"connections exhausted", true, "vm_exhausted", "", VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED},
        {"plain 400", true, "", "[400] Bad Request", REST_BAD_REQUEST},
        {"limit text in other letters", true, "", "[400] Bad Request\n" + limit.toUpper(),
         VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED},
        {"limit text with 404", true, "", "[404] Not Found\n" + limit, REST_NOT_FOUND},
        {"eject beside an exhausted insert", false, "vm_exhausted", "", OK},
        {"eject with the limit text", false, "", "[400] Bad Request\n" + limit, REST_BAD_REQUEST},
    };
    // One adapter serves all rows, so the DVD search runs once. That is five reads: the managers
    // collection, manager 1, its media collection, and media 1 and 2.
    CKVRAdapter adapter(appDir());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the previous row's switch or fault. The call record is kept, so the final count
        // spans all rows.
        fake.setConfig(QJsonObject());
        if (!row.switchName.isEmpty())
            fake.setSwitch(row.switchName, true);
        if (!row.answer.isEmpty())
            fake.addFault(QJsonObject{{"cmd", "rawpatch"}, {"raw_stdout", row.answer}});
        const RetCode result =
            row.insert ? adapter.mountISOViaZIRM(QStringLiteral("http://10.0.0.5/b.iso")) : adapter.disMountISO();
        EXPECT_EQ(result, row.expected);
    }
    EXPECT_EQ(fake.calls(QStringLiteral("rawget")).size(), 5) << "one search for all";
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

// The href goes into the eject body as an escaped JSON string. The payload parses back to exactly
// {"path": href, "body": {"Image": null}}, even when the href holds quotes and a JSON fragment or
// ends in a backslash.
TEST_F(Controller, EjectCarriesTheHrefAsAJsonString)
{
    const struct {
        QString href;
        bool ejected;
    } rows[] = {
        {kDvd, true},
        {kDvd + R"(", "body":{ "Image": "http://evil/x.iso" }, "x":")", true},
        {kDvd + "\\", true},
        // An href with a control character is no argument the tool is run with: nothing is read.
        {kDvd + "\\\t", false},
    };
    for (const auto& row : rows) {
        const QString& href = row.href;
        SCOPED_TRACE(href.toStdString());
        reset();
        // Manager 1's media collection is replaced, so the search finds this href as the only
        // medium.
        fake.setResource(kManager + "/VirtualMedia", collection({href}));
        fake.setResource(href, json(R"({"MediaTypes":["DVD"],"Inserted":true,"Image":"http://10.0.0.5/b.iso"})"));
        CKVRAdapter adapter(appDir());
        if (!row.ejected) {
            EXPECT_NE(adapter.disMountISO(), OK);
            EXPECT_TRUE(fake.calls(QStringLiteral("rawpatch")).isEmpty());
            // Nothing was sent, so the drive still reports Inserted.
            EXPECT_TRUE(fake.resource(href).toObject()["Inserted"].toBool());
            continue;
        }
        EXPECT_EQ(adapter.disMountISO(), OK);
        ASSERT_EQ(fake.calls(QStringLiteral("rawpatch")).size(), 1);
        const QJsonObject call = fake.calls(QStringLiteral("rawpatch")).first();
        EXPECT_EQ(payloadOf(call), QJsonObject({{"path", href}, {"body", QJsonObject{{"Image", QJsonValue::Null}}}}));
        // The fake's resource after the eject: Image is gone, Inserted is false and MediaTypes is
        // untouched.
        EXPECT_EQ(fake.resource(href).toObject(), json(R"({"MediaTypes":["DVD"],"Inserted":false})"));
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

}  // namespace
