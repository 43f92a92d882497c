// Start-up shared by the package's Qt Widgets programs (both monitors,
// printer-setup) and by the tests that make their windows:
//
//   if (const auto status = krv::gui::answerCommandLine(argc, argv, kDescription))
//       return *status;
//   krv::gui::ApplicationStart start;
//   QApplication app(argc, argv);
//   start.done();
#pragma once

#include <QtGlobal>

#include <optional>

namespace krv::gui {

// Answers --help and --version (Qt's command line parser) on standard output
// and returns the exit status; std::nullopt when the program is to start.
// Needs no display. Every other argument is left to the application object
// (Qt's own options such as -platform) and otherwise ignored, as before.
std::optional<int> answerCommandLine(int argc, char **argv, const char *description);

// Made just before the application object, done() just after it.
//
// Keeps Qt's xcb platform from loading its OpenGL integration: the windows
// draw with QPainter only, yet the platform would load the system's GL driver
// for nothing (Mesa's swrast_dri and libLLVM: some 50 MiB resident per
// program). A QT_XCB_GL_INTEGRATION the user set is left as it is. done() has
// the platform settle its GL integration (it would otherwise read the setting
// only when the first window is made) and takes the setting out of the
// environment again, so that the programs' children (the help document's
// reader) start with the user's own.
//
// When the platform cannot start (no display, a display that does not
// answer), the program writes one line saying so on standard error and exits
// with status 1, instead of Qt's report and an abort.
class ApplicationStart {
public:
    ApplicationStart();
    ~ApplicationStart();
    ApplicationStart(const ApplicationStart &) = delete;
    ApplicationStart &operator=(const ApplicationStart &) = delete;
    void done();

private:
    bool glSettingSet_;
    bool watching_;
};

}  // namespace krv::gui
