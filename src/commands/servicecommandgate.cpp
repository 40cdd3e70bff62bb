/*
 * Two helpers shared by service commands: one reads the request and says whether its mode is
 * automatic, telling an unread request through the given executor; the other throws when no
 * service manager was given.
 */
#include "servicecommandgate.h"

#include <stdexcept>

#include "agentmode.h"
#include "commandexecutor.h"
#include "kvrinterface.h"
#include "requestread.h"
#include "orvtoolsconstants.h"
#include "orvtoolsmembers.h"

std::optional<bool> automaticMode(CCommandExecutor& teller, CKVRInterface& settings)
{
    // An empty optional means the request could not be read and the reason was already told, so a
    // caller can tell this apart from a manual mode (false).
    return readRequest(settings).visit(
        [](const RequestFacts& request) { return std::optional<bool>(isAutomaticMode(request.mode)); },
        [&teller](const RequestUnread& unread) {
            teller.tellUnread(unread);
            return std::optional<bool>();
        });
}

void requireServiceManager(const QSharedPointer<CORVToolsServiceManager>& manager)
{
    // Throwing here, as the register executor's constructor does, keeps later calls through the
    // manager from ever meeting a null pointer.
    if (manager.isNull())
        throw std::runtime_error("Uninitialized pointer of type CORVToolsServiceManagerSharedPtr");
}
