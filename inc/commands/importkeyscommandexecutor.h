#ifndef ORVZELT_IMPORTKEYSCOMMANDEXECUTOR_H
#define ORVZELT_IMPORTKEYSCOMMANDEXECUTOR_H

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "commandexecutor.h"

class CHIntent;
class CSecurityUtilityLinux;

// IMPORTKEYS: imports the package-signing keys of a folder the administrator names ("*.pub"
// files, and "*.gz" archives of them, which are unpacked there first) into the host's RPM
// database, where the signature checks of staged packages find them. The folder reaches `tar` and
// `rpm` as an argument, never as shell text (CSecurityUtilityLinux::importPublicKeys).
//
// Gate: the folder is the last non-empty "parameter_value" of the parameters (every "dir=" word
// of the command line is one); "RequestStatus" is read in every case and "Installing" (case
// ignored) refuses, printing "The Import of public keys has failed since the status is
// Installing.". A "Settings" page that cannot be read, or that breaks its rules (no
// "RequestStatus" among them), is no state at all: unreadText (ERROR), then the refusal below.
// Beside another process's step at work the command runs (it touches neither the request nor the
// staging folder).
//
// execute(), every text an info message:
//   refused (no folder, or installing)  "The Import of public keys has failed. The command was
//                                       not structured correctly."                          GENERAL_FAILURE (1)
//   the folder's path holds a control   "The Import of public keys has failed. The folder
//   character (pathValueFault)          <shown> holds a control character (U+....): name a
//                                       folder whose path holds no control character."       GENERAL_FAILURE (1)
//   the import fails                    "The Import of public keys has failed. Check Logs for
//                                       more details."                                      GENERAL_FAILURE (1)
//   imported                            "The Import of the public keys has been successfully
//                                       done."                                              OK (0)
// The extracted files and "outfile.txt" stay in the folder.
class CImportKeysCommandExecutor : public CCommandExecutor
{
public:
    CImportKeysCommandExecutor(bool silent, bool nested, CKVRInterface& interface,
                               QSharedPointer<CSecurityUtilityLinux> securityUtility,
                               QList<QSharedPointer<CHIntent> > parameters);
    ~CImportKeysCommandExecutor() override;

    RetCode execute() override;
    // The gate above; sets the key folder as it goes.
    bool isCommandAllowed() override;

private:
    friend class CCommandExecutorTestPeer;

    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CSecurityUtilityLinux> m_securityUtility;
    QString m_keyDirectory;
};

#endif
