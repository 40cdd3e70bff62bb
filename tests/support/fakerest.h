#ifndef ORVZELT_FAKEREST_H
#define ORVZELT_FAKEREST_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvtest {

class TestRoot;

// The fake REST tool (tests/doubles/orvrest/) installed for one test, with the controller state
// behind it. The tool lands at the place the agent runs it from, inside the test root:
//   <root>/opt/orv/orvzelt/orvrest/usr/sbin/orvrest (with its module fakecontroller.py beside it),
//   working folder <root>/opt/orv/orvzelt/orvrest/,
// and keeps its state in <working folder>/fake_state (config.json, state.json, blobs/, calls.jsonl).
// Every read and edit below takes the fake's state lock, so it may run beside a tool run.
class FakeRest
{
public:
    // Installs the tool under the test root and seeds the scenario ("empty", "registered",
    // "old_provider", "no_appliance", "pending": tests/doubles/orvrest/scenarios/<name>.json).
    explicit FakeRest(const TestRoot& root, const QString& scenario = QStringLiteral("empty"));
    // The same with the tool's working folder given (the tool goes to <workDir>/usr/sbin/orvrest).
    explicit FakeRest(const QString& workDir, const QString& scenario = QStringLiteral("empty"));

    QString toolPath() const { return m_workDir + QStringLiteral("usr/sbin/orvrest"); }
    QString workDir() const { return m_workDir; }   // ends with "/"
    QString stateDir() const { return m_workDir + QStringLiteral("fake_state"); }

    // Replaces the controller's resources and session by a scenario; config, blobs and calls stay.
    bool seed(const QString& scenario);

    // ---- controller resources, by path ----------------------------------------------------------
    QJsonObject resources() const;
    QJsonValue resource(const QString& path) const;   // undefined when absent
    bool hasResource(const QString& path) const;
    void setResource(const QString& path, const QJsonValue& value);
    // The same from JSON text, kept as the fake keeps it: integers of any size and doubles
    // exactly, which a QJsonValue cannot carry.
    void setResourceText(const QString& path, const QByteArray& json);
    void removeResource(const QString& path);
    bool loggedIn() const;
    void setLoggedIn(bool loggedIn);

    // ---- behaviour switches (config.json) -------------------------------------------------------
    QJsonObject config() const;
    void setConfig(const QJsonObject& config);
    // One switch: "login_required", "login_fails", "autologin", "emit_token", "ascii_json",
    // "qvl_lock", "tpm_unauthorized", "vm_exhausted", "hx_patch", "post_location".
    void setSwitch(const QString& name, const QJsonValue& value);
    // Appends to "faults" / "triggers" (see the README beside the tool for their fields).
    void addFault(const QJsonObject& fault);
    void addTrigger(const QJsonObject& trigger);

    // ---- blob store -----------------------------------------------------------------------------
    QByteArray blob(const QString& ns, const QString& key) const;
    bool hasBlob(const QString& ns, const QString& key) const;
    void setBlob(const QString& ns, const QString& key, const QByteArray& content);
    QStringList blobKeys(const QString& ns) const;

    // ---- call log (calls.jsonl) -----------------------------------------------------------------
    QList<QJsonObject> calls() const;
    // The calls whose "cmd" is cmd ("rawget", "rawput", "rawpatch", "rawpost", "rawdelete",
    // "orvgooey", "login").
    QList<QJsonObject> calls(const QString& cmd) const;
    // The calls with "unexpected": a command line the agent must never issue.
    QList<QJsonObject> unexpectedCalls() const;
    void clearCalls();

private:
    void install(const QString& scenario);
    QJsonObject readObject(const QString& name) const;
    void writeObject(const QString& name, const QJsonObject& object);
    template <typename Edit>
    void editObject(const QString& name, Edit edit);

    QString m_workDir;
};

// The argument vector of a call in the tool's call log ("argv").
QStringList argvOf(const QJsonObject& call);
// The payload file of a write in the call log ("payload_text"), parsed.
QJsonObject payloadOf(const QJsonObject& call);

}  // namespace orvtest

#endif
