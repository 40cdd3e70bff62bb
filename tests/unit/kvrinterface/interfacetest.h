#ifndef ORVZELT_INTERFACETEST_H
#define ORVZELT_INTERFACETEST_H

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <memory>

#include "../kvradapter/controllertest.h"
#include "kvrinterface.h"
#include "requeststatewriter.h"
#include "orvtoolsconstants.h"

// The namespace cache over an adapter against the fake controller, its links known from the link
// cache file. `start` seeds a scenario afresh and builds a new adapter and cache over it.
class InterfaceTest : public ControllerTest
{
protected:
    explicit InterfaceTest(const QString& scenario) : ControllerTest(scenario) { start(scenario); }

    void start(const QString& scenario)
    {
        cache.reset();
        adapter.reset();
        fake.seed(scenario);
        QJsonObject known = links;
        if (scenario == QLatin1String("no_appliance"))
            known.remove("hxNSRef");
        writeCache(known);
        nextProcess();
        fake.clearCalls();
    }
    // The next agent process over the same controller: a new adapter and cache, which read the
    // controller afresh.
    void nextProcess()
    {
        cache.reset();
        adapter.reset(new CKVRAdapter(appDir()));
        cache.reset(new CKVRInterface(*adapter));
    }

    // The controller's copy of a resource, and a change to one of its members.
    QJsonObject page(const QString& path) const { return fake.resource(path).toObject(); }
    void setMember(const QString& path, const QString& member, const QJsonValue& value)
    {
        QJsonObject object = page(path);
        object.insert(member, value);
        fake.setResource(path, object);
    }
    // The code of a write's answer: 0 written.
    static RetCode codeOf(const CWriteAnswer& answer)
    {
        return answer.visit([]() { return RetCode(OK); }, [](const NotWritten& notWritten) { return notWritten.code; });
    }
    // Members of the agent's page `ns` written as the agent writes them, through a hold of the
    // writers' lock: the write's code.
    RetCode writeAgentPage(const QString& ns, const QList<PageMember>& members)
    {
        CPagesHold hold(*cache);
        return codeOf(hold.write(ns, members, "members"));
    }
    // The appliance's task list copied into the agent's, as the synchronisation copies it: the
    // copy's code.
    RetCode copyAppliancesTasks()
    {
        CPagesHold hold(*cache);
        return cache->syncTaskSettingsFromHX(hold);
    }
    // Whether a write was made; the kind of one that was not ("" when written).
    static bool written(const CWriteAnswer& answer)
    {
        return answer.visit([]() { return true; }, [](const NotWritten&) { return false; });
    }
    static QString kindOf(const CWriteAnswer& answer)
    {
        return answer.visit([]() { return QString(); },
                            [](const NotWritten& notWritten) {
                                switch (notWritten.kind) {
                                case NotWritten::Kind::OtherRequest:
                                    return QStringLiteral("OtherRequest");
                                case NotWritten::Kind::ApplianceChanged:
                                    return QStringLiteral("ApplianceChanged");
                                case NotWritten::Kind::Refused:
                                    return QStringLiteral("Refused");
                                case NotWritten::Kind::Unread:
                                    return QStringLiteral("Unread");
                                case NotWritten::Kind::LockNotHad:
                                    return QStringLiteral("LockNotHad");
                                }
                                return QString();
                            });
    }
    // The appliance's request state.
    QString applianceState() const { return page(kFw)["InstallState"].toObject()["State"].toString(); }
    void setApplianceState(const QString& state)
    {
        QJsonObject installState = page(kFw)["InstallState"].toObject();
        installState.insert("State", state);
        setMember(kFw, "InstallState", installState);
    }
    // The body of the last write.
    QJsonObject lastBody() const { return lastPayload()["body"].toObject(); }
    bool linkCacheKept() const { return QFile::exists(cacheFile()); }

    // A time the agent wrote: UTC in the extended form without fraction, taken between `from`
    // and now.
    static bool isTimeSince(const QString& text, const QDateTime& from)
    {
        static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
        const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
        return form.match(text).hasMatch() && time.timeSpec() == Qt::UTC && time.isValid() &&
               time >= from.addSecs(-1) && time <= QDateTime::currentDateTimeUtc();
    }

    const QString A = QString::fromLatin1(kA);
    const QString kSettings = A + QStringLiteral("/settings");
    const QString kTasks = A + QStringLiteral("/tasksettings");
    const QString kInventory = A + QStringLiteral("/systeminventory");
    const QString S = QString::fromLatin1(kS);
    const QString kFw = S + QStringLiteral("/firmwaredriverbaselinesettings");
    const QString kHxTasks = S + QStringLiteral("/tasksettings");
    const QJsonObject links{{"orvzeltNSRef", A},
                            {"orvzeltProviderType", "ORVZELT.1.6.5"},
                            {"hxNSRef", S},
                            {"orvzeltProviderURL", "/rest/v1/Providers/2"}};
    std::unique_ptr<CKVRAdapter> adapter;
    std::unique_ptr<CKVRInterface> cache;
};

#endif
