#ifndef ORVZELT_ENGINEADAPTERTEST_H
#define ORVZELT_ENGINEADAPTERTEST_H

#include <QDir>
#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "../kvrinterface/interfacetest.h"
#include "engineworkfolder.h"
#include "fakeengine.h"
#include "kvrinterface.h"
#include "orvmavoadapter.h"
#include "orvtoolssysteminventoryns.h"
#include "ownfolder.h"
#include "passingverifier.h"
#include "stagingfolder.h"

// Reaches the adapter's fields for the tests.
class CORVMAVOAdapterTestPeer
{
public:
    static QString engineVersion(const CORVMAVOAdapter& a) { return a.m_engineVersion; }
    static QList<QSharedPointer<CHIntent> > needsInstall(const CORVMAVOAdapter& a) { return a.m_needsInstall; }
    static QList<QSharedPointer<CHIntent> > failedDependencies(const CORVMAVOAdapter& a)
    {
        return a.m_failedDependencies;
    }
    static bool hasFailedDependencies(const CORVMAVOAdapter& a) { return a.m_hasFailedDependencies; }
    static bool hasOmittedComponents(const CORVMAVOAdapter& a) { return a.m_hasOmittedComponents; }
};

// Hands the adapter the engine's work folder, checked (and made) in the test root as the commands
// do before the engine's first run; false when it was refused.
inline bool giveWorkFolder(CORVMAVOAdapter& adapter)
{
    QString refusal;
    std::optional<CEngineWorkFolder> workFolder = CEngineWorkFolder::take(refusal);
    EXPECT_TRUE(workFolder.has_value()) << refusal.toStdString();
    if (!workFolder)
        return false;
    adapter.useEngineWorkFolder(std::move(*workFolder));
    return true;
}

// A test root with the global log, a namespace cache that is never loaded (nothing here talks to
// the controller) and a staging directory "<root>/opt/orv/orvzelt/stagingdirectory" with the
// agent's own folder in it, which is the staging directory as the engine knows it.
class EngineAdapterTest : public AdapterTest
{
protected:
    EngineAdapterTest() : m_own(orvtest::ownStagingFolder(named())), kvr(appDir()), settings(kvr) {}

    QString named() const { return root.file(QStringLiteral("/opt/orv/orvzelt/stagingdirectory")); }
    QString staging() const { return m_own; }
    QString engineTmp() const { return root.file(QStringLiteral("/tmp/ORVMAVO/localhost")); }
    // An adapter over the staging directory, the source path being the staging directory too,
    // with the engine's work folder checked (its reports are read through it); it runs nothing
    // staged.
    std::unique_ptr<CORVMAVOAdapter> makeAdapter(bool offline = false, const QString& source = QString())
    {
        std::unique_ptr<CORVMAVOAdapter> adapter(
            new CORVMAVOAdapter(staging(), source.isEmpty() ? staging() : source, settings, offline));
        giveWorkFolder(*adapter);
        return adapter;
    }
    // The same from the value of a passed verification of the staging directory: it runs the
    // staged engine and log script.
    std::unique_ptr<CORVMAVOAdapter> verifiedAdapter()
    {
        const std::optional<CVerifiedStaging> verified = orvtest::verifiedStaging(named());
        EXPECT_TRUE(verified.has_value()) << named().toStdString();
        if (!verified)
            return makeAdapter();
        std::unique_ptr<CORVMAVOAdapter> adapter(new CORVMAVOAdapter(*verified, staging(), settings, false));
        giveWorkFolder(*adapter);
        return adapter;
    }

    QString m_own;
    CKVRAdapter kvr;
    CKVRInterface settings;
};

// The adapter against the fake controller ("registered": the trusted module is present and enabled,
// the request comes from "OS Administrator", every option off) and the fake engine staged in the
// agent's own folder of the staging directory. Settings changed on the controller before the first
// read are what the adapter sees.
class EngineRunTest : public InterfaceTest
{
public:
    enum class Tpm { Enabled, Absent, Unauthorized };

protected:
    EngineRunTest()
        : InterfaceTest(QStringLiteral("registered")), m_own(orvtest::ownStagingFolder(named())),
          engine(root, staging())
    {
    }

    QString named() const { return root.file(QStringLiteral("/opt/orv/orvzelt/stagingdirectory")); }
    // The agent's own folder in it: the staging directory as the engine knows it.
    QString staging() const { return m_own; }
    QString inputFile() const { return staging() + QStringLiteral("/inputfile.txt"); }
    // An adapter that runs the engine of the agent's own folder of the staging directory `stagingDir`
    // (the rig's by default) as the commands do: online from the value of a passed verification,
    // offline from the checked folder. The engine's work folder checked, as the commands do before
    // the engine's first run.
    std::unique_ptr<CORVMAVOAdapter> makeAdapter(const QString& stagingDir = QString(), bool offline = false)
    {
        std::unique_ptr<CORVMAVOAdapter> adapter = adapterWithoutWorkFolder(stagingDir, offline);
        giveWorkFolder(*adapter);
        return adapter;
    }
    std::unique_ptr<CORVMAVOAdapter> adapterWithoutWorkFolder(const QString& stagingDir = QString(),
                                                              bool offline = false)
    {
        const QString dir = stagingDir.isEmpty() ? named() : stagingDir;
        const QString source = CStagingFolder(dir).ownPath() + QStringLiteral("/swpackages");
        if (offline)
            return CORVMAVOAdapter::offlineUnverified(CStagingFolder(dir), source, *cache, offline);
        const std::optional<CVerifiedStaging> verified = orvtest::verifiedStaging(dir);
        EXPECT_TRUE(verified.has_value()) << dir.toStdString();
        return verified ? std::unique_ptr<CORVMAVOAdapter>(new CORVMAVOAdapter(*verified, source, *cache, offline))
                        : std::unique_ptr<CORVMAVOAdapter>(new CORVMAVOAdapter(dir, source, *cache, offline));
    }

    // A member of the request's "Settings"; null removes it.
    void setSetting(const QString& member, const QJsonValue& value)
    {
        if (!value.isNull()) {
            setMember(kSettings, member, value);
            return;
        }
        QJsonObject object = page(kSettings);
        object.remove(member);
        fake.setResource(kSettings, object);
    }
    void setTpm(Tpm tpm)
    {
        if (tpm == Tpm::Absent)
            fake.setResource(QStringLiteral("/rest/v1/Systems/1"),
                             QJsonObject{{"Oem", QJsonObject{{"Orv", QJsonObject{{"TrustedModules",
                                                                                  QJsonArray{QJsonObject{{"Status", "Absent"}}}}}}}}});
        fake.setSwitch(QStringLiteral("tpm_unauthorized"), tpm == Tpm::Unauthorized);
    }
    // How often the controller was asked for the systems collection (once per TPM check).
    int systemsReads() const { return calls().count(QStringLiteral("rawget /rest/v1/Systems")); }

    QString m_own;
    orvtest::FakeEngine engine;
};

// Pieces of combined reports, element by element in the order given; contents are raw XML.
using Fields = QList<QPair<QString, QString> >;

inline QByteArray element(const QString& name, const QByteArray& content)
{
    return "<" + name.toUtf8() + ">" + content + "</" + name.toUtf8() + ">";
}

inline QByteArray component(const Fields& fields)
{
    QByteArray content;
    for (const auto& field : fields)
        content += element(field.first, field.second.toUtf8());
    return element(QStringLiteral("component"), content);
}

// A report whose "updatetobeappliedreport"/"system" holds `system`, followed by `rest`.
inline QByteArray report(const QByteArray& system, const QByteArray& rest = QByteArray())
{
    return element(QStringLiteral("combinedreport"),
                   element(QStringLiteral("updatetobeappliedreport"), element(QStringLiteral("system"), system)) + rest);
}

inline QByteArray flags(const char* failed, const char* omitted)
{
    return element(QStringLiteral("has_failed_dependencies"), failed) +
           element(QStringLiteral("has_omitted_components"), omitted);
}

#endif
