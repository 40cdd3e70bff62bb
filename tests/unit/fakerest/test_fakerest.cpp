// The fake REST tool itself, driven through its command lines as the agent runs them.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakerest.h"
#include "testsupport.h"

using orvtest::FakeRest;
using orvtest::json;
using orvtest::TestRoot;

namespace {

// kA is the provider resource that the "registered" seed keeps under provider 2 and that a POST
// registers in PostRegistersAProviderAndDeleteRemovesIt. kS is provider 1's settings tree, which
// the "empty" seed also holds.
const QString kProviderId = QStringLiteral("--providerid=ORVZELT-PROVIDER");
const QString kA = QStringLiteral("/rest/v1/Providers/2/orvzelt");
const QString kS = QStringLiteral("/rest/v1/Providers/1/orvserversettings");

// exitCode stays -1 when the run never finished. A timeout then also fails every exit-code
// comparison, not only the ADD_FAILURE in runProgram.
struct ToolRun {
    QString out;
    QString err;
    int exitCode = -1;
};

// The process starts in the fake's work folder, so a relative payload path such as "payload.json"
// resolves there, and the call log's "cwd" matches workDir(). Output is decoded as UTF-8 only
// after the process has finished.
ToolRun runProgram(const FakeRest& fake, const QString& program, const QStringList& args)
{
    QProcess process;
    process.setWorkingDirectory(fake.workDir());
    process.start(program, args);
    ToolRun result;
    // On timeout the default ToolRun is returned, with empty strings and -1, so callers keep going
    // and their own checks fail.
    if (!process.waitForFinished(orvtest::kCeilingMs)) {
        ADD_FAILURE() << "the fake REST tool did not finish";
        return result;
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    result.exitCode = process.exitCode();
    return result;
}

// Runs the installed tool; runProgram stays separate so the served test can run a second binary
// with the same arguments.
ToolRun run(const FakeRest& fake, const QStringList& args)
{
    return runProgram(fake, fake.toolPath(), args);
}

// A command line as the agent builds it: the provider id last, except for rawget and orvgooey.
ToolRun raw(const FakeRest& fake, const QString& cmd, const QString& arg)
{
    // The prefix is exactly "-d -v --nologo" in this order;
    // CommandLinesTheAgentMustNotIssueAreRefusedAndFlagged shows that swapping "-d" and "-v" gets
    // a 400.
    QStringList args{QStringLiteral("-d"), QStringLiteral("-v"), QStringLiteral("--nologo"), cmd, arg};
    // A provider id on a read is refused, so rawget never gets one. Every other command gets it
    // last, even rawdelete with an empty path.
    if (cmd != QLatin1String("rawget"))
        args << kProviderId;
    return run(fake, args);
}

// The split is on single blanks, so a double blank becomes an empty argv entry, as the call log
// shows. A file path with a blank becomes two arguments, which the blob test expects to be refused
// with code 2.
ToolRun gooey(const FakeRest& fake, const QString& arguments)
{
    return run(fake, QStringList{QStringLiteral("-d"), QStringLiteral("-v"), QStringLiteral("--nologo"),
                                 QStringLiteral("orvgooey")} +
                         arguments.split(QLatin1Char(' ')));
}

// Payload files get numbered names, so every payload() call in a row list, all built before the
// loop runs, keeps its own file and no later call overwrites it.
class Fake : public ::testing::Test
{
protected:
    // A payload file as the agent writes it.
    QString payload(const QString& path, const QJsonValue& body)
    {
        // The {"path","body"} object is the payload form rawput, rawpatch and rawpost read.
        // Compact output keeps it on one line.
        QJsonObject object{{QStringLiteral("path"), path}, {QStringLiteral("body"), body}};
        return payloadText(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    QString payloadText(const QByteArray& text)
    {
        // The counter is pre-incremented, so the first payload of a test is "/JsonPayload_1.txt"
        // under the test root.
        const QString file = root.file(QStringLiteral("/JsonPayload_%1.txt").arg(++m_payloads));
        orvtest::writeBytes(file, text);
        return file;
    }

    TestRoot root;

private:
    int m_payloads = 0;
};

TEST_F(Fake, ReadsPutsAndPatchesResources)
{
    FakeRest fake(root, QStringLiteral("registered"));

    // A read prints the status line and then the stored JSON. The body is parsed from the first
    // '{' and must equal the stored resource exactly.
    const ToolRun page = raw(fake, QStringLiteral("rawget"), kA);
    EXPECT_EQ(page.exitCode, 0);
    ASSERT_TRUE(page.out.startsWith(QStringLiteral("[200] OK\n{")));
    EXPECT_EQ(QJsonDocument::fromJson(page.out.mid(page.out.indexOf(QLatin1Char('{'))).toUtf8()).object(),
              fake.resource(kA).toObject());

    struct Row {
        QString cmd;
        QString arg;
        QString status;
    };
    const QJsonObject body{{QStringLiteral("TaskSettings"), QJsonArray()}};
    // Rows run in order and share state. The second identical put answers 200 because the first
    // one created the page. Schema and registry store paths may be created, other unknown paths
    // get 404, and a patch of a missing page gets 404 where a put would create it. A non-string
    // path, non-JSON text and a missing payload file each give 400.
    const QList<Row> rows = {
        {"rawget", kA + "/tasksettings", "[204] No Content"},   // a page not yet written
        {"rawget", "/rest/v1/Nothing", "[404] Not Found"},
        {"rawput", payload(kA + "/tasksettings", body), "[201] Created"},
        {"rawput", payload(kA + "/tasksettings", body), "[200] OK"},
        {"rawput", payload("/rest/v1/schemastore/en/orvzelt.1.6.5", body), "[201] Created"},
        {"rawput", payload("/rest/v1/registrystore/registries/en/orvzeltreg.1.6.5", body), "[201] Created"},
        {"rawput", payload("/rest/v1/Elsewhere", body), "[404] Not Found"},
        {"rawpatch", payload(kA + "/deployresults", body), "[404] Not Found"},
        {"rawput", payloadText("{\"path\": 3}"), "[400] Bad Request"},
        {"rawput", payloadText("not json"), "[400] Bad Request"},
        {"rawput", root.file("/no-such-payload.txt"), "[400] Bad Request"},
    };
    for (const Row& row : rows) {
        const ToolRun answer = raw(fake, row.cmd, row.arg);
        EXPECT_TRUE(answer.out.startsWith(row.status)) << row.cmd.toStdString() << " " << row.arg.toStdString()
                                                       << " -> " << answer.out.toStdString();
    }
    // After both puts the page holds exactly the body, and the refused put left no trace under
    // "/rest/v1/Elsewhere".
    EXPECT_EQ(fake.resource(kA + "/tasksettings").toObject(), body);
    EXPECT_FALSE(fake.hasResource("/rest/v1/Elsewhere"));

    // A patch merges members; null deletes one. Raw control characters in strings are accepted.
    const ToolRun patched = raw(fake, QStringLiteral("rawpatch"),
                            payloadText("{\"path\":\"" + kA.toUtf8() + "/settings\",\"body\":{\"RequestStatus\":"
                                        "\"Sta\x01ged\",\"RebootOptions\":{\"Action\":null,\"DelaySeconds\":90}}}"));
    EXPECT_EQ(patched.out, QStringLiteral("[200] OK\n"));
    const QJsonObject settings = fake.resource(kA + "/settings").toObject();
    EXPECT_EQ(settings.value("RequestStatus").toString(), QStringLiteral("Sta\x01ged"));
    // The merge is deep: the null removed "Action", "DelaySeconds" took 90, and the seeded
    // "RebootMessage" stayed. Members the patch does not name, like "UriBaseline", keep their
    // seeded values.
    EXPECT_EQ(settings.value("RebootOptions").toObject(),
              json(R"({"RebootMessage":"","DelaySeconds":90})"));
    EXPECT_EQ(settings.value("UriBaseline").toString(), QStringLiteral("None"));

    // A stored empty object is printed as it is.
    fake.setResource(kA + "/systeminventory", QJsonObject());
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), kA + "/systeminventory").out, QStringLiteral("[200] OK\n{}\n"));
    // Bad payloads, absent pages and 404s are answers, not flags; only a malformed command line
    // counts as an unexpected call.
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

TEST_F(Fake, PatchMergesSameLengthArraysElementByElement)
{
    FakeRest fake(root, QStringLiteral("registered"));
    const QString tasks = kS + "/tasksettings";
    // Two tasks, both "Pending", so a merge into one of them is visible against the other.
    fake.setResource(tasks, json(R"({"TaskSettings":[
        {"Properties":{"BaselineSettings":{"Type":"BIOS"},"TaskResults":{"TaskState":"Pending","MessageID":""}}},
        {"Properties":{"BaselineSettings":{"Type":"STORAGE"},"TaskResults":{"TaskState":"Pending","MessageID":""}}}]})"));
    const QJsonObject before = fake.resource(tasks).toObject();

    // What the agent sends to report the second task: the other positions hold a null "Properties".
    const QJsonObject report = json(R"({"TaskSettings":[{"Properties":null},
        {"Properties":{"TaskResults":{"TaskState":"Activated","MessageID":"Success"}}}]})");
    EXPECT_EQ(raw(fake, QStringLiteral("rawpatch"), payload(tasks, report)).out, QStringLiteral("[200] OK\n"));
    const QJsonArray merged = fake.resource(tasks).toObject().value("TaskSettings").toArray();
    const QJsonArray old = before.value("TaskSettings").toArray();
    // Element 0 is untouched because its null "Properties" is skipped. Element 1 keeps
    // "BaselineSettings" and takes the new "TaskResults", so arrays of equal length merge per
    // element.
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0], old[0]);
    EXPECT_EQ(merged[1].toObject().value("Properties").toObject(),
              json(R"({"BaselineSettings":{"Type":"STORAGE"},"TaskResults":{"TaskState":"Activated","MessageID":"Success"}})"));

    // A bare null element also leaves its element; a list of another length replaces the old one.
    raw(fake, QStringLiteral("rawpatch"), payload(tasks, json(R"({"TaskSettings":[null,{"Extra":1}]})")));
    EXPECT_EQ(fake.resource(tasks).toObject().value("TaskSettings").toArray()[0], old[0]);
    // A one-element list against the stored two replaces the array whole, dropping the second
    // task.
    raw(fake, QStringLiteral("rawpatch"), payload(tasks, json(R"({"TaskSettings":[{"Only":true}]})")));
    EXPECT_EQ(fake.resource(tasks).toObject(), json(R"({"TaskSettings":[{"Only":true}]})"));

    // "hx_patch": "replace" replaces arrays whatever their length.
    fake.setResource(tasks, before);
    fake.setSwitch("hx_patch", "replace");
    raw(fake, QStringLiteral("rawpatch"), payload(tasks, report));
    EXPECT_EQ(fake.resource(tasks).toObject().value("TaskSettings").toArray()[0], json(R"({"Properties":null})"));
}

TEST_F(Fake, PostRegistersAProviderAndDeleteRemovesIt)
{
    // The "empty" seed still holds provider 1, whose tasksettings survive the delete below, so the
    // new entry becomes provider 2.
    FakeRest fake(root, QStringLiteral("empty"));
    const QJsonObject entry = json(R"({"Name":"ORVZELT","Type":"ORVZELT.1.6.5","ProviderId":"ORVZELT-PROVIDER",
                                       "Resources":[{"Name":"orvzelt","Type":"ORVZELT.1.6.5"}]})");
    // POST only works on the collection; a member path gives 404.
    EXPECT_EQ(raw(fake, QStringLiteral("rawpost"), payload("/rest/v1/Providers/1", entry)).out.left(5), "[404]");
    const ToolRun posted = raw(fake, QStringLiteral("rawpost"), payload("/rest/v1/Providers", entry));
    EXPECT_TRUE(posted.out.startsWith(QStringLiteral("[201] Created\n"))) << posted.out.toStdString();

    // The collection's "Member" links gain an href for the new provider, after the existing one.
    EXPECT_EQ(fake.resource("/rest/v1/Providers").toObject(),
              json(R"({"links":{"Member":[{"href":"/rest/v1/Providers/1"},{"href":"/rest/v1/Providers/2"}]}})"));
    // Each entry in "Resources" gains an "href" made from the new provider path and the resource
    // "Name". The wrapper object only lets json() parse an array.
    EXPECT_EQ(fake.resource("/rest/v1/Providers/2").toObject().value("Resources").toArray(),
              json(R"({"r":[{"Name":"orvzelt","Type":"ORVZELT.1.6.5","href":"/rest/v1/Providers/2/orvzelt"}]})")
                  .value("r")
                  .toArray());
    // The registered resource is a known page but has not been written yet, so it answers 204, and
    // a put can create pages below it.
    EXPECT_TRUE(raw(fake, QStringLiteral("rawget"), kA).out.startsWith(QStringLiteral("[204]")));
    EXPECT_TRUE(raw(fake, QStringLiteral("rawput"), payload(kA + "/settings", entry)).out.startsWith("[201]"));

    // An empty path matches nothing and answers 404.
    EXPECT_EQ(raw(fake, QStringLiteral("rawdelete"), QString()).out, QStringLiteral("[404] Not Found\n"));
    // Deleting a provider removes its whole subtree and its link in the collection, and leaves
    // provider 1's data in place.
    EXPECT_EQ(raw(fake, QStringLiteral("rawdelete"), "/rest/v1/Providers/2").out, QStringLiteral("[200] OK\n"));
    EXPECT_FALSE(fake.hasResource("/rest/v1/Providers/2"));
    EXPECT_FALSE(fake.hasResource(kA + "/settings"));
    EXPECT_TRUE(fake.hasResource(kS + "/tasksettings"));
    EXPECT_EQ(fake.resource("/rest/v1/Providers").toObject(),
              json(R"({"links":{"Member":[{"href":"/rest/v1/Providers/1"}]}})"));
    EXPECT_TRUE(raw(fake, QStringLiteral("rawget"), kA).out.startsWith(QStringLiteral("[404]")));

    // A new registration takes the next number.
    raw(fake, QStringLiteral("rawpost"), payload("/rest/v1/Providers", entry));
    EXPECT_TRUE(fake.hasResource("/rest/v1/Providers/3"));
}

TEST_F(Fake, CommandLinesTheAgentMustNotIssueAreRefusedAndFlagged)
{
    FakeRest fake(root, QStringLiteral("registered"));
    const QString file = payload(kA, QJsonObject{{"Mode", "autostage"}});
    // Each line breaks one rule: a missing, misplaced or foreign provider id, a provider id on a
    // read or on orvgooey, an upper-case command, flags out of order, and login with flags other
    // than a single "--nologo" before it.
    const QList<QStringList> lines = {
        {"-d", "-v", "--nologo", "rawput", file},                      // no provider id
        {"-d", "-v", "--nologo", "rawget", kA, kProviderId},          // provider id on a read
        {"-d", "-v", "--nologo", "orvgooey", "--list", "--namespace", "tmp", kProviderId},
        {"-d", "-v", "--nologo", "rawpatch", kProviderId, file},      // provider id not last
        {"-d", "-v", "--nologo", "rawput", file, "--providerid=OTHER"},
        {"-d", "-v", "--nologo", "RAWGET", kA},
        {"-v", "-d", "--nologo", "rawget", kA},
        {"-d", "-v", "--nologo", "login"},
        {"--nologo", "login", kProviderId},
    };
    for (const QStringList& line : lines) {
        const ToolRun answer = run(fake, line);
        EXPECT_EQ(answer.out, QStringLiteral("[400] Bad Request\n")) << line.join(' ').toStdString();
        // Refused lines exit with 2, apart from the 1 of the login prompt and the 0 of a normal
        // answer.
        EXPECT_EQ(answer.exitCode, 2);
    }
    // Each refused line is flagged exactly once.
    EXPECT_EQ(fake.unexpectedCalls().size(), lines.size());
    // The refused puts changed nothing, so "Mode" keeps its seeded "ondemand".
    EXPECT_EQ(fake.resource(kA).toObject().value("Mode").toString(), QStringLiteral("ondemand"));
    EXPECT_FALSE(fake.loggedIn());
}

TEST_F(Fake, LoginPromptAutoLoginAndTokens)
{
    FakeRest fake(root, QStringLiteral("registered"));
    fake.setSwitch("login_required", true);
    fake.setSwitch("login_fails", true);
    const QStringList login{QStringLiteral("--nologo"), QStringLiteral("login")};

    // While login is required and no login has happened, the run prints nothing on stdout, the
    // prompt on stderr, and exits 1. orvgooey prompts the same way.
    const ToolRun prompted = raw(fake, QStringLiteral("rawget"), kA);
    EXPECT_EQ(prompted.out, QString());
    EXPECT_EQ(prompted.err, QStringLiteral("Please login or pass credentials to complete the operation\n"));
    EXPECT_EQ(prompted.exitCode, 1);
    EXPECT_EQ(gooey(fake, "--list --namespace tmp").err, prompted.err);

    // With "login_fails" set, the login output has no "done" in any case, and the logged-in state
    // stays false.
    const ToolRun failed = run(fake, login);
    EXPECT_FALSE(failed.out.contains(QStringLiteral("done"), Qt::CaseInsensitive)) << failed.out.toStdString();
    EXPECT_FALSE(fake.loggedIn());

    fake.setSwitch("login_fails", false);
    fake.setSwitch("autologin", "until_login");
    fake.setSwitch("emit_token", "tok-en.42");
    // A successful login prints "Done" on a line of its own and, because "emit_token" is set, the
    // token header on stderr.
    const ToolRun done = run(fake, login);
    EXPECT_TRUE(done.out.contains(QStringLiteral("\nDone\n"))) << done.out.toStdString();
    EXPECT_TRUE(done.err.contains(QStringLiteral("< X-Auth-Token: tok-en.42\n")));
    EXPECT_TRUE(fake.loggedIn());

    const ToolRun after = raw(fake, QStringLiteral("rawget"), kA);
    EXPECT_TRUE(after.out.startsWith(QStringLiteral("[200] OK")));
    // Once logged in, "-d -v" output on stderr is exactly the request line and the token header,
    // nothing more.
    EXPECT_EQ(after.err, "> GET " + kA + "\n< X-Auth-Token: tok-en.42\n");

    // Before any login, "until_login" announces the automatic login; "always" at every run.
    fake.setLoggedIn(false);
    fake.setSwitch("login_required", false);
    fake.setSwitch("emit_token", QJsonValue());
    // Logged out with "until_login", a read announces the automatic login. After a login the same
    // read is silent on stderr, and "always" announces it again even while logged in.
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), kA).err, QStringLiteral("x-host-auth-method-used AutoLogin\n"));
    run(fake, login);
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), kA).err, QString());
    fake.setSwitch("autologin", "always");
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), kA).err, QStringLiteral("x-host-auth-method-used AutoLogin\n"));
}

TEST_F(Fake, ScriptedFaultsSwitchesAndTriggers)
{
    FakeRest fake(root, QStringLiteral("registered"));
    const QString managers = QStringLiteral("/rest/v1/Managers");
    // The Managers fault matches by trailing wildcard and applies once. The first Systems fault
    // lets one matching run pass, then prints its raw stdout and stderr once. The gooey fault
    // matches write keys starting with CHUNK. The last fault delays one read of Managers/1.
    fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Managers*","status":500,"times":1})"));
    fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Systems","skip":1,"times":1,
                           "raw_stdout":"[404] gone [200]","stderr":"extra noise"})"));
    fake.addFault(json(R"({"cmd":"orvgooey","op":"write","key":"CHUNK*","return_code":3})"));
    fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Managers/1","delay_ms":400,"times":1})"));

    // The first Managers read takes the 500; its one use is spent, so the next read answers
    // normally.
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), managers).out, QStringLiteral("[500] Internal Server Error\n"));
    EXPECT_TRUE(raw(fake, QStringLiteral("rawget"), managers).out.startsWith(QStringLiteral("[200] OK\n{")));
    EXPECT_TRUE(raw(fake, QStringLiteral("rawget"), "/rest/v1/Systems").out.startsWith(QStringLiteral("[200]")));
    const ToolRun scripted = raw(fake, QStringLiteral("rawget"), "/rest/v1/Systems");
    // Scripted stdout is printed as given, followed by a newline, and the normal answer comes back
    // on the third read.
    EXPECT_EQ(scripted.out, QStringLiteral("[404] gone [200]\n"));
    EXPECT_EQ(scripted.err, QStringLiteral("extra noise\n"));
    EXPECT_TRUE(raw(fake, QStringLiteral("rawget"), "/rest/v1/Systems").out.startsWith(QStringLiteral("[200]")));
    orvtest::writeBytes(root.file("/chunk"), "x");
    // The fault's return code replaces the write, so no blob is stored.
    EXPECT_EQ(gooey(fake, "--write --key CHUNK0 --namespace tmp -f " + root.file("/chunk")).out,
              QStringLiteral("ORVREST return code: 3\n"));
    EXPECT_FALSE(fake.hasBlob("tmp", "CHUNK0"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(raw(fake, QStringLiteral("rawget"), "/rest/v1/Managers/1").out.startsWith(QStringLiteral("[200]")));
    EXPECT_GE(timer.elapsed(), 400);
    // The call record names the fault it applied by its zero-based position: the fourth fault
    // added is 3.
    EXPECT_EQ(fake.calls().last().value("fault").toInt(-1), 3);

    fake.setSwitch("qvl_lock", true);
    fake.setSwitch("tpm_unauthorized", true);
    // With both switches on, Managers and Systems answer 401 while Managers/1 still answers 200.
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), managers).out, QStringLiteral("[401] Unauthorized\n"));
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), "/rest/v1/Systems").out, QStringLiteral("[401] Unauthorized\n"));
    EXPECT_TRUE(raw(fake, QStringLiteral("rawget"), "/rest/v1/Managers/1").out.startsWith(QStringLiteral("[200]")));

    // Virtual media: insert and eject, and the connection limit.
    const QString dvd = QStringLiteral("/rest/v1/Managers/1/VirtualMedia/2");
    const QJsonObject insert = json(R"({"Image":"http://h/b.iso","Oem":{"Orv":{"BootOnNextServerReset":false}}})");
    // Inserting an image stores it and sets "Inserted".
    EXPECT_EQ(raw(fake, QStringLiteral("rawpatch"), payload(dvd, insert)).out, QStringLiteral("[200] OK\n"));
    EXPECT_EQ(fake.resource(dvd).toObject().value("Image").toString(), QStringLiteral("http://h/b.iso"));
    EXPECT_TRUE(fake.resource(dvd).toObject().value("Inserted").toBool());
    // The eject payload is hand-written with blanks, so ordinary JSON spacing is read too. A null
    // "Image" removes the member and clears "Inserted".
    const QString eject = payloadText("{ \"path\":\"" + dvd.toUtf8() + "\", \"body\":{ \"Image\": null } }");
    EXPECT_EQ(raw(fake, QStringLiteral("rawpatch"), eject).out, QStringLiteral("[200] OK\n"));
    EXPECT_FALSE(fake.resource(dvd).toObject().contains("Image"));
    EXPECT_FALSE(fake.resource(dvd).toObject().value("Inserted").toBool(true));
    fake.setSwitch("vm_exhausted", true);
    // With the connection limit reached, the insert answers 400 with the error text and the medium
    // stays empty.
    EXPECT_EQ(raw(fake, QStringLiteral("rawpatch"), payload(dvd, insert)).out,
              QStringLiteral("[400] Bad Request\nMaximum number of connections are already established\n"));
    EXPECT_FALSE(fake.resource(dvd).toObject().contains("Image"));

    // The appliance changes its request right after the agent's first patch of its settings.
    const QString fw = kS + "/firmwaredriverbaselinesettings";
    // After the agent's first matching patch, the trigger applies its own patch, so the stored
    // state reads "Pending" instead of "Staging". With "times" 1, the second patch's "Staged"
    // stays.
    fake.addTrigger(json(R"({"cmd":"rawpatch","path":"*/firmwaredriverbaselinesettings","times":1,
        "patch":{"/rest/v1/Providers/1/orvserversettings/firmwaredriverbaselinesettings":
                 {"InstallState":{"State":"Pending"}}}})"));
    raw(fake, QStringLiteral("rawpatch"), payload(fw, json(R"({"InstallState":{"State":"Staging"}})")));
    EXPECT_EQ(fake.resource(fw).toObject().value("InstallState").toObject().value("State").toString(), "Pending");
    raw(fake, QStringLiteral("rawpatch"), payload(fw, json(R"({"InstallState":{"State":"Staged"}})")));
    EXPECT_EQ(fake.resource(fw).toObject().value("InstallState").toObject().value("State").toString(), "Staged");
}

TEST_F(Fake, BlobStoreWritesReadsAndLists)
{
    FakeRest fake(root);
    const QString source = root.file("/number.txt");
    // The three bytes include a NUL and 0xff, so writes and reads must keep binary content.
    orvtest::writeBytes(source, QByteArray("3\0\xff", 3));

    struct Row {
        QString arguments;
        QString out;
    };
    // The second row has a double blank before "-f" and still succeeds. A missing source or an
    // absent key gives 1. A path split at a blank, a trailing extra argument or a key with ".."
    // gives 2. A list prints the keys in name order and then the return code.
    const QList<Row> rows = {
        {"--write --key FWU_N --namespace tmp -f " + source, "Wrote 3 bytes to tmp/FWU_N\nORVREST return code: 0\n"},
        {"--write --key FWU_B --namespace tmp  -f " + source, "Wrote 3 bytes to tmp/FWU_B\nORVREST return code: 0\n"},
        {"--write --key FWU_C --namespace tmp -f " + root.file("/missing"), "ORVREST return code: 1\n"},
        {"--list --namespace tmp", "FWU_B\nFWU_N\nORVREST return code: 0\n"},
        {"--list --namespace empty", "ORVREST return code: 0\n"},
        {"--read --key FWU_N --namespace tmp -f " + root.file("/copy"), "Read 3 bytes from tmp/FWU_N\nORVREST return code: 0\n"},
        {"--read --key NONE --namespace tmp -f " + root.file("/none"), "ORVREST return code: 1\n"},
        {"--write --key K --namespace tmp -f " + root.file("/a b"), "ORVREST return code: 2\n"},   // path split at the blank
        {"--list --namespace tmp extra", "ORVREST return code: 2\n"},
        {"--write --key ../K --namespace tmp -f " + source, "ORVREST return code: 2\n"},
    };
    for (const Row& row : rows) {
        const ToolRun answer = gooey(fake, row.arguments);
        // Only the tail is compared, so lines the tool prints before it do not matter.
        EXPECT_TRUE(answer.out.endsWith(row.out)) << row.arguments.toStdString() << " -> " << answer.out.toStdString();
    }
    EXPECT_EQ(fake.blob("tmp", "FWU_N"), QByteArray("3\0\xff", 3));
    EXPECT_EQ(orvtest::readBytes(root.file("/copy")), QByteArray("3\0\xff", 3));
    EXPECT_EQ(fake.blobKeys("tmp"), (QStringList{"FWU_B", "FWU_N"}));
    // A read of an absent key creates no output file.
    EXPECT_FALSE(QFile::exists(root.file("/none")));
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

TEST_F(Fake, CallLogRecordsEveryRun)
{
    FakeRest fake(root, QStringLiteral("registered"));
    // The payload text is kept before the run because the file is removed afterwards, so the log's
    // "payload_text" must have been captured during the run.
    const QString file = payload(kA + "/settings", QJsonObject{{"RequestStatus", "Staged"}});
    const QByteArray text = orvtest::readBytes(file);
    raw(fake, QStringLiteral("rawpatch"), file);
    QFile::remove(file);   // the agent deletes its payload after the run
    gooey(fake, "--list  --namespace tmp");

    // While the agent's lock is held by another open file, the fake sees it held.
    const QByteArray lockPath = QFile::encodeName(root.file("/var/run/orvrest.lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    raw(fake, QStringLiteral("rawget"), kA);
    ::close(fd);

    // There are three records, in run order, with "seq" counting from 1.
    const QList<QJsonObject> calls = fake.calls();
    ASSERT_EQ(calls.size(), 3);
    const QJsonObject& patch = calls[0];
    EXPECT_EQ(patch.value("seq").toInt(), 1);
    EXPECT_EQ(patch.value("argv").toArray(),
              QJsonArray::fromStringList({"-d", "-v", "--nologo", "rawpatch", file, kProviderId}));
    // The recorded "cwd" has no trailing slash, while workDir() ends with one.
    EXPECT_EQ(patch.value("cwd").toString() + "/", fake.workDir());
    EXPECT_EQ(patch.value("cmd").toString(), QStringLiteral("rawpatch"));
    EXPECT_EQ(patch.value("path").toString(), kA + "/settings");
    EXPECT_TRUE(patch.value("providerid_present").toBool());
    EXPECT_EQ(patch.value("payload_text").toString(), QString::fromUtf8(text));
    // The stored stdout has no trailing newline, though the tool printed one.
    EXPECT_EQ(patch.value("stdout").toString(), QStringLiteral("[200] OK"));
    EXPECT_EQ(patch.value("exit_code").toInt(-1), 0);
    EXPECT_FALSE(patch.value("agent_lock_held").toBool(true));
    EXPECT_FALSE(patch.value("unexpected").toBool(true));
    EXPECT_LE(patch.value("t_start").toDouble(), patch.value("t_end").toDouble());

    EXPECT_EQ(calls[1].value("argv").toArray(),
              QJsonArray::fromStringList({"-d", "-v", "--nologo", "orvgooey", "--list", "", "--namespace", "tmp"}));
    EXPECT_FALSE(calls[1].value("providerid_present").toBool(true));
    // A run without a payload file records null, not an empty string.
    EXPECT_TRUE(calls[1].value("payload_text").isNull());
    EXPECT_EQ(calls[2].value("seq").toInt(), 3);
    EXPECT_TRUE(calls[2].value("agent_lock_held").toBool());
    EXPECT_EQ(fake.calls("rawget").size(), 1);

    fake.clearCalls();
    EXPECT_TRUE(fake.calls().isEmpty());
}

// The installed tool hands its runs to the state folder's server once the first run has started
// it; the Python tool beside it answers a run by itself.
class Served : public Fake
{
protected:
    // The fixture's first read starts the state folder's server. Waiting for its socket and then
    // clearing the log leaves each test only its own records. The base class builds root before
    // fake, which uses it.
    Served()
    {
        raw(fake, QStringLiteral("rawget"), kA);
        EXPECT_TRUE(orvtest::waitUntil([this] { return QFile::exists(fake.stateDir() + "/server.sock"); }));
        fake.clearCalls();
    }

    FakeRest fake{root, QStringLiteral("registered")};
};

TEST_F(Served, ARunAnswersAndIsRecordedAsADirectRun)
{
    struct Row {
        const char* name;
        QStringList args;
        const char* config;
    };
    const QStringList get{"-d", "-v", "--nologo", "rawget"};
    const QList<Row> rows = {
        {"a read", get + QStringList{kA + "/settings"}, "{}"},
        {"an absent page", get + QStringList{"/rest/v1/Nothing"}, "{}"},
        {"a refused line", {"-d", "-v", "rawget", kA}, "{}"},
        {"a patch whose payload lies in the working folder",
         {"-d", "-v", "--nologo", "rawpatch", "payload.json", kProviderId},
         "{}"},
        {"the login prompt", get + QStringList{kA}, R"({"login_required":true})"},
        {"a fault with its own error text and code", get + QStringList{kA},
         R"({"faults":[{"cmd":"rawget","status":500,"stderr":"boom","exit_code":3}]})"},
    };
    // The direct tool lives in the work folder. served == 0 runs it, and served == 1 runs the
    // installed tool through the server.
    const QString direct = fake.workDir() + QStringLiteral("usr/sbin/orvrest-direct");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ToolRun answers[2];
        QJsonObject records[2];
        for (int served = 0; served < 2; ++served) {
            // Seed, config, log and payload are reset before each of the two runs, so both start
            // from the same state and any difference comes from the path the run took.
            fake.seed(QStringLiteral("registered"));
            fake.setConfig(json(row.config));
            fake.clearCalls();
            orvtest::writeBytes(fake.workDir() + "payload.json",
                                "{\"path\":\"" + kA.toUtf8() + "/settings\",\"body\":{\"MessageID\":\"x\"}}");
            answers[served] = runProgram(fake, served ? fake.toolPath() : direct, row.args);
            const QList<QJsonObject> calls = fake.calls();
            ASSERT_EQ(calls.size(), 1);
            records[served] = calls.first();
            // Timestamps always differ between the two runs, so they are removed before the
            // records are compared.
            for (const char* stamp : {"t_start", "t_end"})
                records[served].remove(stamp);
        }
        EXPECT_EQ(answers[1].out, answers[0].out);
        EXPECT_EQ(answers[1].err, answers[0].err);
        EXPECT_EQ(answers[1].exitCode, answers[0].exitCode);
        EXPECT_EQ(records[1], records[0]);
    }
}

TEST_F(Served, ARunWaitingOutAFaultsDelayHoldsUpNoOtherAndEndsUnrecordedWithItsTool)
{
    // The hang of 600 seconds lasts far longer than the ceiling, so the test can only finish if
    // other runs are served meanwhile and the hung one is killed.
    fake.addFault(json(R"({"cmd":"rawget","path":"/rest/v1/Managers","hang_s":600,"times":1})"));
    QProcess hung;
    hung.setWorkingDirectory(fake.workDir());
    hung.start(fake.toolPath(), {"-d", "-v", "--nologo", "rawget", "/rest/v1/Managers"});
    ASSERT_TRUE(hung.waitForStarted(orvtest::kCeilingMs));
    // The fault is taken, its count spent, before its wait begins.
    ASSERT_TRUE(orvtest::waitUntil(
        [this] { return fake.config().value("faults").toArray().at(0).toObject().value("times").toInt() == 0; }));

    // A read answers while the hung run is still waiting out its fault.
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), kA).exitCode, 0);
    hung.kill();
    ASSERT_TRUE(hung.waitForFinished(orvtest::kCeilingMs));
    EXPECT_EQ(raw(fake, QStringLiteral("rawget"), kA).exitCode, 0);

    // Only the two reads are recorded; the killed run left no record.
    const QList<QJsonObject> calls = fake.calls();
    ASSERT_EQ(calls.size(), 2);
    for (const QJsonObject& call : calls)
        EXPECT_EQ(call.value("path").toString(), kA);
}

}  // namespace
