#ifndef ORVZELT_SETTINGSTEST_H
#define ORVZELT_SETTINGSTEST_H

#include <QDir>
#include <QJsonObject>

#include <functional>

#include "../kvrinterface/interfacetest.h"
#include "command.h"
#include "commandexecutor.h"
#include "hintent.h"
#include "stagingfolder.h"

// A stand-in for the executors SET hands over to (REGISTER, DEREGISTER, the backup): counts its
// runs, calls `onRun` and gives a scripted result.
class RecordingExecutor : public CCommandExecutor
{
public:
    RecordingExecutor(CKVRInterface& interface, RetCode result, std::function<void()> onRun = {})
        : CCommandExecutor(false, false, interface), m_result(result), m_onRun(onRun)
    {
    }
    RetCode execute() override
    {
        ++runs;
        if (m_onRun)
            m_onRun();
        return m_result;
    }
    bool isCommandAllowed() override { return true; }

    int runs = 0;

private:
    RetCode m_result;
    std::function<void()> m_onRun;
};

// The agent's settings against the fake controller ("registered"), with the staging directory a
// folder inside the test root.
class SettingsTest : public InterfaceTest
{
protected:
    SettingsTest() : InterfaceTest(QStringLiteral("registered")) { useStagingDirectory(stagingDir()); }

    QString stagingDir() const { return root.file(QStringLiteral("/stage")); }
    // A staging directory the agent made, or one that stood there already.
    void useStagingDirectory(const QString& folder)
    {
        const CStagingFolder made(folder, CSafeFolder::MAKE_FOLDER_AND_PARENTS);
        setMember(A, "StagingDirectory", folder);
    }
    // A member of a child object of a page; an undefined value removes the member.
    void setChildMember(const QString& path, const QString& object, const QString& member, const QJsonValue& value)
    {
        QJsonObject child = page(path)[object].toObject();
        if (value.isUndefined())
            child.remove(member);
        else
            child.insert(member, value);
        setMember(path, object, child);
    }
    void removeMember(const QString& path, const QString& member)
    {
        QJsonObject object = page(path);
        object.remove(member);
        fake.setResource(path, object);
    }
    // One SET parameter as the grammar makes it.
    static QSharedPointer<CHIntent> parameter(int index, const QString& value)
    {
        const QSharedPointer<CHIntent> node = QSharedPointer<CHIntent>::create();
        node->amm(PARAMETER_NAME_TAG, QStringLiteral("KEY%1").arg(index));
        node->amm(PARAMETER_VALUE_TAG, value);
        node->amm(PARAMETER_INDEX_TAG, index);
        return node;
    }
};

#endif
