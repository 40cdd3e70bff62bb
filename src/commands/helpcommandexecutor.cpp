#include "helpcommandexecutor.h"

#include <QCoreApplication>

#include "global.h"
#include "versioncommandexecutor.h"

namespace {
// Relative to the executable's folder; the failure message names it in this form.
const QString HELP_FILE_NAME = QStringLiteral("../doc/OnDemandHelp.txt");
}

CHelpCommandExecutor::CHelpCommandExecutor(bool silent, bool nested, CKVRInterface& interface)
    : CCommandExecutor(silent, nested, interface)
{
}

CHelpCommandExecutor::~CHelpCommandExecutor() = default;

bool CHelpCommandExecutor::isCommandAllowed()
{
    return true;
}

RetCode CHelpCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return COMMAND_NOT_ALLOWED;
    tell(ORV_BANNER_TEXT, MSG_INFO);
    QString text;
    const bool read = CGlobal::readFromFile(text, QCoreApplication::applicationDirPath() + QLatin1Char('/') + HELP_FILE_NAME);
    if (!read) {
        tell(QStringLiteral("Failed to read the ") + HELP_FILE_NAME + QStringLiteral(" content"), MSG_INFO);
        return GENERAL_FAILURE;
    }
    // Spacing and blank lines as the file has them; too long for the log and of no use there.
    printUserMessage(text, false, true, MSG_CONSOLE_ONLY);
    return OK;
}
