// A submitted URB as the handlers of the emulated device nodes see it: the
// client's usbdevfs_urb, and its data buffer, both resolved into this
// process (umockdev copies them over and writes them back at reap time).
#pragma once

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cstddef>

namespace vkvx::umock {

// Resolves the URB of a USBDEVFS_SUBMITURB argument and its buffer (none
// for an empty one).  False when either cannot be read from the client
// (the submit then fails with EFAULT); nothing is left to release then.
inline bool resolveUrb(UMockdevIoctlData* arg, UMockdevIoctlData** urbData, UMockdevIoctlData** buffer)
{
    GError* e = nullptr;
    *buffer = nullptr;
    *urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &e);
    if (!*urbData) {
        g_clear_error(&e);
        return false;
    }
    const auto* urb = reinterpret_cast<const usbdevfs_urb*>((*urbData)->data);
    if (urb->buffer_length > 0) {
        *buffer = umockdev_ioctl_data_resolve(*urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), &e);
        g_clear_error(&e);
        if (!*buffer) {
            g_object_unref(*urbData);
            *urbData = nullptr;
            return false;
        }
    }
    return true;
}

}  // namespace vkvx::umock
