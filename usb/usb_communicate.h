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
    // 0 success, 252 no device list or no printer, 255 kernel-driver detach failed.
    int initDevice();
    // 0 success, 253 claim failed or the write failed or was short.
    int SendCmd(unsigned char *data, unsigned int length);
    // bytes received, or 254 when the claim or the read failed.
    int ReadCmd(unsigned char *buffer, unsigned int capacity);
    // 0 success, 255 releasing the interface failed (the device stays open).
    int releaseDevice();

private:
    libusb_device **devs;
    libusb_context *ctx;
    libusb_device_handle *dev_handle;
};
