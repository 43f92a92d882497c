// USB link to the printer (vendor 0x0EFD, product 0x0041, interface 0,
// bulk endpoints 0x01 OUT and 0x82 IN) over libusb-1.0.
//
// One source serves two programs. status-monitor-usb compiles it as it stands;
// printer-setup compiles it with KRV_USB_SETUP_COPY defined, which gives the
// 500 ms timeout, checkUSBDevice() instead of checkUSBPrinter(), a zero-length
// read counting as a failure and fewer debug lines.
#pragma once

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

// What the link's operations return; the callers compare these numbers.
// ReadCmd returns the number of bytes received on success, so a read of
// exactly 254 bytes looks like ReadFailed.
enum UsbResult : int {
    UsbOk = 0,
    UsbNoPrinter = 252,    // initDevice: no device list, or the printer is not attached
    UsbSendFailed = 253,   // SendCmd: claim failed, or the write failed or was short
    UsbReadFailed = 254,   // ReadCmd: claim failed, or the read failed or timed out
    UsbNotReleased = 255,  // initDevice: kernel-driver detach failed; releaseDevice: release failed
};

class usb_communicate {
public:
    usb_communicate();

#ifdef KRV_USB_SETUP_COPY
    // true when a device with the printer's identifiers is listed; never opens it.
    bool checkUSBDevice();
#else
    // 1 when the printer is attached and can be opened, else 0; leaves nothing open.
    int checkUSBPrinter();
#endif
    // UsbOk, UsbNoPrinter, or UsbNotReleased when the kernel driver could not
    // be detached. A device still open from before is dropped first.
    int initDevice();
    // Claims interface 0 of the open device; false ("Cannot Claim Interface")
    // when nothing is open or another program holds the interface. SendCmd
    // and ReadCmd claim it as well; a claim this handle holds already succeeds.
    bool claimInterface();
    // UsbOk or UsbSendFailed.
    int SendCmd(unsigned char *data, unsigned int length);
    // bytes received, or UsbReadFailed when the claim or the read failed.
    int ReadCmd(unsigned char *buffer, unsigned int capacity);
    // Whether the last ReadCmd waited out the whole timeout: the printer had
    // nothing to say, and asking again now would only wait once more.
    bool lastReadTimedOut() const;
    // UsbOk, or UsbNotReleased when releasing the interface failed (the
    // device stays open; dropDevice closes it all the same).
    int releaseDevice();
    // Closes the handle and ends the context without releasing the
    // interface, whatever state they are in (closing the handle gives the
    // interface back). After a failed releaseDevice this is the way out;
    // with nothing open it does nothing.
    void dropDevice();

private:
    libusb_device **devs;
    libusb_context *ctx;
    libusb_device_handle *dev_handle;
    bool readTimedOut;
};
