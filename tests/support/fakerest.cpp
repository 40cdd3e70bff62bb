/*
 * Installs the fake REST tool into a test's working folder and gives tests typed access to the
 * state files that tool reads and writes. install copies the front, the direct Python tool, the
 * server and the controller module into usr/sbin, resets config.json and seeds state.json from a
 * named scenario. Every later access to fake_state runs under StateLock, an exclusive flock on
 * state.lock. Each edit reads, changes and rewrites a file inside one lock. The call log is parsed
 * line by line and filtered by its "cmd" and "unexpected" fields.
 */
#include "fakerest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testsupport.h"

namespace orvtest {

namespace {

// The tool's sources and its scenarios come from this build-time folder.
const char kDoubleDir[] = ORVZELT_TEST_DOUBLES_DIR "/orvrest";

// The fake's state lock, held for one read or edit.
class StateLock
{
public:
    // Opens state.lock, creating it with mode 0600, and blocks in flock until the lock is held
    // exclusively; closing the descriptor in the destructor releases it. O_CLOEXEC keeps the
    // descriptor, and with it the lock, out of children such as the Python process setResourceText
    // starts.
    explicit StateLock(const QString& stateDir)
    {
        const QByteArray path = QFile::encodeName(stateDir + QStringLiteral("/state.lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // On failure the caller's read or write still goes ahead, just without the lock; only the
        // test is marked failed.
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            ADD_FAILURE() << "cannot lock " << path.constData();
    }
    ~StateLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int m_fd = -1;
};

QJsonObject parseObject(const QByteArray& bytes, const QString& what)
{
    // Blank or missing content is {} without a failure, so a file not yet written reads as empty.
    // Any other content that is not a JSON object is reported and also yields {}.
    if (bytes.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (!document.isObject())
        ADD_FAILURE() << "fake REST tool: " << what.toStdString() << " is not a JSON object: "
                      << error.errorString().toStdString();
    return document.object();
}

}  // namespace

FakeRest::FakeRest(const TestRoot& root, const QString& scenario)
    : m_workDir(root.file(QStringLiteral("/opt/orv/orvzelt/orvrest/")))
{
    install(scenario);
}

FakeRest::FakeRest(const QString& workDir, const QString& scenario)
    : m_workDir(workDir.endsWith(QLatin1Char('/')) ? workDir : workDir + QLatin1Char('/'))
{
    install(scenario);
}

void FakeRest::install(const QString& scenario)
{
    QDir().mkpath(m_workDir + QStringLiteral("usr/sbin"));
    // stateDir must exist before writeObject runs, since StateLock creates state.lock inside it.
    QDir().mkpath(stateDir());
    // The tool is the compiled front that hands each run to the fake controller's server; beside
    // it the Python tool (for a run without a server), the server and the module of the program.
    const QString doubles = QString::fromUtf8(kDoubleDir) + QLatin1Char('/');
    // The front comes from a build-time path and the other three from the doubles folder. Only the
    // two tools are given owner rwx and group rx; the server and the module keep the mode
    // writeBytes gives them.
    const struct {
        QString source;
        const char* name;
        bool executable;
    } files[] = {{QStringLiteral(ORVZELT_FAKE_REST_FRONT), "orvrest", true},
                 {doubles + QStringLiteral("orvrest"), "orvrest-direct", true},
                 {doubles + QStringLiteral("fakeserver.py"), "fakeserver.py", false},
                 {doubles + QStringLiteral("fakecontroller.py"), "fakecontroller.py", false}};
    for (const auto& file : files) {
        const QString target = m_workDir + QStringLiteral("usr/sbin/") + QLatin1String(file.name);
        // Each target is removed first, and a copy that is empty or reads back different marks the
        // test failed while the loop goes on.
        QFile::remove(target);
        const QByteArray bytes = readBytes(file.source);
        writeBytes(target, bytes);
        if (readBytes(target) != bytes || bytes.isEmpty())
            ADD_FAILURE() << "cannot install the fake REST tool's " << file.name << " at " << target.toStdString();
        if (file.executable)
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }
    // config.json is reset to {} before seeding, so switches, faults and triggers left in the same
    // folder are dropped; blobs and calls.jsonl are left as they were.
    writeObject(QStringLiteral("config.json"), QJsonObject());
    seed(scenario);
}

bool FakeRest::seed(const QString& scenario)
{
    // A scenario named "registered" reads <doubles>/orvrest/scenarios/registered.json. A missing
    // or empty file is a failure and leaves state.json untouched.
    const QString file = QString::fromUtf8(kDoubleDir) + QStringLiteral("/scenarios/") + scenario + QStringLiteral(".json");
    const QByteArray bytes = readBytes(file);
    if (bytes.isEmpty()) {
        ADD_FAILURE() << "no fake REST scenario " << file.toStdString();
        return false;
    }
    // The whole state.json is replaced, so resources and session set earlier are gone; content
    // that is not an object writes {}.
    writeObject(QStringLiteral("state.json"), parseObject(bytes, file));
    return true;
}

QJsonObject FakeRest::readObject(const QString& name) const
{
    // The lock covers this read only, so a change that depends on what was read must go through
    // editObject, where read and write share one lock.
    StateLock lock(stateDir());
    return parseObject(readBytes(stateDir() + QLatin1Char('/') + name), name);
}

void FakeRest::writeObject(const QString& name, const QJsonObject& object)
{
    // writeObject takes the lock itself and must not be called while this object holds a
    // StateLock. A second flock on a fresh descriptor in the same process would block against the
    // first.
    StateLock lock(stateDir());
    QSaveFile file(stateDir() + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit())
        ADD_FAILURE() << "cannot write the fake's " << name.toStdString();
}

template <typename Edit>
void FakeRest::editObject(const QString& name, Edit edit)
{
    // The edit gets the parsed object, {} for a missing file, and changes it in place; QSaveFile
    // then swaps the whole file in by rename, all inside one lock.
    StateLock lock(stateDir());
    const QString path = stateDir() + QLatin1Char('/') + name;
    QJsonObject object = parseObject(readBytes(path), name);
    edit(object);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit())
        ADD_FAILURE() << "cannot write the fake's " << name.toStdString();
}

QJsonObject FakeRest::resources() const
{
    return readObject(QStringLiteral("state.json")).value(QStringLiteral("resources")).toObject();
}

QJsonValue FakeRest::resource(const QString& path) const
{
    return resources().value(path);
}

bool FakeRest::hasResource(const QString& path) const
{
    return resources().contains(path);
}

void FakeRest::setResource(const QString& path, const QJsonValue& value)
{
    // Resources form one object keyed by path: with {"/a": 1}, setResource("/b", 2) gives {"/a":
    // 1, "/b": 2}, and setting "/a" again replaces its value.
    editObject(QStringLiteral("state.json"), [&](QJsonObject& state) {
        QJsonObject all = state.value(QStringLiteral("resources")).toObject();
        all.insert(path, value);
        state.insert(QStringLiteral("resources"), all);
    });
}

void FakeRest::setResourceText(const QString& path, const QByteArray& json)
{
    // Python's json module parses the text and writes the state, so integers of any size and
    // doubles go through unrounded. The state file and path go as arguments and the value comes on
    // stdin, so none of them needs quoting.
    static const char kScript[] = "import json, sys\n"
                                  "state_file, path = sys.argv[1], sys.argv[2]\n"
                                  "with open(state_file) as handle:\n"
                                  "    state = json.load(handle)\n"
                                  "state.setdefault('resources', {})[path] = json.loads(sys.stdin.buffer.read())\n"
                                  "with open(state_file, 'w') as handle:\n"
                                  "    json.dump(state, handle, indent=1)\n";
    // The lock is held for the child's whole run; O_CLOEXEC keeps the child from inheriting its
    // descriptor.
    StateLock lock(stateDir());
    QProcess python;
    // -I runs Python isolated and -S skips the site module, so the user's environment and site
    // packages stay out of the run.
    python.start(QString::fromLatin1(kPython),
                 {QStringLiteral("-IS"), QStringLiteral("-c"), QString::fromLatin1(kScript),
                  stateDir() + QStringLiteral("/state.json"), path});
    python.write(json);
    python.closeWriteChannel();
    // A timeout, crash or nonzero exit, for example from invalid JSON on stdin or a missing
    // state.json, is reported along with the child's stderr.
    if (!python.waitForFinished(kCeilingMs) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        ADD_FAILURE() << "cannot set the fake's resource " << path.toStdString() << ": "
                      << python.readAllStandardError().toStdString();
}

void FakeRest::removeResource(const QString& path)
{
    // Removing an absent path still rewrites the file, unchanged.
    editObject(QStringLiteral("state.json"), [&](QJsonObject& state) {
        QJsonObject all = state.value(QStringLiteral("resources")).toObject();
        all.remove(path);
        state.insert(QStringLiteral("resources"), all);
    });
}

bool FakeRest::loggedIn() const
{
    // A missing session or "logged_in" reads as false.
    return readObject(QStringLiteral("state.json"))
        .value(QStringLiteral("session"))
        .toObject()
        .value(QStringLiteral("logged_in"))
        .toBool();
}

void FakeRest::setLoggedIn(bool loggedIn)
{
    editObject(QStringLiteral("state.json"), [&](QJsonObject& state) {
        QJsonObject session = state.value(QStringLiteral("session")).toObject();
        session.insert(QStringLiteral("logged_in"), loggedIn);
        state.insert(QStringLiteral("session"), session);
    });
}

QJsonObject FakeRest::config() const
{
    return readObject(QStringLiteral("config.json"));
}

void FakeRest::setConfig(const QJsonObject& config)
{
    // setConfig replaces the whole config, faults and triggers included, while setSwitch changes a
    // single key.
    writeObject(QStringLiteral("config.json"), config);
}

void FakeRest::setSwitch(const QString& name, const QJsonValue& value)
{
    editObject(QStringLiteral("config.json"), [&](QJsonObject& config) { config.insert(name, value); });
}

void FakeRest::addFault(const QJsonObject& fault)
{
    editObject(QStringLiteral("config.json"), [&](QJsonObject& config) {
        // A missing "faults" key starts a new array, and faults pile up in the order they were
        // added; addTrigger does the same for "triggers".
        QJsonArray list = config.value(QStringLiteral("faults")).toArray();
        list.append(fault);
        config.insert(QStringLiteral("faults"), list);
    });
}

void FakeRest::addTrigger(const QJsonObject& trigger)
{
    editObject(QStringLiteral("config.json"), [&](QJsonObject& config) {
        QJsonArray list = config.value(QStringLiteral("triggers")).toArray();
        list.append(trigger);
        config.insert(QStringLiteral("triggers"), list);
    });
}

QByteArray FakeRest::blob(const QString& ns, const QString& key) const
{
    StateLock lock(stateDir());
    // Blobs are plain files at fake_state/blobs/<ns>/<key>. hasBlob checks existence, which the
    // content of an empty blob cannot show.
    return readBytes(stateDir() + QStringLiteral("/blobs/") + ns + QLatin1Char('/') + key);
}

bool FakeRest::hasBlob(const QString& ns, const QString& key) const
{
    StateLock lock(stateDir());
    return QFile::exists(stateDir() + QStringLiteral("/blobs/") + ns + QLatin1Char('/') + key);
}

void FakeRest::setBlob(const QString& ns, const QString& key, const QByteArray& content)
{
    StateLock lock(stateDir());
    const QString folder = stateDir() + QStringLiteral("/blobs/") + ns;
    // The namespace folder is made on demand; ns and key are joined to the path as they are given.
    QDir().mkpath(folder);
    writeBytes(folder + QLatin1Char('/') + key, content);
}

QStringList FakeRest::blobKeys(const QString& ns) const
{
    StateLock lock(stateDir());
    // Only regular files, sorted by name; a namespace that does not exist gives an empty list.
    return QDir(stateDir() + QStringLiteral("/blobs/") + ns).entryList(QDir::Files, QDir::Name);
}

QList<QJsonObject> FakeRest::calls() const
{
    QList<QJsonObject> result;
    StateLock lock(stateDir());
    // Blank lines are skipped, including the one after the final newline. Every other line is
    // parsed, and one that is not an object is reported and kept as {}.
    const QList<QByteArray> lines = readBytes(stateDir() + QStringLiteral("/calls.jsonl")).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.trimmed().isEmpty())
            result << parseObject(line, QStringLiteral("calls.jsonl"));
    }
    return result;
}

QList<QJsonObject> FakeRest::calls(const QString& cmd) const
{
    QList<QJsonObject> result;
    for (const QJsonObject& call : calls()) {
        if (call.value(QStringLiteral("cmd")).toString() == cmd)
            result << call;
    }
    return result;
}

QList<QJsonObject> FakeRest::unexpectedCalls() const
{
    QList<QJsonObject> result;
    for (const QJsonObject& call : calls()) {
        if (call.value(QStringLiteral("unexpected")).toBool())
            result << call;
    }
    return result;
}

void FakeRest::clearCalls()
{
    StateLock lock(stateDir());
    // Done under the lock, like every other access to the state folder.
    QFile::remove(stateDir() + QStringLiteral("/calls.jsonl"));
}

QStringList argvOf(const QJsonObject& call)
{
    QStringList args;
    // Entries that are not strings become empty strings.
    for (const QJsonValue& value : call.value(QStringLiteral("argv")).toArray())
        args << value.toString();
    return args;
}

QJsonObject payloadOf(const QJsonObject& call)
{
    // The record keeps the payload as text; it is parsed only here, when asked for.
    return json(call.value(QStringLiteral("payload_text")).toString().toUtf8());
}

}  // namespace orvtest
