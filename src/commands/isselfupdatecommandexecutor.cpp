/*
 * Answers whether the stored request is a self-update: execute reads the request facts, returns
 * the read's own code if they cannot be read, and otherwise prints "yes" or "no" at information
 * level.
 */
#include "isselfupdatecommandexecutor.h"

#include "kvrinterface.h"
#include "orvtoolsconstants.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool silent, bool nested, CKVRInterface& interface)
    : CCommandExecutor(silent, nested, interface), m_settings(interface)
{
}

CIsSelfUpdateCommandExecutor::~CIsSelfUpdateCommandExecutor() = default;

bool CIsSelfUpdateCommandExecutor::isCommandAllowed()
{
    return true;
}

RetCode CIsSelfUpdateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return refusedWith(COMMAND_NOT_ALLOWED);
    RequestFacts request;
    // An unread request prints no word at all; the caller gets only the read's failure code.
    if (const RetCode unread = readFacts(request); unread != OK)
        return unread;
    const bool selfUpdate = request.selfUpdate;
    tell(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), MSG_INFO);
    // The answer is the word: the result is the same either way.
    return GENERAL_FAILURE;
}
