#ifndef ORVZELT_SECURITYUTILITYLINUX_H
#define ORVZELT_SECURITYUTILITYLINUX_H

#include <QString>
#include <QStringList>

#include "safefiles.h"
#include "securityutility.h"

// The Linux verifier. It runs the real `sha512sum`, `rpm` and `tar` as argument vectors (never
// through a shell), each in the folder under test as the caller holds it open (working directory
// its descriptor path, CSafeFolder::descriptorPath, and names relative to it), reads and writes
// that folder's files through its descriptor, and compares what the tools print with the trust
// material embedded in the program: the engine hash key ":/ZIRM5.rsa", one manifest per accepted
// engine version ":/mavo<version>.sha512", the manifest of components that ship unsigned
// ":/brixUnsignedComponents.sha512" and the package-signing keys
// ":/ORVANE-GPG-Public-Keys.tar.gz".
//
// An embedded file is copied out into the open folder before it is used, and whatever stands
// there under its name is removed first: a key or manifest planted in a staging folder never
// becomes the trust anchor. When the name cannot be cleared, the copy fails and nothing reads what
// stands there. The key archive of the import is the exception: a folder that already holds it (or
// anything by its name) fails the import.
//
// The key import changes the host's RPM database for every later check. In a build with test
// hooks and a test root set, `rpm` is pointed at "<test root>/var/lib/rpm" instead.
//
// All results: 0 verified (imported), 1 not. Nothing throws; the process's working directory
// is never changed.
class CSecurityUtilityLinux : public CSecurityUtility
{
public:
    // Fills the list of RPM file names known to ship unsigned (compiled from the trust folder).
    CSecurityUtilityLinux();
    ~CSecurityUtilityLinux() override;

    // ---- engine files ---------------------------------------------------------------------
    // With anything named "mavo_linux64.hash" in stagingDir: the signed-hash check alone, whatever
    // it gives. Otherwise the per-version manifests of the build markers ("*mavo*_b*.txt", regular
    // files only).
    int verifyORVMAVOFiles(const CSafeFolder& stagingDir) override;
    // The signed-hash check: the hash file's signature by the embedded key, then the digest of the
    // seven engine files' `sha512sum` listing against the hash file (both trimmed, exact case).
    // Leaves "ZIRM5.rsa" and "zelt-mavo.hash" (the computed digest line) in dir.
    int verifyMAVOUsingHash(const CSafeFolder& dir);
    // Versions from build marker names: the text between the first "mavo" and the next "mavo" of
    // the part before the first "_" (also when empty); a name without "mavo" gives none.
    QStringList determineOrvmavoVersion(QStringList names);
    // The first version whose manifest check passes gives 0; none (or no version) gives 1.
    int checkORVMAVOSignature(const CSafeFolder& dir, QStringList versions);
    // One version: its embedded manifest copied into dir, then `sha512sum -c` there.
    int performSHA512SUMValidation(const CSafeFolder& dir, QString version);

    // ---- component packages -------------------------------------------------------------
    // ".zvexe" files by the unsigned-component manifest first; then the RPMs: those on the
    // known-unsigned list by the manifest, every other one by `rpm --checksig` and its signer.
    // Regular files directly in dir only.
    int verifyComponents(const CSafeFolder& dir) override;
    // Names of the component folder dir verified by the unsigned-component manifest: a name passes
    // when `sha512sum -c` reports exactly "<name>: OK" for it. All occurrences of a verified name
    // leave the list; an empty list gives 0. When verifyComponents could not put the manifest in
    // place, every name counts as not found.
    int verifyUnsignedComponents(const CSafeFolder& dir, QStringList names);
    // The RPM check of the component folder dir, after importing the embedded keys into its "keys"
    // (made there when missing, never through a link).
    int verifySignedRPMComponents(const CSafeFolder& dir);
    // Every package (a file name of dir) must carry a signature whose key is in the RPM database
    // and whose key package's summary names one of the maker's two signers; an empty list gives 1.
    // The log names each package by dir's path and its name.
    int checkSigner(const CSafeFolder& dir, QStringList rpmNames);

    // ---- package keys -------------------------------------------------------------------
    // userDir true: the keys of the administrator's folder dir; false: the embedded archive,
    // copied into the work folder dir first (a folder that already holds it gives 1 at once).
    int importPublicKeys(QString dir, bool userDir);
    // Extracts a copy of every regular "*.gz" archive of dir (a failed extraction changes
    // nothing), then imports the regular "*.pub" files the archives held and copies of those of
    // dir with `rpm --import`; the result is rpm's. Archives are unpacked, as root's files without
    // their owners and permission bits, and keys read only in a fresh folder of the agent's own
    // (mode 0700, in the temporary folder), removed afterwards: nothing is extracted into dir, and
    // no link there is followed. Leaves the output of the last tool run in dir/"outfile.txt".
    int performImportKeysOperation(QString dir);

private:
    // The embedded archive copied into the open folder dir, then importKeysFrom(dir).
    int importEmbeddedKeys(const CSafeFolder& dir);
    // performImportKeysOperation on the open folder `source`.
    int importKeysFrom(const CSafeFolder& source);

    QString m_stagingDirectory;      // the path of the folder of the running check, for messages
    QStringList m_knownUnsignedRpms; // RPM file names known to ship unsigned, with repetitions
    bool m_unsignedManifestInPlace = false;  // verifyComponents copied the manifest out
};

#endif
