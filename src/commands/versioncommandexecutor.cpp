/*
 * Prints the version on request: the short form tells only the version text, while the long form
 * tells the banner and then the product name with its version; the command is allowed in any
 * state.
 */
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
        tell(ORV_VERSION_TEXT, MSG_INFO);
        return OK;
    }
    tell(ORV_BANNER_TEXT, MSG_INFO);
    tell(QStringLiteral("%1 version %2").arg(ORV_PRODUCT_NAME, ORV_VERSION_TEXT), MSG_INFO);
    return OK;
}
