#include "deploystatus.h"

#include <QStringList>

#include "global.h"
#include "logmask.h"

namespace {

struct StatusName
{
    DeployStatus status;
    const char* text;
    std::optional<DeployStatus> failed;  // the failed state of its step
};

// The one table of state spellings, each with the state its step fails to.
// clang-format off
constexpr StatusName kStatusNames[] = {
    {DeployStatus::Idle,                   "Idle",                   std::nullopt},
    {DeployStatus::Pending,                "Pending",                std::nullopt},
    {DeployStatus::Staging,                "Staging",                DeployStatus::StageFailed},
    {DeployStatus::Staged,                 "Staged",                 DeployStatus::StageFailed},
    {DeployStatus::StageFailed,            "StageFailed",            std::nullopt},
    {DeployStatus::Installing,             "Installing",             DeployStatus::InstallFailed},
    {DeployStatus::InstalledPendingReboot, "InstalledPendingReboot", DeployStatus::InstallFailed},
    {DeployStatus::InstallFailed,          "InstallFailed",          std::nullopt},
    {DeployStatus::Activating,             "Activating",             DeployStatus::ActivateFailed},
    {DeployStatus::Activated,              "Activated",              DeployStatus::ActivateFailed},
    {DeployStatus::ActivateFailed,         "ActivateFailed",         std::nullopt},
};
// clang-format on

// The states are words of the agent's own lines: a held password that equals one must not hide it
// there (logmask.h). Handed to the mask as the process starts, before any address is read.
[[maybe_unused]] const bool kStatesAreAgentWords = [] {
    QStringList words;
    for (const StatusName& name : kStatusNames)
        words << QString::fromLatin1(name.text);
    rememberAgentWords(words);
    return true;
}();

} // namespace

bool DeployStates::names(const QString& value) const
{
    const std::optional<DeployStatus> named = deployStatusFromText(value);
    return named && contains(*named);
}

QString deployStatusText(DeployStatus status)
{
    for (const StatusName& name : kStatusNames) {
        if (name.status == status)
            return QString::fromLatin1(name.text);
    }
    return QString();
}

bool isDeployStatus(const QString& value, DeployStatus status)
{
    return CGlobal::sameWord(value, deployStatusText(status));
}

bool isDeployStatusOneOf(const QString& value, DeployStates statuses)
{
    return statuses.names(value);
}

bool isKnownDeployStatus(const QString& value)
{
    return deployStatusFromText(value).has_value();
}

std::optional<DeployStatus> deployStatusFromText(const QString& value)
{
    for (const StatusName& name : kStatusNames) {
        if (CGlobal::sameWord(value, QLatin1String(name.text)))
            return name.status;
    }
    return std::nullopt;
}

std::optional<DeployStatus> failedStateOf(DeployStatus status)
{
    for (const StatusName& name : kStatusNames) {
        if (name.status == status)
            return name.failed;
    }
    return std::nullopt;
}

DeployStates failedDeployStates()
{
    DeployStates failed;
    for (const StatusName& name : kStatusNames) {
        if (name.failed)
            failed = failed | *name.failed;
    }
    return failed;
}
