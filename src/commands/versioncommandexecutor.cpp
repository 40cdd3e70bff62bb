#include "versioncommandexecutor.h"

CVersionCommandExecutor::CVersionCommandExecutor(bool silent, bool nested, CKVRInterface& interface, bool shortForm)
    : CCommandExecutor(silent, nested, interface), m_shortForm(shortForm)
{
}

CVersionCommandExecutor::~CVersionCommandExecutor() = default;

bool CVersionCommandExecutor::isCommandAllowed()
{
    return true;
}

RetCode CVersionCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return COMMAND_NOT_ALLOWED;
    if (m_shortForm) {
        printUserMessage(ORV_VERSION_TEXT, true, true, MSG_INFO);
        return OK;
    }
    printUserMessage(ORV_BANNER_TEXT, true, true, MSG_INFO);
    printUserMessage(QStringLiteral("%1 version %2").arg(ORV_PRODUCT_NAME, ORV_VERSION_TEXT), true, true, MSG_INFO);
    return OK;
}
