#ifndef ORVZELT_DEPLOYSTATUS_H
#define ORVZELT_DEPLOYSTATUS_H

#include <initializer_list>
#include <optional>

#include <QString>

// The states of one baseline request, as "RequestStatus" of the "Settings" namespace holds them.
// Writers use the exact spelling of deployStatusText; every reader compares whole texts without
// regard to case ("staged" is Staged).
enum class DeployStatus {
    Idle,
    Pending,
    Staging,
    Staged,
    StageFailed,
    Installing,
    InstalledPendingReboot,
    InstallFailed,
    Activating,
    Activated,
    ActivateFailed,
};

// The exact spelling written to the controller ("InstalledPendingReboot").
QString deployStatusText(DeployStatus status);

// True when value names status: the whole text, case ignored, no trimming.
bool isDeployStatus(const QString& value, DeployStatus status);

// True when value names one of statuses (a command's gate).
bool isDeployStatusOneOf(const QString& value, std::initializer_list<DeployStatus> statuses);

// True when value names any of the eleven states (the settings validity rule).
bool isKnownDeployStatus(const QString& value);

// The state that value names (the whole text, case ignored), or none.
std::optional<DeployStatus> deployStatusFromText(const QString& value);

// The failed state of the step that status belongs to: Staging and Staged -> StageFailed,
// Installing and InstalledPendingReboot -> InstallFailed, Activating and Activated ->
// ActivateFailed; none for Idle, Pending and the failed states themselves.
std::optional<DeployStatus> failedStateOf(DeployStatus status);

#endif
