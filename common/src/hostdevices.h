#ifndef ORVZELT_HOSTDEVICES_H
#define ORVZELT_HOSTDEVICES_H

/* Names under which the management controller's devices show up on the host. Plain string
 * literals, so that C code (the channel library) and C++ code can both use and join them. */

/* The controller's host-channel kernel module; its character devices live in the folder of the
 * same name under /dev. */
#define ORV_CHANNEL_MODULE_NAME "orvzirm"
#define ORV_CHANNEL_DEVICE_DIR "/dev/" ORV_CHANNEL_MODULE_NAME

/* The vendor and model texts that the controller's virtual DVD drive reports in sysfs (blanks
 * that pad the fields removed). */
#define ORV_VMEDIA_VENDOR "OrvZirm"
#define ORV_VMEDIA_MODEL "Virtual DVD-ROM"

/* Where the agent mounts the virtual DVD drive itself. */
#define ORV_VMEDIA_MOUNT_POINT "/media/orvzeltvmediaiso"

#endif
