#include "deploystatus.h"

namespace {

struct StatusName
{
    DeployStatus status;
    const char* text;
};

// The one table of state spellings.
constexpr StatusName kStatusNames[] = {
    {DeployStatus::Idle, "Idle"},
    {DeployStatus::Pending, "Pending"},
    {DeployStatus::Staging, "Staging"},
    {DeployStatus::Staged, "Staged"},
    {DeployStatus::StageFailed, "StageFailed"},
    {DeployStatus::Installing, "Installing"},
    {DeployStatus::InstalledPendingReboot, "InstalledPendingReboot"},
    {DeployStatus::InstallFailed, "InstallFailed"},
    {DeployStatus::Activating, "Activating"},
    {DeployStatus::Activated, "Activated"},
    {DeployStatus::ActivateFailed, "ActivateFailed"},
};

} // namespace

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
    return value.compare(deployStatusText(status), Qt::CaseInsensitive) == 0;
}

bool isDeployStatusOneOf(const QString& value, std::initializer_list<DeployStatus> statuses)
{
    for (DeployStatus status : statuses) {
        if (isDeployStatus(value, status))
            return true;
    }
    return false;
}

bool isKnownDeployStatus(const QString& value)
{
    for (const StatusName& name : kStatusNames) {
        if (value.compare(QLatin1String(name.text), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
