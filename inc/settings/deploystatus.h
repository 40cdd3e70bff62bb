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

// A set of request states: every list of states (the gates, the automatic mode's rows, the life
// cycle's rows, the next actions) is one of these. Built from states joined with "|" or from a
// braced list; `{}` is the empty set.
class DeployStates
{
public:
    constexpr DeployStates() = default;
    constexpr DeployStates(DeployStatus status) : m_bits(bitOf(status)) {}
    constexpr DeployStates(std::initializer_list<DeployStatus> statuses)
    {
        for (DeployStatus status : statuses)
            m_bits |= bitOf(status);
    }

    // All eleven states.
    static constexpr DeployStates all() { return DeployStates(ALL_BITS); }
    // Every state but `refused`.
    static constexpr DeployStates allBut(DeployStates refused) { return DeployStates(ALL_BITS & ~refused.m_bits); }

    constexpr bool contains(DeployStatus status) const { return (m_bits & bitOf(status)) != 0; }
    constexpr bool isEmpty() const { return m_bits == 0; }
    // Whether `value` names one of these states: the whole text, case ignored, no trimming. A text
    // that names no state is in no set.
    bool names(const QString& value) const;

    constexpr DeployStates operator|(DeployStates other) const { return DeployStates(m_bits | other.m_bits); }
    constexpr bool operator==(DeployStates other) const { return m_bits == other.m_bits; }
    constexpr bool operator!=(DeployStates other) const { return m_bits != other.m_bits; }

private:
    static constexpr unsigned ALL_BITS = (1u << (static_cast<unsigned>(DeployStatus::ActivateFailed) + 1)) - 1;
    static constexpr unsigned bitOf(DeployStatus status) { return 1u << static_cast<unsigned>(status); }
    constexpr explicit DeployStates(unsigned bits) : m_bits(bits) {}

    unsigned m_bits = 0;
};

constexpr DeployStates operator|(DeployStatus a, DeployStatus b)
{
    return DeployStates(a) | b;
}

// The exact spelling written to the controller ("InstalledPendingReboot").
QString deployStatusText(DeployStatus status);

// True when value names status: the whole text, case ignored, no trimming.
bool isDeployStatus(const QString& value, DeployStatus status);

// True when value names one of statuses (a command's gate).
bool isDeployStatusOneOf(const QString& value, DeployStates statuses);

// True when value names any of the eleven states (the settings validity rule).
bool isKnownDeployStatus(const QString& value);

// The state that value names (the whole text, case ignored), or none.
std::optional<DeployStatus> deployStatusFromText(const QString& value);

// The failed state of the step that status belongs to: Staging and Staged -> StageFailed,
// Installing and InstalledPendingReboot -> InstallFailed, Activating and Activated ->
// ActivateFailed; none for Idle, Pending and the failed states themselves. What a request
// becomes when the appliance changes its request under it.
std::optional<DeployStatus> failedStateOf(DeployStatus status);

// The failed states: every state that failedStateOf gives.
DeployStates failedDeployStates();

#endif
