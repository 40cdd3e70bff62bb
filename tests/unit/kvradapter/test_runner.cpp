// Running the REST tool: argument vectors, status reading, retries and their waits, logins, the
// shared lock and what reaches the log, against the fake tool.

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "casename.h"
#include "fakerest.h"
#include "global.h"
#include "kvradaptertest.h"
#include "orvtoolsconstants.h"
#include "testsupport.h"

using orvtest::argvOf;
using orvtest::FakeRest;
using orvtest::json;
using orvtest::ScopedEnv;

namespace {

const QString kProviderId = QStringLiteral("--providerid=ORVZELT-PROVIDER");
const QString kA = QStringLiteral("/rest/v1/Providers/2/orvzelt");

// Whether another open file description holds the lock on path.
bool lockedElsewhere(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Puts a shell wrapper in front of the installed fake: its start number dieAt (1-based) dies at
// once, a tool run that does not complete; every start records the mode of an existing fifth
// argument (the payload file) in "<tool>.modes".
void wrapTool(const FakeRest& fake, int dieAt)
{
    const QString tool = fake.toolPath();
    ASSERT_TRUE(QFile::rename(tool, tool + QStringLiteral(".real")));
    orvtest::writeBytes(tool, QStringLiteral("#!/bin/sh\n"
                                             "n=$(cat \"$0.count\" 2>/dev/null || echo 0)\n"
                                             "n=$((n + 1))\n"
                                             "echo \"$n\" > \"$0.count\"\n"
                                             "if [ \"$n\" = %1 ]; then kill -KILL $$; fi\n"
                                             "if [ -f \"$5\" ]; then stat -c %a \"$5\" >> \"$0.modes\"; fi\n"
                                             "exec \"$0.real\" \"$@\"\n")
                                  .arg(dieAt)
                                  .toUtf8());
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

class Runner : public AdapterTest
{
protected:
    // Retry waits of 50 and 100 ms.
    ScopedEnv scale{"ORVZELT_TEST_TIME_SCALE", "0.01"};
};

TEST_F(Runner, ReadsTheResultFromTheFirstStatusInTheOutput)
{
    CKVRAdapter adapter(appDir());
    struct Row {
        QString command;
        QByteArray output;
        RetCode expected;
    };
    const QList<Row> rows = {
        {REST_GET, "[200] OK\n{\"a\":\"b\"}", OK},
        {REST_GET, "[200] OK", REST_NO_JSON_BODY},
        {QStringLiteral("RAWGET"), "[200] OK", OK},   // only the exact command word needs a body
        {REST_PUT, "[200] OK", OK},
        {REST_POST, "[201] Created\nLocation: /rest/v1/Providers/2", OK},
        {REST_PATCH, "[412] Precondition Failed", StateChangedInServerSettings},
        {REST_PUT, "[500] Internal Server Error", REST_INTERNAL_SERVER_ERROR},
        {REST_GET, "[204] No Content", REST_NO_CONTENT},
        {REST_PUT, "[400] Bad Request", REST_BAD_REQUEST},
        {REST_GET, "[401] Unauthorized", REST_UNAUTHORIZED},
        {REST_GET, "[404] Not Found\n[200] OK\n{\"a\":\"b\"}", REST_NOT_FOUND},
        {REST_DELETE, "[503] Service Unavailable", REST_UNKNOWN_RESULT},
        {REST_GET, "no status here {\"a\":\"b\"}", REST_UNKNOWN_RESULT},
        {REST_GET, "[20] [2000] {\"a\":\"b\"}", REST_UNKNOWN_RESULT},
        {REST_PUT, QByteArray("\0[200] OK", 9), REST_UNKNOWN_RESULT},   // read up to the first NUL
        {REST_ORVGOOEY, "key1\nORVREST return code: 0", OK},
        {QStringLiteral("OrvGooey"), "ORVREST return code: 0", OK},
        {REST_ORVGOOEY, "ORVREST return code: 1", REST_UNKNOWN_RESULT},
        {REST_ORVGOOEY, "orvrest return code: 0", REST_UNKNOWN_RESULT},
        {REST_ORVGOOEY, "[200] OK", REST_UNKNOWN_RESULT},
    };
    for (const Row& row : rows) {
        QByteArray output = row.output;
        EXPECT_EQ(adapter.validateORVRESTReturnCode(row.command, output), row.expected)
            << row.command.toStdString() << ": " << row.output.toStdString();
    }
}

TEST_F(Runner, BuildsTheArgumentVectorAndRunsInTheToolFolder)
{
    FakeRest fake(root, QStringLiteral("registered"));
    fake.addFault(json(R"({"cmd":"orvgooey","return_code":0})"));
    CKVRAdapter adapter(appDir());
    struct Row {
        QString command;
        QString argument;
        QStringList tail;   // the arguments after "-d -v --nologo"
    };
    const QList<Row> rows = {
        {REST_GET, kA, {"rawget", kA}},
        {REST_PUT, "/p/JsonPayload.txt", {"rawput", "/p/JsonPayload.txt", kProviderId}},
        {REST_PATCH, "/p/a b.txt", {"rawpatch", "/p/a b.txt", kProviderId}},
        {REST_POST, "/p/JsonPayload.txt", {"rawpost", "/p/JsonPayload.txt", kProviderId}},
        {REST_DELETE, kA, {"rawdelete", kA, kProviderId}},
        {REST_ORVGOOEY, "--list --namespace tmp", {"orvgooey", "--list", "--namespace", "tmp"}},
        {REST_ORVGOOEY, "--list", {"orvgooey", "--list"}},
        {REST_ORVGOOEY, " --list  --namespace tmp ", {"orvgooey", "", "--list", "", "--namespace", "tmp", ""}},
        // Splitting ignores case; leaving out the provider id does not.
        {"ORVGOOEY", "--list --namespace tmp", {"ORVGOOEY", "--list", "--namespace", "tmp", kProviderId}},
        {"RAWGET", kA, {"RAWGET", kA, kProviderId}},
    };
    for (const Row& row : rows) {
        fake.clearCalls();
        QByteArray output;
        adapter.runORVREST(row.command, row.argument, output);
        const QList<QJsonObject> calls = fake.calls();
        ASSERT_FALSE(calls.isEmpty()) << row.command.toStdString() << " " << row.argument.toStdString();
        const QStringList expected = QStringList{"-d", "-v", "--nologo"} + row.tail;
        EXPECT_EQ(argvOf(calls.first()), expected);
        EXPECT_EQ(QDir(calls.first().value("cwd").toString()), QDir(fake.workDir()));
        EXPECT_TRUE(log.contains("Running orvrest command with: " + expected.join(' ')));
    }
}

TEST_F(Runner, AnArgumentThatIsNoPathNeverReachesTheTool)
{
    // A controller could hand over an href that the tool would read as one of its options, or one
    // (or a blob namespace) that a control character would cut short or break into lines.
    FakeRest fake(root, QStringLiteral("registered"));
    CKVRAdapter adapter(appDir());
    const char* const noPath = "not a path beginning with \"/\"";
    const struct {
        QString command;
        QString argument;
        const char* shown;  // as the log shows it; null: the argument itself
        const char* why;
    } rows[] = {
        {REST_GET, "--output=/etc/passwd", nullptr, noPath},
        {REST_GET, "rest/v1/Systems", nullptr, noPath},
        {REST_GET, "", nullptr, noPath},
        {REST_DELETE, "", nullptr, noPath},
        {REST_DELETE, "-f", nullptr, noPath},
        {REST_PUT, "payload.txt", nullptr, noPath},
        {REST_GET, "/rest/v1/Systems\n-f", "/rest/v1/Systems\\n-f", "it holds a control character (U+000A)"},
        {REST_DELETE, QStringLiteral("/rest/v1/a") + QChar(0) + "/b", "/rest/v1/a\\0/b",
         "it holds a control character (U+0000)"},
        {REST_ORVGOOEY, "--list --namespace cfg\x7f", "--list --namespace cfg\\x7f",
         "it holds a control character (U+007F)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command.toStdString() + " " + row.argument.toStdString());
        QByteArray output = "untouched";
        EXPECT_EQ(adapter.runORVREST(row.command, row.argument, output), GENERAL_FAILURE);
        EXPECT_EQ(output, QByteArray("untouched"));
        EXPECT_EQ(log.levelOf(QStringLiteral("Refusing to run orvrest %1 with \"%2\": %3")
                                  .arg(row.command, row.shown ? QString(row.shown) : row.argument, row.why)),
                  QStringLiteral("[ERROR]"));
        QSharedPointer<CHIntent> out;
        if (row.command == REST_GET) {
            EXPECT_EQ(adapter.funcKVRGet(row.argument, out), GENERAL_FAILURE);
        }
    }
    EXPECT_TRUE(fake.calls().isEmpty());
}

TEST_F(Runner, RetriesTransientResultsTwiceWithGrowingWaits)
{
    FakeRest fake(root, QStringLiteral("registered"));
    CKVRAdapter adapter(appDir());
    struct Row {
        QString command;
        QJsonObject fault;
        RetCode expected;
        int attempts;
    };
    const QList<Row> rows = {
        {REST_GET, json(R"({"cmd":"rawget","raw_stdout":"[200] OK"})"), REST_NO_JSON_BODY, 3},
        {REST_GET, json(R"({"cmd":"rawget","raw_stdout":"no status here"})"), REST_UNKNOWN_RESULT, 3},
        {REST_GET, json(R"({"cmd":"rawget","status":500})"), REST_INTERNAL_SERVER_ERROR, 3},
        {REST_ORVGOOEY, json(R"({"cmd":"orvgooey","return_code":1})"), REST_UNKNOWN_RESULT, 3},
        {REST_GET, json(R"({"cmd":"rawget","status":500,"times":1})"), OK, 2},
        {REST_GET, json(R"({"cmd":"rawget","status":204})"), REST_NO_CONTENT, 1},
        {REST_GET, json(R"({"cmd":"rawget","status":404})"), REST_NOT_FOUND, 1},
        {REST_GET, json(R"({"cmd":"rawget","status":412})"), StateChangedInServerSettings, 1},
    };
    const QString argumentFor[] = {kA, QStringLiteral("--list --namespace tmp")};
    for (const Row& row : rows) {
        SCOPED_TRACE(QJsonDocument(row.fault).toJson(QJsonDocument::Compact).toStdString());
        fake.clearCalls();
        QJsonObject config = fake.config();
        config["faults"] = QJsonArray{row.fault};
        fake.setConfig(config);
        const int retriesBefore = count("Retrying orvrest operation");

        QByteArray output;
        EXPECT_EQ(adapter.runORVREST(row.command, argumentFor[row.command == REST_ORVGOOEY], output), row.expected);

        const QList<QJsonObject> calls = fake.calls();
        ASSERT_EQ(calls.size(), row.attempts);
        EXPECT_EQ(count("Retrying orvrest operation") - retriesBefore, row.attempts - 1);
        double wait = 0.05;
        for (int i = 1; i < calls.size(); ++i, wait *= 2)
            EXPECT_GE(calls[i]["t_start"].toDouble() - calls[i - 1]["t_end"].toDouble(), wait) << "before attempt " << i + 1;
        // The output is the final run's.
        EXPECT_EQ(output, calls.last()["stdout"].toString().toUtf8().trimmed());
    }
    EXPECT_TRUE(fake.unexpectedCalls().isEmpty());
}

TEST_F(Runner, WaitsFiveThenTenSecondsBetweenAttempts)
{
    ScopedEnv unscaled("ORVZELT_TEST_TIME_SCALE", "1");
    FakeRest fake(root, QStringLiteral("registered"));
    fake.addFault(json(R"({"cmd":"rawget","raw_stdout":"[200] OK"})"));
    CKVRAdapter adapter(appDir());
    // The waits as asked for, unscaled; taken by the test, not the clock (the table above waits
    // them out, scaled).
    QList<int> waits;
    orvtest::ScopedWaitHook recorded([&waits](int msecs) { waits << msecs; });
    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), REST_NO_JSON_BODY);
    EXPECT_EQ(fake.calls().size(), 3);
    EXPECT_EQ(waits, (QList<int>{5000, 10000}));
}

TEST_F(Runner, LogsInWhenTheToolAsksAndRerunsOnce)
{
    struct Row {
        bool loginFails;
        RetCode expected;
        QStringList commands;
    };
    const QList<Row> rows = {
        {false, OK, {"rawget", "login", "rawget"}},
        {true, REST_LOGIN_FAILED, {"rawget", "login", "rawget", "login", "rawget", "login"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.loginFails ? "login fails" : "login succeeds");
        FakeRest fake(root, QStringLiteral("registered"));
        fake.setSwitch("login_required", true);
        fake.setSwitch("login_fails", row.loginFails);
        fake.clearCalls();
        orvtest::writeBytes(cacheFile(), "{\"ZirmFWVersion\":\"2.30\"}");
        const int prompts = count("orvrest requires login");
        const int failedLogins = count("Failed to login to Zirm");
        CKVRAdapter adapter(appDir());
        QString value;
        ASSERT_TRUE(adapter.readFromKVRFileCache(KVR_FILE_CACHE_ENTRY_ZIRM_FW_VERSION, value));

        QByteArray output;
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), row.expected);
        QStringList commands;
        for (const QJsonObject& call : fake.calls()) {
            commands << call["cmd"].toString();
            EXPECT_TRUE(call["agent_lock_held"].toBool()) << "call " << call["seq"].toInt();
        }
        EXPECT_EQ(commands.join(' '), row.commands.join(' '));
        EXPECT_EQ(argvOf(fake.calls("login").first()), (QStringList{"--nologo", "login"}));
        EXPECT_EQ(count("orvrest requires login") - prompts, row.loginFails ? 3 : 1) << "per attempt";
        EXPECT_EQ(count("Failed to login to Zirm") - failedLogins, row.loginFails ? 3 : 0);
        // A login keeps the link cache, in memory and on disk: a new session changes no href.
        EXPECT_TRUE(QFile::exists(cacheFile()));
        EXPECT_TRUE(CKVRAdapterTestPeer::loaded(adapter));
        EXPECT_EQ(output.startsWith("[200] OK\n{"), !row.loginFails);
    }
}

TEST_F(Runner, AutoLoginNoticeLogsInWithoutChangingTheResult)
{
    for (const bool loginFails : {false, true}) {
        FakeRest fake(root, QStringLiteral("registered"));
        fake.setSwitch("autologin", "always");
        fake.setSwitch("login_fails", loginFails);
        fake.clearCalls();
        CKVRAdapter adapter(appDir());
        QByteArray output;
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
        EXPECT_EQ(fake.calls("login").size(), 1);
        EXPECT_TRUE(log.contains("AutoLogin is detected. ORV ZELT will now explicitly login to Zirm"));
        if (loginFails)
            EXPECT_EQ(log.levelOf("Failed to login to Zirm"), QStringLiteral("[ERROR]"));
        else
            EXPECT_EQ(log.levelOf("Zirm login successful"), QStringLiteral("[INFO]"));
    }
    EXPECT_EQ(count("Retrying orvrest operation"), 0);
}

TEST_F(Runner, KeepsSessionTokensOutOfTheLog)
{
    const QString absent = QStringLiteral("/rest/v1/Nothing");
    for (const QString& token : {QStringLiteral("a1B2c3D4e5"), QStringLiteral("eyJh.b-c_d/e+f=="),
                                 QStringLiteral("tok en;with spaces")}) {
        SCOPED_TRACE(token.toStdString());
        FakeRest fake(root, QStringLiteral("registered"));
        fake.setSwitch("emit_token", token);
        fake.setSwitch("login_required", true);
        fake.addFault(json(R"({"cmd":"rawget","stderr":"x-auth-token: lower-case-too"})"));
        fake.clearCalls();
        CKVRAdapter adapter(appDir());
        QByteArray output;
        EXPECT_EQ(adapter.runORVREST(REST_GET, absent, output), REST_NOT_FOUND);
        EXPECT_EQ(fake.calls("login").size(), 1);

        const QString text = log.text();
        EXPECT_FALSE(text.contains(token));
        EXPECT_FALSE(text.contains(QStringLiteral("lower-case-too")));
        EXPECT_FALSE(text.contains(QStringLiteral("auth-token"), Qt::CaseInsensitive));
        // The rest of the streams is logged: the operation's, and the login's own.
        EXPECT_TRUE(log.contains("Output from orvrest: [404] Not Found"));
        EXPECT_TRUE(text.contains("Debug output from orvrest: > GET " + absent + "\n"));
        EXPECT_TRUE(text.contains("Output from orvrest: Logging in...\n  Done"));
        EXPECT_TRUE(text.contains("StdError from orvrest: > POST /rest/v1/Sessions\n"));
    }
}

TEST_F(Runner, KeepsCredentialsOutOfTheLog)
{
    struct Row {
        const char* name;
        QString stdoutText;     // after the status line of a refused read
        QString stderrText;
        QStringList secrets;    // never logged
        QStringList logged;     // logged as they stand
    };
    const QList<Row> rows = {
        {"header lines of every kind, in any case",
         "",
         "> GET /x HTTP/1.1\n> Authorization: Basic dXNlcjpwYXNz\n> proxy-AUTHORIZATION: Bearer pr0xy\n"
         "> Cookie: session=c00kie; theme=dark\n< Set-Cookie: sid=s3tc00kie; Path=/\n< X-Auth-Token: t0k3n\n< Server: "
         "zirm",
         {"dXNlcjpwYXNz", "pr0xy", "c00kie", "s3tc00kie", "t0k3n", "Authorization", "Cookie"},
         {"Debug output from orvrest: > GET /x HTTP/1.1\n>\n>\n>\n<\n<\n< Server: zirm"}},
        {"members holding a token, a password or a secret",
         "{\"UserName\": \"admin\", \"Password\":\"hun\\\"ter2\", \"X-Auth-Token\": \"tok\", \"oem_token\":42, "
         "\"ClientSecret\" : \"shh\", \"Passwd\": null}",
         "",
         {"hun", "ter2", "\"tok\"", "\"oem_token\":42", "shh"},
         {"Output from orvrest: [404] Not Found\n{\"UserName\": \"admin\", \"Password\":\"****\", \"X-Auth-Token\": "
          "\"****\", "
          "\"oem_token\":\"****\", \"ClientSecret\" : \"****\", \"Passwd\": \"****\"}"}},
        // An "@" in a path hides what comes before it too: the mask shows less, never more.
        {"passwords of URLs",
         "{\"Image\": \"https://ops:p%40ss@images.example/b.iso\"}",
         "> PATCH ftp://u:pw@host/x and http://host:8080/y@z",
         {"p%40ss", ":pw@"},
         {"Output from orvrest: [404] Not Found\n{\"Image\": \"https://****@images.example/b.iso\"}",
          "Debug output from orvrest: > PATCH ftp://****@host/x and http://****@z"}},
        // The JSON gives an address member its bounds where the rule for free text finds none (a
        // quote or a blank, and a "/"): a member named for an address, or one with a scheme, in
        // every object and list of the answer.
        {"addresses whose bounds a JSON answer gives",
         "{\"UriBaseline\": \"http://ops:it's/x@h/b.iso\", \"list\": [\"ftp://u:a b/c@g/\", 7], "
         "\"BaselineUri\": \"ops:q'r/s@h/x\", \"Next\": \"http:\\/\\/v:t'u\\/w@h\\/y\"} and {\"Image\": \"https://w:a "
         "b/d@h/\"}",
         "",
         {"it's/x", "a b/c", "q'r/s", "t'u", "a b/d"},
         {"Output from orvrest: [404] Not Found\n{\"UriBaseline\": \"http://****@h/b.iso\", \"list\": "
          "[\"ftp://****@g/\", 7], "
          "\"BaselineUri\": \"****@h/x\", \"Next\": \"http://****@h/y\"} and {\"Image\": \"https://****@h/\"}"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeRest fake(root, QStringLiteral("registered"));
        QJsonObject fault{{"cmd", "rawget"}, {"raw_stdout", "[404] Not Found\n" + row.stdoutText}};
        if (!row.stderrText.isEmpty())
            fault.insert("stderr", row.stderrText);
        fake.addFault(fault);
        const QString before = log.text();
        CKVRAdapter adapter(appDir());
        QByteArray output;
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), REST_NOT_FOUND);
        const QString written = log.text().mid(before.size());
        for (const QString& secret : row.secrets)
            EXPECT_FALSE(written.contains(secret, Qt::CaseInsensitive)) << secret.toStdString();
        for (const QString& message : row.logged)
            EXPECT_TRUE(log.contains(message)) << message.toStdString();
    }
}

TEST_F(Runner, LogsAtMost64KiBOfARun)
{
    FakeRest fake(root, QStringLiteral("registered"));
    const QString big = QString(50000, QLatin1Char('o'));
    fake.addFault(QJsonObject{{"cmd", "rawget"}, {"raw_stdout", "[404] " + big}, {"stderr", big}});
    CKVRAdapter adapter(appDir());
    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), REST_NOT_FOUND);
    // The output whole (50006 characters), the debug output in what is left of 64 KiB.
    EXPECT_TRUE(log.contains(QStringLiteral("Output from orvrest: [404] ") + big));
    EXPECT_TRUE(log.contains(QStringLiteral("Debug output from orvrest: ") + big.left(64 * 1024 - 50006) +
                             QStringLiteral("\n[34470 more characters not logged]")));
}

// An answer is read as it comes and taken only whole: past 64 MiB the tool is stopped and the run
// fails at once, never retried and never parsed cut.
TEST_F(Runner, AnAnswerPastItsCapFailsTheRun)
{
    struct Row {
        const char* name;
        qint64 padding;  // blanks after the answer
        RetCode result;
    };
    const Row rows[] = {
        {"past a host tool's cap", CGlobal::HOST_TOOL_OUTPUT_CAP, OK},
        {"past an answer's cap", CGlobal::ANSWER_OUTPUT_CAP, GENERAL_FAILURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeRest fake(root, QStringLiteral("registered"));
        fake.addFault(QJsonObject{{"cmd", "rawget"}, {"pad_bytes", row.padding}});
        const QString stopped = QStringLiteral("orvrest wrote more than %1 bytes of output; it was stopped and its run "
                                               "counts as failed")
                                    .arg(CGlobal::ANSWER_OUTPUT_CAP);
        const int stoppedBefore = count(stopped);
        const int failedBefore = count("Failed to execute orvrest command");
        CKVRAdapter adapter(appDir());
        QByteArray output;
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), row.result);
        EXPECT_EQ(count(stopped) - stoppedBefore, row.result == OK ? 0 : 1);
        EXPECT_EQ(count("Failed to execute orvrest command") - failedBefore, row.result == OK ? 0 : 1);
        EXPECT_EQ(output.startsWith("[200]"), row.result == OK);
    }
    EXPECT_EQ(log.levelOf(QStringLiteral("orvrest wrote more than %1 bytes of output; it was stopped and its run "
                                         "counts as failed")
                              .arg(CGlobal::ANSWER_OUTPUT_CAP)),
              QStringLiteral("[ERROR]"));
    EXPECT_EQ(count("Retrying orvrest operation"), 0);
}

TEST_F(Runner, ARunThatDoesNotCompleteKeepsThePreviousResult)
{
    struct Row {
        int dieAt;
        RetCode expected;
        int fakeCalls;
        int retries;
    };
    const QList<Row> rows = {
        {1, GENERAL_FAILURE, 0, 0},   // nothing to retry yet
        {2, OK, 2, 2},                // the first attempt's 31 stands and the third attempt runs
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dieAt);
        FakeRest fake(root, QStringLiteral("registered"));
        fake.addFault(json(R"({"cmd":"rawget","raw_stdout":"no status here","times":1})"));
        fake.clearCalls();
        wrapTool(fake, row.dieAt);
        const int retriesBefore = count("Retrying orvrest operation");
        const int failuresBefore = count("Failed to execute orvrest command");
        CKVRAdapter adapter(appDir());
        QByteArray output = "stale";
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), row.expected);
        EXPECT_EQ(fake.calls().size(), row.fakeCalls);
        EXPECT_EQ(count("Retrying orvrest operation") - retriesBefore, row.retries);
        EXPECT_EQ(count("Failed to execute orvrest command") - failuresBefore, 1);
        EXPECT_EQ(output.isEmpty(), row.expected != OK);
        QFile::remove(fake.toolPath());
        QFile::rename(fake.toolPath() + ".real", fake.toolPath());
        QFile::remove(fake.toolPath() + ".count");
    }
}

// The lock's folder must be root's alone: where it is missing, or where others may write (a lock
// there another user could hold or swap), no lock is taken and nothing runs.
TEST_F(Runner, WithoutTheLockFolderNothingRuns)
{
    const QString folder = QFileInfo(lockFile()).absolutePath();
    const QString notRootsAlone =
        folder + " is no folder of root's that only root may write: the REST tool's lock is not taken there";
    struct Row {
        const char* name;
        std::function<void()> spoil;
    };
    const Row rows[] = {
        {"missing", [&] { QDir(folder).removeRecursively(); }},
        {"everyone may write",
         [&] {
             QDir().mkpath(folder);
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeRest fake(root, QStringLiteral("registered"));
        row.spoil();
        const int before = count("Unable to lock orvrest.lock");
        const int notCreated = count("Unable to create " + lockFile() + " file");
        const int refused = count(notRootsAlone);
        CKVRAdapter adapter(appDir());
        EXPECT_EQ(count("Unable to create " + lockFile() + " file") - notCreated, 1);
        EXPECT_EQ(count(notRootsAlone) - refused, 1);
        QByteArray output = "untouched";
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), GENERAL_FAILURE);
        EXPECT_EQ(adapter.runORVREST(REST_PUT, kA, output), GENERAL_FAILURE);
        EXPECT_EQ(count("Unable to lock orvrest.lock") - before, 2);
        EXPECT_EQ(output, QByteArray("untouched"));
        EXPECT_EQ(adapter.lockORVREST(), 1);
        EXPECT_EQ(adapter.unlockORVREST(), 1);
        EXPECT_TRUE(fake.calls().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(lockFile()));
    }
}

// Another user's process holding a lock on a file: it opens the file, becomes "nobody", locks
// it and keeps the lock until the holder goes.
class ForeignLockHolder
{
public:
    explicit ForeignLockHolder(const QString& path)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        const QByteArray name = QFile::encodeName(path);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(name.constData(), O_RDWR);
            char done = 0;
            if (fd >= 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && ::flock(fd, LOCK_EX) == 0)
                done = 1;
            ssize_t ignored = ::write(ready[1], &done, 1);
            ::close(m_release[1]);
            ignored = ::read(m_release[0], &done, 1);   // until the holder goes
            (void)ignored;
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char done = 0;
        m_holding = ::read(ready[0], &done, 1) == 1 && done == 1;
        ::close(ready[0]);
    }
    ~ForeignLockHolder()
    {
        if (m_pid <= 0)
            return;
        ::close(m_release[1]);
        ::waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }
    static constexpr uid_t kNobody = 65534;

private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_holding = false;
};

// The content of a file planted at the lock file's name (the agent's own lock file stays empty).
const QByteArray kPlanted = "planted";

// What may be found at the lock file's name before the agent starts. Only the agent's own file
// is used; anything else is replaced, and the agent works at once in every case.
struct PlantedLock {
    const char* name;
    // Puts something at the lock path; `beside` is a folder for link targets and second names.
    std::function<void(const QString& lockPath, const QString& beside)> plant;
    bool kept;           // the agent uses the very file that was there
    bool foreignHolder;  // another user holds a lock on it
};

ORVTEST_PRINT_BY_NAME(PlantedLock)

class LockFile : public Runner, public ::testing::WithParamInterface<PlantedLock>
{
};

TEST_P(LockFile, OnlyTheAgentsOwnFileIsUsed)
{
    if (const QString why = orvtest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << "planting other users' files: " << why.toStdString();
    FakeRest fake(root, QStringLiteral("registered"));
    const QString beside = root.file("/elsewhere");
    QDir().mkpath(beside);
    GetParam().plant(lockFile(), beside);
    std::unique_ptr<ForeignLockHolder> holder;
    if (GetParam().foreignHolder) {
        holder.reset(new ForeignLockHolder(lockFile()));
        ASSERT_TRUE(holder->holding());
    }
    const QMap<QString, QByteArray> besideBefore = [&] {
        QMap<QString, QByteArray> files;
        for (const QFileInfo& info : QDir(beside).entryInfoList(QDir::Files))
            files.insert(info.fileName(), orvtest::readBytes(info.filePath()) + QByteArray::number(info.permissions()));
        return files;
    }();

    CKVRAdapter adapter(appDir());
    struct stat used;
    ASSERT_EQ(::lstat(QFile::encodeName(lockFile()).constData(), &used), 0);
    EXPECT_TRUE(S_ISREG(used.st_mode));
    EXPECT_EQ(used.st_uid, ::geteuid());
    EXPECT_EQ(used.st_mode & 07777, 0600u);
    EXPECT_EQ(used.st_nlink, 1u);
    ASSERT_EQ(orvtest::readBytes(lockFile()) == kPlanted, GetParam().kept) << "a planted file is never used";

    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
    ASSERT_EQ(fake.calls().size(), 1);
    EXPECT_TRUE(fake.calls().first()["agent_lock_held"].toBool());
    QMap<QString, QByteArray> besideAfter;
    for (const QFileInfo& info : QDir(beside).entryInfoList(QDir::Files))
        besideAfter.insert(info.fileName(), orvtest::readBytes(info.filePath()) + QByteArray::number(info.permissions()));
    EXPECT_EQ(besideAfter, besideBefore) << "nothing reached through the name is touched";
    const QStringList aside = QDir(QFileInfo(lockFile()).absolutePath())
                                  .entryList({"orvrest.lock?*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    EXPECT_TRUE(aside.isEmpty()) << aside.join(' ').toStdString();
}

void writeOwn(const QString& path, QFileDevice::Permissions permissions)
{
    orvtest::writeBytes(path, kPlanted);
    QFile::setPermissions(path, permissions);
}

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Runs `command` as another user, who may write into the lock's folder for that while (as an
// earlier version's lock folder, "/tmp", let everyone); "$L" is the lock file's path there. The
// folder is root's alone again afterwards, with what the user left in it.
void plantAsNobody(const QString& lock, const QString& command)
{
    const QString folder = QFileInfo(lock).absolutePath();
    const QString parent = QFileInfo(folder).absolutePath();  // "<root>/var"
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(parent).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(parent).absolutePath()).constData(), 0755), 0);
    QByteArray errors;
    const int planted = orvtest::runAsNobody("L=" + orvtest::shellQuote(lock) + "; " + command, &errors);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(planted, 0) << errors.constData();
}

INSTANTIATE_TEST_SUITE_P(
    Runner, LockFile,
    ::testing::Values(
        PlantedLock{"Nothing", [](const QString&, const QString&) {}, false, false},
        PlantedLock{"TheAgentsOwnFile", [](const QString& lock, const QString&) { writeOwn(lock, kOwnerOnly); }, true,
                    false},
        PlantedLock{"OwnFileOthersMayWrite",
                    [](const QString& lock, const QString&) {
                        writeOwn(lock, kOwnerOnly | QFileDevice::WriteGroup | QFileDevice::WriteOther);
                    },
                    false, false},
        PlantedLock{"AnotherUsersFileLockedByThatUser",
                    [](const QString& lock, const QString&) {
                        writeOwn(lock, kOwnerOnly | QFileDevice::ReadOther);
                        ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), ForeignLockHolder::kNobody,
                                          ForeignLockHolder::kNobody),
                                  0);
                    },
                    false, true},
        PlantedLock{"ALinkToAFile",
                    [](const QString& lock, const QString& beside) {
                        orvtest::writeBytes(beside + "/secret", "keep me");
                        QFile::setPermissions(beside + "/secret", kOwnerOnly);
                        QFile::link(beside + "/secret", lock);
                    },
                    false, false},
        PlantedLock{
            "ADanglingLink",
            [](const QString& lock, const QString& beside) { QFile::link(beside + "/made-through-link", lock); }, false,
            false},
        PlantedLock{"ASecondNameOfAnotherFile",
                    [](const QString& lock, const QString& beside) {
                        writeOwn(beside + "/other", kOwnerOnly);
                        ASSERT_EQ(::link(QFile::encodeName(beside + "/other").constData(),
                                         QFile::encodeName(lock).constData()),
                                  0);
                    },
                    false, false},
        PlantedLock{"AnEmptyFolder", [](const QString& lock, const QString&) { QDir().mkpath(lock); }, false, false},
        PlantedLock{"AUsersFolderHoldingFiles",
                    [](const QString& lock, const QString&) {
                        plantAsNobody(lock,
                                      "mkdir \"$L\" \"$L/sub\" && echo x > \"$L/file\" && echo y > \"$L/sub/.hidden\"");
                    },
                    false, false},
        PlantedLock{"AUsersFolderHoldingALinkToAFile",
                    [](const QString& lock, const QString& beside) {
                        orvtest::writeBytes(beside + "/secret", "keep me");
                        QFile::setPermissions(beside + "/secret", kOwnerOnly);
                        plantAsNobody(lock, "mkdir \"$L\" && ln -s " + orvtest::shellQuote(beside + "/secret")
                                                + " \"$L/secret\" && ln -s " + orvtest::shellQuote(beside)
                                                + " \"$L/folder\"");
                    },
                    false, false},
        PlantedLock{"AFifo",
                    [](const QString& lock, const QString&) {
                        ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0666), 0);
                    },
                    false, false}),
    orvtest::CaseName());

// A user who holds "orvrest.lock" in "/tmp", where an earlier version kept it, or puts something
// there again each time it is gone, stops nothing: the lock lies in root's own folder, where the
// user can make no entry at all, and the user's file is left alone.
TEST_F(Runner, AUserHoldingTheOldPlaceStopsNothing)
{
    if (const QString why = orvtest::whyNoOtherUser(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    FakeRest fake(root, QStringLiteral("registered"));
    orvtest::openToLocalUsers(root);
    const QString oldPlace = root.file("/tmp/orvrest.lock");
    ASSERT_EQ(orvtest::runAsNobody("touch " + orvtest::shellQuote(oldPlace)), 0);
    ForeignLockHolder holder(oldPlace);
    ASSERT_TRUE(holder.holding());
    const QString folder = QFileInfo(lockFile()).absolutePath();
    for (const QString& entry : {lockFile(), folder + "/orvrest.lock.planted"})
        EXPECT_NE(orvtest::runAsNobody("touch " + orvtest::shellQuote(entry) + " 2>/dev/null"), 0)
            << "the user made " << entry.toStdString();

    CKVRAdapter adapter(appDir());
    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
    ASSERT_EQ(fake.calls().size(), 1);
    EXPECT_TRUE(fake.calls().first()["agent_lock_held"].toBool());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 022, 0u) << "only root may write the lock's folder";
    EXPECT_EQ(QFileInfo(oldPlace).ownerId(), ForeignLockHolder::kNobody) << "the user's file is left alone";
}

TEST_F(Runner, ALockFileRemovedBetweenRunsIsMadeAgain)
{
    // A cleaner of the lock's folder removes the file while the agent is idle; another agent
    // process then makes a new one. Only a lock on the file at the path keeps the two apart.
    FakeRest fake(root, QStringLiteral("registered"));
    CKVRAdapter adapter(appDir());
    QByteArray output;
    ASSERT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
    for (const bool anotherProcessMadeOne : {false, true}) {
        SCOPED_TRACE(anotherProcessMadeOne ? "another process made a new one" : "gone");
        ASSERT_TRUE(QFile::remove(lockFile()));
        std::unique_ptr<CKVRAdapter> another;
        if (anotherProcessMadeOne)
            another.reset(new CKVRAdapter(appDir()));
        fake.clearCalls();
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
        ASSERT_EQ(fake.calls().size(), 1);
        EXPECT_TRUE(fake.calls().first()["agent_lock_held"].toBool());
        EXPECT_TRUE(QFileInfo(lockFile()).isFile());
    }
}

TEST_F(Runner, TheLockIsReentrant)
{
    FakeRest fake(root, QStringLiteral("registered"));
    CKVRAdapter adapter(appDir());
    ASSERT_EQ(adapter.lockORVREST(), 0);
    ASSERT_EQ(adapter.lockORVREST(), 0);
    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
    EXPECT_TRUE(fake.calls().first()["agent_lock_held"].toBool());
    EXPECT_TRUE(lockedElsewhere(lockFile())) << "the run's own unlock keeps the outer locks";
    EXPECT_EQ(adapter.unlockORVREST(), 0);
    EXPECT_TRUE(lockedElsewhere(lockFile()));
    EXPECT_EQ(adapter.unlockORVREST(), 0);
    EXPECT_FALSE(lockedElsewhere(lockFile()));
}

TEST_F(Runner, HoldsTheLockAcrossAttemptsLoginsAndWaits)
{
    FakeRest fake(root, QStringLiteral("registered"));
    fake.setSwitch("login_required", true);
    fake.addFault(json(R"({"cmd":"rawget","status":500,"times":1})"));   // the rerun after the login
    CKVRAdapter adapter(appDir());
    EXPECT_EQ(QFileInfo(lockFile()).permissions() & 0x0077, 0) << "owner only";
    EXPECT_FALSE(lockedElsewhere(lockFile()));

    int callsAtWait = -1;
    bool heldDuringWait = false;
    QTimer::singleShot(0, [&] {
        callsAtWait = fake.calls().size();
        heldDuringWait = lockedElsewhere(lockFile());
    });
    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);

    QStringList commands;
    for (const QJsonObject& call : fake.calls()) {
        commands << call["cmd"].toString();
        EXPECT_TRUE(call["agent_lock_held"].toBool()) << "call " << call["seq"].toInt();
    }
    EXPECT_EQ(commands.join(' '), QStringLiteral("rawget login rawget rawget"));
    EXPECT_EQ(callsAtWait, 3) << "the timer fired in the retry wait";
    EXPECT_TRUE(heldDuringWait);
    EXPECT_FALSE(lockedElsewhere(lockFile())) << "released at the end";
}

TEST_F(Runner, WaitsForAnotherProcessHoldingTheLock)
{
    FakeRest fake(root, QStringLiteral("registered"));
    CKVRAdapter adapter(appDir());
    orvtest::LockHolder holder(lockFile());
    ASSERT_TRUE(holder.holding());
    ASSERT_TRUE(lockedElsewhere(lockFile()));

    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
    const qint64 released = holder.releasedAtMs();
    ASSERT_GT(released, 0) << "the holder saw the run wait for the lock";
    ASSERT_EQ(fake.calls().size(), 1);
    EXPECT_GE(fake.calls().first()["t_start"].toDouble() * 1000, released) << "ran only after the holder let go";
}

TEST_F(Runner, PayloadFileIsPrivateAndGoneAfterTheRun)
{
    FakeRest fake(root, QStringLiteral("registered"));
    wrapTool(fake, 0);
    CKVRAdapter adapter(appDir());
    const QString name = adapter.formPayloadFileName();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(appDir()) +
                                   "/JsonPayload_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d-\\d{1,3}_" +
                                   QString::number(::getpid()) + "_\\d+\\.txt$")
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    EXPECT_FALSE(QFile::exists(name));

    const QString body = QStringLiteral("{\"path\":\"") + kA + "/settings\",\"body\":{\"Mode\":\"Sch\u00f6n\"}}";
    EXPECT_EQ(adapter.runORVRESTWithPayload(REST_PATCH, body), OK);
    const QList<QJsonObject> calls = fake.calls();
    ASSERT_EQ(calls.size(), 1);
    const QString payloadPath = argvOf(calls.first()).value(4);
    EXPECT_EQ(QFileInfo(payloadPath).absolutePath(), appDir());
    EXPECT_EQ(calls.first()["payload_text"].toString(), body);
    EXPECT_FALSE(QFile::exists(payloadPath));
    EXPECT_EQ(orvtest::readBytes(fake.toolPath() + ".modes"), QByteArray("600\n"));
    EXPECT_EQ(fake.resource(kA + "/settings").toObject().value("Mode").toString(), QStringLiteral("Sch\u00f6n"));

    // A failed run deletes the file all the same.
    fake.addFault(json(R"({"cmd":"rawput","status":400})"));
    EXPECT_EQ(adapter.runORVRESTWithPayload(REST_PUT, body), REST_BAD_REQUEST);
    EXPECT_FALSE(QFile::exists(argvOf(fake.calls().last()).value(4)));
    EXPECT_TRUE(QDir(appDir()).entryList({"JsonPayload_*"}).isEmpty());
}

TEST_F(Runner, PayloadNamesAreNeverTheSame)
{
    // Within one millisecond, and (with the process id) between processes.
    CKVRAdapter adapter(appDir());
    CKVRAdapter another(appDir());
    QSet<QString> names;
    for (int i = 0; i < 500; ++i)
        names << adapter.formPayloadFileName() << another.formPayloadFileName();
    EXPECT_EQ(names.size(), 1000);
}

TEST_F(Runner, APayloadThatCannotBeWrittenWholeIsNeverSent)
{
    FakeRest fake(root, QStringLiteral("registered"));
    const QString body = QStringLiteral("{\"path\":\"") + kA + "\",\"body\":{\"Mode\":\"a\"}}";
    struct Row {
        const char* name;
        QString appDir;
        QString payload;
    };
    const QList<Row> rows = {
        {"no folder for it", root.file("/no/such/folder"), body},
        {"a folder that is a file", lockFile(), body},
        {"a body cut by a NUL", appDir(), QStringLiteral("{\"path\":\"") + kA + QStringLiteral("\",\"body\":{\"a\":\"x") +
                                               QChar(0) + QStringLiteral("y\"}}")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CKVRAdapter adapter(row.appDir);
        const int before = log.messages().filter(QStringLiteral("Unable to write the payload file")).size();
        QByteArray output = "untouched";
        EXPECT_EQ(adapter.runORVRESTWithPayload(REST_PATCH, row.payload, output), GENERAL_FAILURE);
        EXPECT_EQ(output, QByteArray("untouched"));
        EXPECT_TRUE(fake.calls().isEmpty());
        EXPECT_FALSE(lockedElsewhere(lockFile()));
        EXPECT_EQ(log.messages().filter(QStringLiteral("Unable to write the payload file")).size() - before, 1);
    }
    EXPECT_TRUE(QDir(appDir()).entryList({"JsonPayload_*"}).isEmpty());
}

TEST_F(Runner, GetReadsTheJsonBodyAsUtf8WhateverTheProcessCodec)
{
    FakeRest fake(root, QStringLiteral("registered"));
    CKVRAdapter adapter(appDir());
    fake.addFault(json(u8R"({"cmd":"rawget","raw_stdout":"[200] OK\n{\"Name\":\"Caf\u00e9 \u20ac\"}"})"));
    ASSERT_FALSE(CGlobal::cStringCodecIsUtf8());   // as in the service, which never prints
    QSharedPointer<CHIntent> out;
    ASSERT_EQ(adapter.funcKVRGet(kA, out), OK);
    bool ok = false;
    EXPECT_EQ(out->gs(QStringLiteral("Name"), ok), QStringLiteral("Caf\u00e9 \u20ac"));
}

TEST_F(Runner, GetParsesTheAnswerFromItsFirstBrace)
{
    FakeRest fake(root, QStringLiteral("registered"));
    CKVRAdapter adapter(appDir());
    struct Row {
        QString stdoutText;   // empty: the fake's own answer
        RetCode expected;
    };
    const QList<Row> rows = {
        {"", OK},
        {"[200] OK Location: x\n{\"Name\":\"v\",\"links\":{\"href\":\"/h\"}}", OK},
        {"[200] OK\n{}", GENERAL_FAILURE},
        {"[200] OK\n{not json", GENERAL_FAILURE},
        {"[404] Not Found {\"Name\":\"v\"}", REST_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stdoutText.toStdString());
        QJsonObject config = fake.config();
        config["faults"] = row.stdoutText.isEmpty()
                               ? QJsonArray()
                               : QJsonArray{QJsonObject{{"cmd", "rawget"}, {"raw_stdout", row.stdoutText}}};
        fake.setConfig(config);
        const QSharedPointer<CHIntent> before(new CHIntent(QStringLiteral("before")));
        QSharedPointer<CHIntent> out = before;
        EXPECT_EQ(adapter.funcKVRGet(kA, out), row.expected);
        if (row.expected == OK) {
            ASSERT_TRUE(out);
            EXPECT_EQ(out->getName(), QStringLiteral("anonymous"));
            bool ok = false;
            if (row.stdoutText.isEmpty()) {
                QStringList keys = out->getMemberList();
                QStringList expected = fake.resource(kA).toObject().keys();
                keys.sort();
                expected.sort();
                EXPECT_EQ(keys, expected);
            } else {
                EXPECT_EQ(out->gs(QStringLiteral("Name"), ok), QStringLiteral("v"));
            }
        } else if (row.expected != GENERAL_FAILURE) {
            EXPECT_EQ(out, before);
        }
    }
}

}  // namespace
