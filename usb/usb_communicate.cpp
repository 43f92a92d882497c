// USB link to the printer over libusb-1.0 (see usb_communicate.h).
//
// Every outcome is a return value plus a developer line on Qt's debug output;
// nothing here talks to the user.
#include "usb_communicate.h"

#include "printer_commands.h"

#include <libusb.h>

#include <QByteArray>
#include <QtDebug>

namespace {

constexpr int kInterface = krv::cmd::kUsbInterface;

#ifdef KRV_USB_SETUP_COPY
constexpr unsigned int kTimeoutMs = 500;
#else
constexpr unsigned int kTimeoutMs = 1000;
#endif

// Every developer line goes through here so that it reaches the log exactly
// as written (no quoting, no added spaces).
void debugLine(const char *text)
{
    qDebug("%s", text);
}

#ifndef KRV_USB_SETUP_COPY
// "1B 25 2D ...": two upper-case hex digits per byte, one space between bytes.
QByteArray hexLine(const unsigned char *data, unsigned int length)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(length))
        .toHex(' ')
        .toUpper();
}
#endif

// Starts a library context; false (and no context) when libusb cannot start.
bool startContext(libusb_context **ctx)
{
    *ctx = nullptr;
    if (libusb_init(ctx) < 0) {
        *ctx = nullptr;
        return false;
    }
    return true;
}

// Ends what an opening operation started: the device list (unreferencing its
// devices), the handle and the context, whichever exist. Returns `result`.
int finish(libusb_device **&list, libusb_device_handle *&handle, libusb_context *&context, int result)
{
    if (list)
        libusb_free_device_list(list, 1);
    list = nullptr;
    if (handle)
        libusb_close(handle);
    handle = nullptr;
    if (context)
        libusb_exit(context);
    context = nullptr;
    return result;
}

}  // namespace

usb_communicate::usb_communicate() : devs(nullptr), ctx(nullptr), dev_handle(nullptr), readTimedOut(false) {}

#ifdef KRV_USB_SETUP_COPY
bool usb_communicate::checkUSBDevice()
{
    // A context and list of its own: the open device (if any) stays untouched.
    libusb_context *checkCtx = nullptr;
    libusb_device **list = nullptr;
    if (!startContext(&checkCtx))
        return false;
    const ssize_t count = libusb_get_device_list(checkCtx, &list);
    bool found = false;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(list[i], &desc) < 0)
            continue;
        found = desc.idVendor == krv::cmd::kUsbVendor && desc.idProduct == krv::cmd::kUsbProduct;
    }
    // Unreferenced with the list: the devices would otherwise outlive the context.
    libusb_free_device_list(list, 1);
    libusb_exit(checkCtx);
    return found;
}
#else
int usb_communicate::checkUSBPrinter()
{
    // A context and list of its own: the open device (if any) stays untouched.
    libusb_context *checkCtx = nullptr;
    libusb_device **list = nullptr;
    libusb_device_handle *handle = nullptr;
    if (!startContext(&checkCtx))
        return 0;
    if (libusb_get_device_list(checkCtx, &list) < 0)
        return finish(list, handle, checkCtx, 0);
    handle = libusb_open_device_with_vid_pid(checkCtx, krv::cmd::kUsbVendor, krv::cmd::kUsbProduct);
    if (handle)
        return finish(list, handle, checkCtx, 1);
    debugLine("find device error");
    return finish(list, handle, checkCtx, 0);
}
#endif

int usb_communicate::initDevice()
{
    // Opening over a handle still open would lose it, and its descriptors
    // with it, for as long as the program runs.
    dropDevice();
    if (!startContext(&ctx))
        return UsbNoPrinter;

    if (libusb_get_device_list(ctx, &devs) < 0)
        return finish(devs, dev_handle, ctx, UsbNoPrinter);

    dev_handle = libusb_open_device_with_vid_pid(ctx, krv::cmd::kUsbVendor, krv::cmd::kUsbProduct);
    if (!dev_handle) {
        debugLine("find device error");
        return finish(devs, dev_handle, ctx, UsbNoPrinter);
    }
    libusb_free_device_list(devs, 1);
    devs = nullptr;

    if (libusb_kernel_driver_active(dev_handle, kInterface) == 1) {
#ifndef KRV_USB_SETUP_COPY
        debugLine("\nkernel is active!!!!\n");
#endif
        if (libusb_detach_kernel_driver(dev_handle, kInterface) != 0) {
            debugLine("GET_DEVICE_ERROR");
            return finish(devs, dev_handle, ctx, UsbNotReleased);
        }
#ifndef KRV_USB_SETUP_COPY
        debugLine("\ndetach_kernel_driver ok\n");
#endif
        return UsbOk;
    }
    debugLine("kernel driver not active");
    return UsbOk;
}

bool usb_communicate::claimInterface()
{
    // Without an open device there is nothing to claim.
    if (!dev_handle || libusb_claim_interface(dev_handle, kInterface) < 0) {
        debugLine("Cannot Claim Interface");
        return false;
    }
    return true;
}

int usb_communicate::SendCmd(unsigned char *data, unsigned int length)
{
    if (!claimInterface())
        return UsbSendFailed;
#ifndef KRV_USB_SETUP_COPY
    debugLine(hexLine(data, length).constData());
#endif
    int transferred = 0;
    const int r = libusb_bulk_transfer(dev_handle, krv::cmd::kUsbEndpointOut, data,
                                       static_cast<int>(length), &transferred, kTimeoutMs);
    if (r == 0 && static_cast<unsigned int>(transferred) == length)
        return UsbOk;
    debugLine("Write Error");
    return UsbSendFailed;
}

int usb_communicate::ReadCmd(unsigned char *buffer, unsigned int capacity)
{
    readTimedOut = false;
    if (!claimInterface())
        return UsbReadFailed;
    int transferred = 0;
    const int r = libusb_bulk_transfer(dev_handle, krv::cmd::kUsbEndpointIn, buffer,
                                       static_cast<int>(capacity), &transferred, kTimeoutMs);
    readTimedOut = r == LIBUSB_ERROR_TIMEOUT;
#ifdef KRV_USB_SETUP_COPY
    // The setup tool always expects an answer: an empty packet is no answer.
    const bool ok = r == 0 && transferred > 0;
#else
    qDebug("ReadCmd libusb_bulk_transfer return = %d", r);
    const bool ok = r == 0;
#endif
    if (!ok) {
        debugLine("read Error");
        return UsbReadFailed;
    }
    return transferred;
}

bool usb_communicate::lastReadTimedOut() const
{
    return readTimedOut;
}

int usb_communicate::releaseDevice()
{
#ifndef KRV_USB_SETUP_COPY
    debugLine("release Device");
#endif
    // Nothing open (never opened, or already released): nothing to release.
    if (!dev_handle)
        return UsbOk;
    if (libusb_release_interface(dev_handle, kInterface) != 0) {
        debugLine("Cannot Release Interface");
        return UsbNotReleased;
    }
    return finish(devs, dev_handle, ctx, UsbOk);
}

void usb_communicate::dropDevice()
{
    finish(devs, dev_handle, ctx, UsbOk);
}
