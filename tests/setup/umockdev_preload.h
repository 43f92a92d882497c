// For tests that run libusb in this very process against the simulated USB
// printer: the process must run with the umockdev preload. Started without,
// the test re-executes itself with it; 77 (skip) when that cannot be had.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui_start.h"
#include "usb_face.h"

// Returns -1 to go on, or the exit status the test is to end with.
inline int ensureUmockdevPreload(char **argv)
{
    if (!dlopen(krv::sim::kUmockdevPreload, RTLD_LAZY | RTLD_NOLOAD)) {
        if (std::getenv("KRV_SETUP_TEST_REEXEC")) {
            std::fprintf(stderr, "%s cannot be preloaded: skipped\n", krv::sim::kUmockdevPreload);
            return 77;
        }
        std::string preload = krv::sim::kUmockdevPreload;
        if (const char *old = std::getenv("LD_PRELOAD"); old && *old)
            preload += std::string(":") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("KRV_SETUP_TEST_REEXEC", "1", 1);
        execv("/proc/self/exe", argv);
        std::perror("re-executing under the umockdev preload");
        return 77;
    }
    // The testbed's ioctl socket path must fit into 108 bytes.
    if (const char *tmp = std::getenv("TMPDIR"); !tmp || std::strlen(tmp) > 40)
        setenv("TMPDIR", "/tmp", 1);
    return -1;
}

// main() of a Qt Test over the simulated USB printer in this process.
template <typename TestObject>
int runUnderUmockdev(int argc, char **argv)
{
    if (const int status = ensureUmockdevPreload(argv); status >= 0)
        return status;
    krv::gui::ApplicationStart start;
    QApplication app(argc, argv);
    start.done();
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}
