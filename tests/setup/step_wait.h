// The address window does a button's work off the GUI thread: a test that
// presses a button waits for that step to end before it looks at the outcome.
#pragma once

#include <QPushButton>
#include <QtTest>

#include "netipset.h"

// Longer than any step of these tests takes: their commands end at once or
// at the window's (shortened) command bound.
inline constexpr int kStepWaitMs = 60000;

// Whether the window's step, if one runs, has ended within the bound.
inline bool stepEnded(const netIpSet &window, int ms = kStepWaitMs)
{
    return QTest::qWaitFor([&] { return !window.stepRunning(); }, ms);
}

// Clicks the button and waits for what it started; false when the step
// did not end in time.
inline bool press(netIpSet &window, const char *button)
{
    auto *widget = window.findChild<QPushButton *>(button);
    if (!widget)
        qFatal("no button %s", button);
    QTest::mouseClick(widget, Qt::LeftButton);
    return stepEnded(window);
}
