/*
 * Test support for the adapter: a test root holding the installed program folder, and a helper
 * that sets and reads the adapter's private state directly. CKVRAdapterTestPeer lets a test skip
 * link discovery by setting both links and the virtual-media path at once. AdapterTest points the
 * adapter's link cache file at its root for the fixture's lifetime, and binDir at that root's bin
 * folder.
 */
#ifndef ORVZELT_KVRADAPTERTEST_H
#define ORVZELT_KVRADAPTERTEST_H

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include "kvradapter.h"
#include "testsupport.h"

// Reaches the adapter's in-memory state for the tests.
class CKVRAdapterTestPeer
{
public:
    // Sets both ready flags and marks the DVD path as known, so the adapter behaves as if both
    // links and the virtual-media resource had already been found.
    static void setLinks(CKVRAdapter& a, const QString& agent, const QString& serverSettings, const QString& type)
    {
        a.m_orvzeltNSLink = agent;
        a.m_osSettingsLink = serverSettings;
        a.m_providerType = type;
        a.m_osSettingsReady = true;
        a.m_orvzeltNSReady = true;
        a.m_virtualMediaPath = QStringLiteral("/rest/v1/Managers/1/VirtualMedia/2");
        a.m_virtualMediaPathKnown = true;
    }
    static QString agentLink(const CKVRAdapter& a) { return a.m_orvzeltNSLink; }
    static QString serverSettingsLink(const CKVRAdapter& a) { return a.m_osSettingsLink; }
    static QString providerType(const CKVRAdapter& a) { return a.m_providerType; }
    // True if either link is ready, not only when both are.
    static bool ready(const CKVRAdapter& a) { return a.m_osSettingsReady || a.m_orvzeltNSReady; }
    static bool loaded(const CKVRAdapter& a) { return a.m_kvrFileCacheLoaded; }
    static QStringList cacheKeys(const CKVRAdapter& a) { return a.m_kvrFileCache.getMemberList(); }
    static QString virtualMediaPath(const CKVRAdapter& a)
    {
        // Gives an empty string until the path is marked known, so a value set earlier without the
        // flag is never reported.
        return a.m_virtualMediaPathKnown ? a.m_virtualMediaPath : QString();
    }
    static QString cacheFilePath(const CKVRAdapter& a) { return a.m_cacheFilePath; }
};

// A test root with the global log, the installed executable's folder "<root>/opt/orv/orvzelt/bin"
// as the adapter's application directory and the agent's folder (its backups in "../config"),
// and the link cache file in it.
class AdapterTest : public ::testing::Test
{
protected:
    AdapterTest()
    {
        QDir().mkpath(appDir());
        // Every adapter built in this fixture reads and writes its link cache here, inside this
        // test's root; the destructor clears the setting again.
        CKVRAdapter::setCacheFilePathForTests(cacheFile());
    }
    ~AdapterTest() override { CKVRAdapter::setCacheFilePathForTests(QString()); }

    QString appDir() const { return root.file(QStringLiteral("/opt/orv/orvzelt/bin")); }
    QString cacheFile() const { return appDir() + QStringLiteral("/orvzelt_cache_file"); }
    QString lockFile() const { return root.file(QStringLiteral("/var/run/orvrest.lock")); }
    // Counts only whole log lines, in the form the log writes them.
    int count(const QString& message) const { return log.messages().count(orvtest::GlobalLog::asWritten(message)); }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    // Declared after root because appDir() reads root, and members are built in declaration order.
    orvtest::ScopedBinDir binDir{appDir()};
};

#endif
