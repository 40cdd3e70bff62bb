// The link cache file beside the executable and the JSON file reader.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "kvradaptertest.h"
#include "orvtoolsconstants.h"

namespace {

// Each test gets one adapter built on the app directory. read and write forward straight to that
// adapter's file-cache methods.
class LinkCache : public AdapterTest
{
protected:
    bool read(const QString& key, QString& value) { return adapter.readFromKVRFileCache(key, value); }
    // With defer set, the entry is held in memory and reaches the file only with the next write
    // that is not deferred.
    bool write(const QString& key, QString value, bool defer) { return adapter.writeToKVRFileCache(key, value, defer); }

    CKVRAdapter adapter{appDir()};
};

// Until the cache is loaded from the file, reads go to the file. An immediate write saves the
// whole of memory, deferred entries included, without marking the cache as loaded.
TEST_F(LinkCache, DeferredEntriesReachTheFileWithTheNextImmediateWrite)
{
    // The adapter's cache path is the fixture's cacheFile().
    EXPECT_EQ(CKVRAdapterTestPeer::cacheFilePath(adapter), cacheFile());
    QString value = QStringLiteral("kept");
    EXPECT_TRUE(write(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, "/rest/v1/Providers/2/orvzelt", true));
    EXPECT_FALSE(QFile::exists(cacheFile()));
    // Without a file the file is consulted, not the memory.
    EXPECT_FALSE(read(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, value));
    EXPECT_EQ(value, QStringLiteral("kept"));

    EXPECT_TRUE(write(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, "2.30", false));
    EXPECT_EQ(orvtest::jsonFile(cacheFile()),
              QJsonObject({{"orvzeltNSRef", "/rest/v1/Providers/2/orvzelt"}, {"ZirmFWVersion", "2.30"}}));
    EXPECT_FALSE(CKVRAdapterTestPeer::loaded(adapter)) << "a write does not count as a load";

    EXPECT_TRUE(read(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, value));
    EXPECT_EQ(value, QStringLiteral("/rest/v1/Providers/2/orvzelt"));
    // Once the cache is loaded, a missing key returns false and empties the value. With no file,
    // as above, the value was kept instead.
    EXPECT_FALSE(read(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, value));
    EXPECT_TRUE(value.isEmpty());

    // An empty value is an entry too (a walk that found no provider).
    EXPECT_TRUE(write(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_URL, "", false));
    // An empty string is stored and read back as a present entry.
    EXPECT_TRUE(read(KVR_FILE_CACHE_ENTRY_ORVZELT_PROVIDER_URL, value));
    EXPECT_TRUE(value.isEmpty());
    EXPECT_TRUE(log.messages().isEmpty());
}

// Loading replaces whatever memory held, so the deferred entry is lost. After one load the file is
// not read again until unInitialize forgets the cache.
TEST_F(LinkCache, LoadingReplacesMemoryAndHappensOnce)
{
    orvtest::writeBytes(cacheFile(), R"({"hxNSRef":"/rest/v1/Providers/1/orvserversettings"})");
    EXPECT_TRUE(write(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, "/deferred", true));
    QString value;
    EXPECT_TRUE(read(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, value));
    EXPECT_EQ(value, QStringLiteral("/rest/v1/Providers/1/orvserversettings"));
    EXPECT_FALSE(read(KVR_FILE_CACHE_ENTRY_ORVZELT_NAME_SPACE_REF, value)) << "the deferred entry went with the load";

    // Once loaded, memory counts: another process's file is not read again.
    orvtest::writeBytes(cacheFile(), R"({"hxNSRef":"/other"})");
    EXPECT_TRUE(read(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, value));
    EXPECT_EQ(value, QStringLiteral("/rest/v1/Providers/1/orvserversettings"));

    // Until the cache is forgotten.
    adapter.unInitialize();
    EXPECT_TRUE(read(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, value));
    EXPECT_EQ(value, QStringLiteral("/other"));
}

// An empty JSON object, text that is not JSON, or a JSON array each give "Failed to create JSON";
// a folder in the file's place gives "Failed to read". A failed load is not remembered, so each
// read tries again and logs again.
TEST_F(LinkCache, UnusableFilesAreLoggedAtEveryRead)
{
    struct Row {
        QByteArray content;   // empty: a folder stands where the file should be
        QString message;
    };
    const QList<Row> rows = {
        {"{}", "Failed to create JSON out of %1"},
        {"not json", "Failed to create JSON out of %1"},
        {"[\"a\"]", "Failed to create JSON out of %1"},
        {"", "Failed to read from %1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content.toStdString());
        QFile::remove(cacheFile());
        // An empty content stands for a folder at the cache path.
        if (row.content.isEmpty())
            QDir().mkpath(cacheFile());
        else
            orvtest::writeBytes(cacheFile(), row.content);
        const QString message = row.message.arg(cacheFile());
        const int before = count(message);
        QString value = QStringLiteral("kept");
        EXPECT_FALSE(read(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, value));
        EXPECT_FALSE(read(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, value));
        EXPECT_EQ(value, QStringLiteral("kept"));
        EXPECT_EQ(count(message) - before, 2);
        EXPECT_EQ(log.levelOf(message), QStringLiteral("[INFO]"));
        if (row.content.isEmpty()) {
            QDir(cacheFile()).removeRecursively();
            continue;
        }
        // The next immediate write replaces the file with what memory holds.
        EXPECT_TRUE(write(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, "2.30", false));
        EXPECT_TRUE(read(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, value));
        EXPECT_EQ(value, QStringLiteral("2.30"));
        // Forgets the loaded cache so that the next row's read goes to that row's own file.
        adapter.unInitialize();
    }
}

// The file holds hxNSRef as an object, so that key reads as absent. A write with an empty key is
// refused, and so is a write to hxNSRef, and the file stays byte for byte as written.
TEST_F(LinkCache, RefusedWritesLeaveTheFileAlone)
{
    orvtest::writeBytes(cacheFile(), R"({"hxNSRef":{"href":"/x"},"ZirmFWVersion":"2.30"})");
    QString value;
    EXPECT_TRUE(read(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, value));
    EXPECT_FALSE(read(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, value)) << "not a text";
    EXPECT_FALSE(write(QString(), "x", false));
    EXPECT_FALSE(write(KVR_FILE_CACHE_ENTRY_HX_NAME_SPACE_REF, "/h", false));
    EXPECT_EQ(orvtest::readBytes(cacheFile()), QByteArray(R"({"hxNSRef":{"href":"/x"},"ZirmFWVersion":"2.30"})"));
}

// unInitialize forgets the loaded entries, the links, the provider type and the ready flag, but it
// keeps the file and the virtual-media path. clearKVRFileCache also forgets the links, and it
// deletes the file as well.
TEST_F(LinkCache, DroppingForgetsLinksAndDeletesTheFile)
{
    // With no file there is nothing to delete, and the call still succeeds.
    EXPECT_TRUE(adapter.clearKVRFileCache()) << "no file is nothing to delete";

    EXPECT_TRUE(write(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, "2.30", false));
    QString value;
    ASSERT_TRUE(read(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, value));
    CKVRAdapterTestPeer::setLinks(adapter, "/a/orvzelt", "/s/orvserversettings", "ORVZELT.1.6.5");

    adapter.unInitialize();
    EXPECT_FALSE(CKVRAdapterTestPeer::loaded(adapter));
    EXPECT_TRUE(CKVRAdapterTestPeer::cacheKeys(adapter).isEmpty());
    EXPECT_TRUE(CKVRAdapterTestPeer::agentLink(adapter).isEmpty());
    EXPECT_TRUE(CKVRAdapterTestPeer::serverSettingsLink(adapter).isEmpty());
    EXPECT_TRUE(CKVRAdapterTestPeer::providerType(adapter).isEmpty());
    EXPECT_FALSE(CKVRAdapterTestPeer::ready(adapter));
    EXPECT_FALSE(CKVRAdapterTestPeer::virtualMediaPath(adapter).isEmpty()) << "the virtual-media memo stays";
    EXPECT_TRUE(QFile::exists(cacheFile()));

    CKVRAdapterTestPeer::setLinks(adapter, "/a/orvzelt", "/s/orvserversettings", "ORVZELT.1.6.5");
    EXPECT_TRUE(adapter.clearKVRFileCache());
    EXPECT_FALSE(QFile::exists(cacheFile()));
    EXPECT_TRUE(CKVRAdapterTestPeer::agentLink(adapter).isEmpty());
    // With the file gone and nothing loaded, the version reads as absent.
    EXPECT_FALSE(read(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, value));
}

// getHIntentFromJSONFile returns true when it fails: a missing file, an empty object or cut-off
// JSON leave the target's name and members as they were. On success it returns false and replaces
// the target with the file's object, named "anonymous".
TEST_F(LinkCache, JsonFileReaderReturnsTrueOnFailure)
{
    const QString path = appDir() + QStringLiteral("/file.json");
    for (const QByteArray& content : {QByteArray(), QByteArray("{}"), QByteArray("{\"a\":")}) {
        QFile::remove(path);
        // The first content is a null array, so no file is written and the missing-file case is
        // what gets tested.
        if (!content.isNull())
            orvtest::writeBytes(path, content);
        CHIntent out(QStringLiteral("kept"));
        out.amm(QStringLiteral("m"), QStringLiteral("v"));
        EXPECT_TRUE(adapter.getHIntentFromJSONFile(path, out)) << content.toStdString();
        EXPECT_EQ(out.getName(), QStringLiteral("kept"));
        EXPECT_EQ(out.getMemberList(), QStringList{"m"});
    }

    orvtest::writeBytes(path, R"({"Name":"ORVZELT","Resources":[{"Name":"orvzelt"}]})");
    CHIntent out(QStringLiteral("kept"));
    out.amm(QStringLiteral("m"), QStringLiteral("v"));
    EXPECT_FALSE(adapter.getHIntentFromJSONFile(path, out));
    EXPECT_EQ(out.getName(), QStringLiteral("anonymous"));
    QStringList members = out.getMemberList();
    // Sorted because member order is not part of the check.
    members.sort();
    EXPECT_EQ(members, (QStringList{"Name", "Resources"}));
    EXPECT_TRUE(log.messages().isEmpty());
}

}  // namespace
