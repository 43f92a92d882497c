// main() of a Qt Test that makes windows: QTEST_MAIN's, with the application
// object made the way the package's programs make theirs.
#pragma once

#include <QApplication>
#include <QtTest>

#include "gui_start.h"

#define KRV_WIDGETS_TEST_MAIN(TestObject)          \
    int main(int argc, char *argv[])               \
    {                                              \
        krv::gui::ApplicationStart start;          \
        QApplication app(argc, argv);              \
        start.done();                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);   \
        TestObject tc;                             \
        QTEST_SET_MAIN_SOURCE_PATH                 \
        return QTest::qExec(&tc, argc, argv);      \
    }
