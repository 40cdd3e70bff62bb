#ifndef ORVZELT_ATTACHRECORD_H
#define ORVZELT_ATTACHRECORD_H

#include <QString>

class CKVRAdapter;

// The baseline image an agent process puts into the controller's virtual DVD drive, recorded from
// right before the insert until it is ejected again: ATTACH_RECORD_FILE in the work folder, root's
// alone (the URL may carry a password) and replaced whole. It names the URL, the agent's own mount
// point and the process, by its id and start time ("ProcessStartTime"; a record of an earlier
// version without it is judged by its own time, CGlobal::isRecordedProcess). A process that dies in between (a kill, a crash, a reboot of the agent)
// leaves the record behind, and with it the image and perhaps the agent's mount, which would make
// every later attach fail; the next attach and the start-up recovery release what it names first.
class CAttachRecord
{
public:
    static const QString ATTACH_RECORD_FILE;

    // Records that this process inserts `url`, its own mount going to `mountPoint`. False (logged
    // at ERROR) when the record cannot be written whole; the attach goes on without it.
    static bool write(const QString& url, const QString& mountPoint);
    // Removes the record: its image is out of the drive.
    static void remove();
    // A record left over (its process is gone, or it is this very process, which attaches one
    // image at a time): its mount point is unmounted when the mount table lists it, the image is
    // ejected when the drive still holds the recorded URL (another image stays), and the record
    // goes once nothing of it is left. A record of another live agent process (the recorded one:
    // root's, started at the recorded time, named as this program) is left alone.
    // Nothing happens without a record.
    static void releaseLeftover(CKVRAdapter& adapter);
};

#endif
