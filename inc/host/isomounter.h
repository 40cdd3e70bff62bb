#ifndef ORVZELT_ISOMOUNTER_H
#define ORVZELT_ISOMOUNTER_H

#include <QString>
#include <QStringList>

#include "retcode.h"

class CKVRAdapter;

// Attaches a baseline image through the controller's virtual DVD drive and mounts the drive itself
// at the fixed mount point (under the test root in a build with test hooks), a folder of the
// agent's own: the drive is the one whose source shows in a mount point that appears in the mount
// table after the insert (an entry of any other source is passed over) or, when none appears, the
// new virtual CD-ROM drive. A drive is the controller's only when its vendor and model say so. A
// mounter lives for one command.
class CISOMounter
{
public:
    // Keeps the adapter (not owned); contacts nothing.
    explicit CISOMounter(CKVRAdapter& adapter);
    // Ejects nothing.
    ~CISOMounter();
    CISOMounter(const CISOMounter&) = delete;
    CISOMounter& operator=(const CISOMounter&) = delete;

    // One attempt, never retried here; `mountPoint` is emptied first and is meaningful only
    // after OK. An image or own mount that an interrupted run left (CAttachRecord) is released
    // first; the attempt is recorded right before the insert and the record removed with the
    // image (a refused insert, an eject).
    //   OK                                   inserted; the content is readable under mountPoint,
    //                                        the fixed mount point
    //   VIRTUAL_MEDIA_CONNECTIONS_EXHAUSTED  the controller is busy; nothing inserted
    //   GENERAL_FAILURE                      anything else; an image the controller accepted
    //                                        has been ejected again, and an own mount undone
    // Each attempt starts from empty counts and lists; the self-mounted flag stays.
    RetCode mountISO(QString url, QString& mountPoint);
    // Unmounts the fixed mount point when this mounter mounted it (the unmount's result does not
    // count), then asks the controller to eject: the eject's result. May run after any outcome.
    // The attach record (CAttachRecord) goes with a successful eject.
    RetCode disMount();
    // Reads the host's mount table: `count` the number of mount points read, each appended to
    // `list` (never emptied here). When `mount` cannot be run, count is 0 and list unchanged.
    void getDriveDetails(int& count, QStringList& list);

private:
    // The same, with each entry's source appended to `sources` when given.
    void getDriveDetails(int& count, QStringList& list, QStringList* sources);
    // The controller's eject; the attach record goes when it succeeded.
    RetCode ejectImage();
    // What follows an accepted insert; each failure is left to the caller to eject.
    RetCode findImage(const QStringList& cdromsBeforeInsert, QString& mountPoint);
    RetCode takeNewMountPoint(const QStringList& cdromsBeforeInsert, const QStringList& sources, QString& mountPoint);
    RetCode mountNewVirtualDrive(const QStringList& cdromsBeforeInsert, QString& mountPoint);
    RetCode mountVirtualDrive(QString devicePath, QString& mountPoint);

    CKVRAdapter& adapter;
    int driveCountBeforeMount;
    int driveCountAfterMount;
    QStringList drivesBeforeMount;
    QStringList drivesAfterMount;
    // Set once this mounter's own mount at the fixed mount point showed up; never cleared.
    bool mountedBySelf;
};

#endif
