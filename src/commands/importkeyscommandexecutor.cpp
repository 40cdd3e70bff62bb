/*
 * Imports public keys from a folder given as a command parameter. isCommandAllowed picks the
 * folder from the parameters and checks the request state gate. execute then refuses a path that
 * pathValueFault faults and hands the folder to the security utility, reporting its result.
 */
#include "importkeyscommandexecutor.h"

#include "command.h"
#include "deploygate.h"
#include "hintent.h"
#include "kvrinterface.h"
#include "orvtoolsconstants.h"
#include "outsidevalues.h"
#include "securityutilitylinux.h"

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                                                       QSharedPointer<CSecurityUtilityLinux> securityUtility,
                                                       QList<QSharedPointer<CHIntent> > parameters)
    : CCommandExecutor(silent, nested, interface), m_parameters(parameters), m_securityUtility(securityUtility)
{
}

CImportKeysCommandExecutor::~CImportKeysCommandExecutor() = default;

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    // Each parameter with a non-empty value overwrites m_keyDirectory, so the last one wins; a
    // null parameter counts as empty.
    bool allowed = false;
    for (const QSharedPointer<CHIntent>& parameter : m_parameters) {
        bool ok = false;
        const QString folder = parameter ? parameter->gs(PARAMETER_VALUE_TAG, ok) : QString();
        if (!folder.isEmpty()) {
            m_keyDirectory = folder;
            allowed = true;
        }
    }
    // The state gate is evaluated after the loop, so m_keyDirectory is set even when the gate
    // refuses.
    return requestStatusAllows(*this, m_interface, StateGate::ImportKeys) && allowed;
}

RetCode CImportKeysCommandExecutor::execute()
{
    if (!isCommandAllowed()) {
        tell(QStringLiteral("The Import of public keys has failed. The command was not structured correctly."),
             MSG_INFO);
        return GENERAL_FAILURE;
    }
    // The folder comes from the command line: every key in it is read as root.
    const QString outside = pathValueFault(m_keyDirectory);
    if (!outside.isEmpty()) {
        tell(QStringLiteral("The Import of public keys has failed. The folder %1 %2: %3.")
                 .arg(shownValue(m_keyDirectory), outside, unprintablePathAdvice(m_keyDirectory, QStringLiteral("folder"))),
             MSG_ERROR);
        return GENERAL_FAILURE;
    }
    // The utility's result is returned as the command's code: 0 is success and any other value a
    // failure.
    const RetCode result = static_cast<RetCode>(m_securityUtility->importPublicKeys(m_keyDirectory, true));
    if (result != 0)
        tell(QStringLiteral("The Import of public keys has failed. Check Logs for more details."), MSG_INFO);
    else
        tell(QStringLiteral("The Import of the public keys has been successfully done."), MSG_INFO);
    return result;
}
