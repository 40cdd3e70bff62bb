/*
 * Builds the staging rig, and the helpers a test uses to read back what a staging run did. The
 * constructor installs the fake controller through the agent runner, hands the doubles' variables
 * to the agent, reports plenty of disk space and seeds the request, which also sets stagingDir.
 * requestEvents() turns the fake controller's successful raw writes into short words that
 * inOrder() matches as a subsequence. ownFolder() and stagedEntries() read the record in the
 * agent's work directory and list the folder it names, while makeOwnFolder() makes that folder
 * with the agent's own code.
 */
#include "stagingrig.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include "global.h"
#include "stagingfolder.h"

namespace orvtest {

namespace {
// The variables of the virtual-media double and the fake engine that the agent's children read.
const QStringList kDoubleVariables{QStringLiteral("FAKE_VMEDIA_MODE"),   QStringLiteral("FAKE_VMEDIA_IMAGES"),
                                   QStringLiteral("FAKE_MOUNT_TABLE"),   QStringLiteral("FAKE_CDROM_DRIVES"),
                                   QStringLiteral("FAKE_VMEDIA_VENDOR"), QStringLiteral("FAKE_VMEDIA_MODEL"),
                                   QStringLiteral("ORVMAVO_FAKE_HOME")};

// The call log holds the sent payload as JSON text, and its "body" object is what the agent wrote;
// a parse failure or a missing member yields an empty object.
QJsonObject payloadBody(const QJsonObject& call)
{
    return QJsonDocument::fromJson(call.value(QStringLiteral("payload_text")).toString().toUtf8())
        .object()
        .value(QStringLiteral("body"))
        .toObject();
}

QString valueText(const QJsonValue& value)
{
    // Booleans as true or false; other values go through QVariant, so null and objects become
    // empty text.
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toVariant().toString();
}
}  // namespace

QString seedRequest(FakeRest& fake, const TestRoot& root, const SeededRequest& request)
{
    // The page is read, changed and written back whole, so its other members survive.
    QJsonObject settings = fake.resource(kSettingsPage).toObject();
    settings.insert(QStringLiteral("RequestStatus"), request.requestStatus);
    settings.insert(QStringLiteral("UriBaseline"), request.uriBaseline);
    settings.insert(QStringLiteral("StageRetryCount"), request.stageRetryCount);
    settings.insert(QStringLiteral("StageRetryDelay"), request.stageRetryDelay);
    settings.insert(QStringLiteral("SaveLogs"), request.saveLogs);
    fake.setResource(kSettingsPage, settings);
    // The staging directory lies inside the root; it is only named here, not created.
    const QString stagingDir = root.file(QStringLiteral("/opt/orv/orvzelt/stagingdirectory"));
    QJsonObject agent = fake.resource(kAgentPage).toObject();
    agent.insert(QStringLiteral("StagingDirectory"), stagingDir);
    fake.setResource(kAgentPage, agent);
    return stagingDir;
}

// fake is a reference bound to the runner's installed fake, so agent must exist first; it is
// declared before fake, so it is built first.
StagingRig::StagingRig(const SeededRequest& request) : fake(agent.installFakeRest())
{
    agent.passEnv(kDoubleVariables);
    // The df double reports this much free space, so no test runs out of room.
    agent.setEnv(QStringLiteral("FAKE_DF_AVAIL"), QString::fromLatin1(kPlentyKiB));
    seed(request);
}

QStringList StagingRig::goodImageOptions()
{
    const QString components = QStringLiteral(ORVZELT_TEST_TRUST_DIR "/test/components/");
    return {QStringLiteral("--file"),
            QStringLiteral("extras/orvfw-bios-2.10.zvexe=") + components + "orvfw-bios-2.10.zvexe",
            QStringLiteral("--file"), QStringLiteral("orvfw-other-0.1.zvexe=") + components + "orvfw-ctl-3.1.zvexe"};
}

QString StagingRig::tamperedEngine() const
{
    const QString folder = root.file(QStringLiteral("/fixtures/tampered-engine"));
    // Made once per root; later calls return the existing copy unchanged.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(QFileInfo(folder).absolutePath());
        QProcess copy;
        // cp -R -p keeps modes and timestamps, so only the appended line sets the copy apart from
        // the signed engine.
        copy.start(QStringLiteral("cp"), {QStringLiteral("-R"), QStringLiteral("-p"),
                                          QStringLiteral(ORVZELT_TEST_TRUST_DIR "/test/engines/753"), folder});
        copy.waitForFinished(kCeilingMs);
        QFile changed(folder + QStringLiteral("/x64/orvoncfg"));
        // One appended line makes the file differ from what was signed; if the open or the write
        // fails, the test fails but the folder is still returned.
        if (!changed.open(QIODevice::Append) || changed.write("# changed after signing\n") <= 0)
            ADD_FAILURE() << "cannot change the test engine";
    }
    return folder;
}

QString StagingRig::addImage(const QString& name, const QStringList& options) const
{
    return media.addImage(name, options);
}

void StagingRig::seed(const SeededRequest& request)
{
    stagingDir = seedRequest(fake, root, request);
}

void StagingRig::setMember(const QString& path, const QString& member, const QJsonValue& value)
{
    // The whole page is read, changed and written back, keeping its other members.
    QJsonObject object = page(path);
    object.insert(member, value);
    fake.setResource(path, object);
}

AgentRun StagingRig::stage(const QStringList& extra, int capMs) const
{
    // The run gets an empty standard input.
    return agent.run(QStringList{QStringLiteral("/stage")} + extra, QByteArray(), capMs);
}

QStringList requestEvents(const FakeRest& fake)
{
    QStringList events;
    for (const QJsonObject& call : fake.calls()) {
        const QString cmd = call.value(QStringLiteral("cmd")).toString();
        // Only raw patch or put writes count; any other command, or a call with a non-zero exit
        // code, is skipped.
        if ((cmd != QLatin1String("rawpatch") && cmd != QLatin1String("rawput"))
            || call.value(QStringLiteral("exit_code")).toInt() != 0)
            continue;
        const QString path = call.value(QStringLiteral("path")).toString();
        const QJsonObject body = payloadBody(call);
        if (path == kDvdPage) {
            // A DVD write whose Image is null is an eject; anything else, a missing Image too,
            // counts as an insert.
            events << (body.value(QStringLiteral("Image")).isNull() ? QStringLiteral("eject")
                                                                    : QStringLiteral("insert"));
        } else if (path == kInventoryPage) {
            // An empty body gives SystemInventory=empty; otherwise the count is used, so a
            // ComponentCount of 4 gives SystemInventory=4.
            events << QStringLiteral("SystemInventory=")
                          + (body.isEmpty() ? QStringLiteral("empty")
                                            : valueText(body.value(QStringLiteral("ComponentCount"))));
        } else if (path == kApplianceRequestPage) {
            events << QStringLiteral("appliance");
        } else if (path == kSettingsPage || path == kAgentPage) {
            // Members come in the body's key order, which QJsonObject keeps sorted, so several
            // members of one write come out alphabetically.
            for (auto member = body.constBegin(); member != body.constEnd(); ++member) {
                // The synchronisation before every command stamps the time; it is no request event.
                if (member.key() != QLatin1String("LastOperationTime"))
                    events << member.key() + QLatin1Char('=') + valueText(member.value());
            }
        }
    }
    return events;
}

bool inOrder(const QStringList& events, const QStringList& expected)
{
    int from = 0;
    for (const QString& event : expected) {
        // Searching from just past the last match makes this a subsequence test. With events
        // a,b,c,b, expecting b,b finds indexes 1 then 3 and passes; expecting c,a fails because no
        // a follows index 2.
        from = events.indexOf(event, from);
        if (from < 0)
            return false;
        ++from;
    }
    // An empty expected list always matches.
    return true;
}

QString StagingRig::ownFolder() const
{
    // A missing or unreadable record yields an empty array and so an empty result.
    const QJsonArray entries =
        QJsonDocument::fromJson(readBytes(agent.workDir() + QStringLiteral("/staging_folder.json"))).array();
    for (const QJsonValue& entry : entries) {
        const QJsonObject record = entry.toObject();
        const QString folder = record.value(QStringLiteral("Folder")).toString();
        // The first entry for this staging directory with a non-empty Folder wins, and its name is
        // joined to stagingDir.
        if (record.value(QStringLiteral("StagingDirectory")).toString() == stagingDir && !folder.isEmpty())
            return stagingDir + QLatin1Char('/') + folder;
    }
    return QString();
}

QString StagingRig::makeOwnFolder() const
{
    // Made by the agent's own code, as it keeps its record in the installed agent's work directory.
    const QDir testProcess = CGlobal::g_engineTmpDir;
    // The agent's code keeps its record under g_engineTmpDir, so that value points at the runner's
    // work directory for this call only and is restored afterwards.
    CGlobal::g_engineTmpDir = QDir(agent.workDir());
    CStagingFolder staging(stagingDir, CSafeFolder::MAKE_FOLDER_AND_PARENTS);
    const bool made = staging.makeOwn();
    CGlobal::g_engineTmpDir = testProcess;
    EXPECT_TRUE(made) << stagingDir.toStdString();
    // On failure the expectation is recorded and the test carries on with an empty path.
    return made ? staging.ownPath() : QString();
}

QStringList StagingRig::stagedEntries() const
{
    QStringList entries;
    const QString own = ownFolder();
    if (own.isEmpty())
        return entries;
    QDirIterator it(own, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // The own folder's path and the separator after it are cut off, leaving the relative path.
        QString relative = it.filePath().mid(own.size() + 1);
        // Real folders get a trailing slash; a symbolic link to a folder is listed like a file and
        // is not descended into.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            relative += QLatin1Char('/');
        entries << relative;
    }
    // Sorted so the result does not depend on the directory's iteration order.
    entries.sort();
    return entries;
}

}  // namespace orvtest
