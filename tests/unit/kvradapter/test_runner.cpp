// Running the REST tool: argument vectors, status reading, retries and their waits, logins, the
// shared lock and what reaches the log, against the fake tool.

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <functional>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "fakerest.h"
#include "global.h"
#include "kvradaptertest.h"
#include "orvtoolsconstants.h"

using orvtest::FakeRest;
using orvtest::ScopedEnv;

namespace {

const QString kProviderId = QStringLiteral("--providerid=ORVZELT-PROVIDER");
const QString kA = QStringLiteral("/rest/v1/Providers/2/orvzelt");

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

QStringList argvOf(const QJsonObject& call)
{
    QStringList args;
    for (const QJsonValue& value : call.value(QStringLiteral("argv")).toArray())
        args << value.toString();
    return args;
}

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
        {REST_DELETE, "", {"rawdelete", "", kProviderId}},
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
    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), REST_NO_JSON_BODY);
    const QList<QJsonObject> calls = fake.calls();
    ASSERT_EQ(calls.size(), 3);
    const double first = calls[1]["t_start"].toDouble() - calls[0]["t_end"].toDouble();
    const double second = calls[2]["t_start"].toDouble() - calls[1]["t_end"].toDouble();
    EXPECT_GE(first, 5.0);
    EXPECT_LT(first, 9.0);
    EXPECT_GE(second, 10.0);
    EXPECT_LT(second, 14.0);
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
        // Every login drops the link cache, in memory and on disk.
        EXPECT_FALSE(QFile::exists(cacheFile()));
        EXPECT_FALSE(CKVRAdapterTestPeer::loaded(adapter));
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
        EXPECT_TRUE(text.contains("Output from orvrest: Logging in...\nDone"));
        EXPECT_TRUE(text.contains("StdError from orvrest: > POST /rest/v1/Sessions\n"));
    }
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

TEST_F(Runner, WithoutALockFileNothingRuns)
{
    FakeRest fake(root, QStringLiteral("registered"));
    const QString target = root.file(QStringLiteral("/etc/nologin"));
    const QList<std::function<void()> > breakages = {
        [&] { QDir(root.file("/tmp")).removeRecursively(); },                  // no temporary folder
        [&] { QFile::link(target, lockFile()); },                               // a planted link
    };
    for (const auto& breakLockFile : breakages) {
        breakLockFile();
        const int before = count("Unable to lock orvrest.lock");
        CKVRAdapter adapter(appDir());
        EXPECT_TRUE(log.contains("Unable to create " + lockFile() + " file"));
        QByteArray output = "untouched";
        EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), GENERAL_FAILURE);
        EXPECT_EQ(adapter.runORVREST(REST_PUT, kA, output), GENERAL_FAILURE);
        EXPECT_EQ(count("Unable to lock orvrest.lock") - before, 2);
        EXPECT_EQ(output, QByteArray("untouched"));
        EXPECT_EQ(adapter.lockORVREST(), 1);
        EXPECT_EQ(adapter.unlockORVREST(), 1);
        EXPECT_TRUE(fake.calls().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(target));
        QDir().mkpath(root.file("/tmp"));
    }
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
    QProcess holder;
    holder.start(QStringLiteral("flock"), {lockFile(), QStringLiteral("sleep"), QStringLiteral("2")});
    ASSERT_TRUE(holder.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    while (!lockedElsewhere(lockFile()) && clock.elapsed() < 5000)
        QThread::msleep(5);
    ASSERT_TRUE(lockedElsewhere(lockFile()));

    clock.restart();
    QByteArray output;
    EXPECT_EQ(adapter.runORVREST(REST_GET, kA, output), OK);
    EXPECT_GE(clock.elapsed(), 1000) << "ran only after the holder let go";
    EXPECT_TRUE(holder.waitForFinished(5000));
    EXPECT_EQ(fake.calls().size(), 1);
}

TEST_F(Runner, PayloadFileIsPrivateAndGoneAfterTheRun)
{
    FakeRest fake(root, QStringLiteral("registered"));
    wrapTool(fake, 0);
    CKVRAdapter adapter(appDir());
    const QString name = adapter.formPayloadFileName();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(appDir()) +
                                   "/JsonPayload_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-\\d\\d-\\d{1,3}\\.txt$")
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
