#ifndef ORVZELT_STAGINGRIG_H
#define ORVZELT_STAGINGRIG_H

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "agentrunner.h"
#include "fakeengine.h"
#include "fakerest.h"
#include "testsupport.h"
#include "vmedia.h"

namespace orvtest {

// The agent's pages in the fake controller's "registered" scenario.
inline const QString kAgentPage = QStringLiteral("/rest/v1/Providers/2/orvzelt");
inline const QString kSettingsPage = QStringLiteral("/rest/v1/Providers/2/orvzelt/settings");
inline const QString kInventoryPage = QStringLiteral("/rest/v1/Providers/2/orvzelt/systeminventory");
inline const QString kApplianceRequestPage =
    QStringLiteral("/rest/v1/Providers/1/orvserversettings/firmwaredriverbaselinesettings");
inline const QString kDvdPage = QStringLiteral("/rest/v1/Managers/1/VirtualMedia/2");

// A baseline request as a test seeds it.
struct SeededRequest {
    QString requestStatus = QStringLiteral("Pending");
    QString uriBaseline = QStringLiteral("None");
    int stageRetryCount = 0;
    int stageRetryDelay = 0;
    bool saveLogs = false;
};

// Writes the request into the agent's settings page of the fake controller ("RequestStatus",
// "UriBaseline", "StageRetryCount", "StageRetryDelay", "SaveLogs"; the other members stay) and
// points "StagingDirectory" of the agent's page at <root>/opt/orv/orvzelt/stagingdirectory: the
// scenario's own value is this machine's real folder, which no test may ever clear. Gives that
// folder (not made).
QString seedRequest(FakeRest& fake, const TestRoot& root, const SeededRequest& request);

// The controller writes in the fake's call log, in order, one word each: "MessageID=<id>",
// "RequestStatus=<state>", any other member of the agent's pages as "<member>=<value>" (but the
// synchronisation's "LastOperationTime"),
// "SystemInventory=empty" or "SystemInventory=<ComponentCount>", "insert", "eject", and
// "appliance" for a write of the appliance's request. Refused writes are left out.
QStringList requestEvents(const FakeRest& fake);
// Whether `expected` occurs in `events` in this order (other events may lie between).
bool inOrder(const QStringList& events, const QStringList& expected);

// Everything a run of the built agent needs to stage a test image, in one test root: the agent
// installed (AgentRunner), the fake controller "registered" with the request seeded, the host's
// side of the virtual DVD drive ("automount": an inserted image shows as a new mount point,
// gone after the eject), the fake engine's scenario and call log (the engine itself comes with
// the image: the test trust material's engines are the fake engine), and room in plenty
// (FAKE_DF_AVAIL). Every variable the doubles read is handed to the agent's runs.
class StagingRig
{
public:
    static constexpr const char* kPlentyKiB = "1000000000";

    explicit StagingRig(const SeededRequest& request = SeededRequest());

    // A test image built by the baseline image builder where the fake host finds it; the URL that
    // has the fake controller insert it (empty when the build failed: the test has failed then).
    QString addImage(const QString& name, const QStringList& options = goodImageOptions()) const;
    // The same for the offline environment, whose image lies at "<root>/mnt/boot" already
    // (FakeVirtualMedia::addOfflineImage).
    QString addOfflineImage(const QStringList& options = goodImageOptions()) const
    {
        return media.addOfflineImage(options);
    }
    // The builder's options of the good image: the default tree, and beside it a taken component's
    // copy in the subfolder "extras" and a ".zvexe" whose name is not in the table of packages
    // that staging takes ("orvfw-other-0.1.zvexe").
    static QStringList goodImageOptions();
    // The trust material's engine 753 with "x64/orvoncfg" changed after signing (made once in the
    // root); for the builder's --engine.
    QString tamperedEngine() const;
    // Seeds a request anew (the staging directory setting too).
    void seed(const SeededRequest& request);
    // Sets one member of a controller page.
    void setMember(const QString& page, const QString& member, const QJsonValue& value);

    // `orvzelt /stage` with `extra`, given at most `capMs` (a ceiling for a long road of attempts).
    AgentRun stage(const QStringList& extra = QStringList(), int capMs = AgentRunner::kDefaultTimeoutMs) const;
    QJsonObject page(const QString& path) const { return fake.resource(path).toObject(); }
    QJsonObject settings() const { return page(kSettingsPage); }
    QString requestStatus() const { return settings().value(QStringLiteral("RequestStatus")).toString(); }
    QString messageId() const { return settings().value(QStringLiteral("MessageID")).toString(); }
    // Whether the controller's DVD drive holds an image.
    bool imageInserted() const { return page(kDvdPage).contains(QStringLiteral("Image")); }

    // requestEvents of the fake controller.
    QStringList events() const { return requestEvents(fake); }
    // The agent's own folder in the staging directory, as the record in the agent's work directory
    // names it; empty when it names none there.
    QString ownFolder() const;
    // That folder, made as STAGE makes it when there is none (the staging directory too), for a
    // test that lays out what a staging left there.
    QString makeOwnFolder() const;
    // The files below the agent's own folder in the staging directory, relative, sorted; folders
    // end with "/". None without that folder.
    QStringList stagedEntries() const;

    TestRoot root;
    AgentRunner agent{root};
    FakeRest& fake;
    FakeVirtualMedia media{root, "automount"};
    FakeEngine engine{root};
    QString stagingDir;
};

}  // namespace orvtest

#endif
