// Test seam of the libusb backend: a function called while the event thread
// is being stopped (after it was told to stop, before it is joined), so that
// a test can open a handle in exactly that window.
#pragma once

namespace vkvx::usb::hooks {

// hook(user) runs in the closing thread; null removes it.
void setEventThreadStopHook(void (*hook)(void* user), void* user);

}  // namespace vkvx::usb::hooks
