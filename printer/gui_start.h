// Start-up shared by the package's Qt Widgets programs (both monitors,
// printer-setup) and by the tests that make their windows.
#pragma once

namespace krv::gui {

// Keeps Qt's xcb platform from loading its OpenGL integration while the
// application object is made. The windows draw with QPainter only, yet the
// platform would load the system's GL driver for nothing (Mesa's swrast_dri
// and libLLVM: some 50 MiB resident per program). A QT_XCB_GL_INTEGRATION the
// user set is left as it is. end(), called once the application object is
// made, has the platform settle its GL integration (it would otherwise read
// the setting only when the first window is made) and takes the setting out
// of the environment again, so that the programs' children (the help
// document's reader) start with the user's own.
class GlIntegrationOff {
public:
    GlIntegrationOff();
    ~GlIntegrationOff();
    GlIntegrationOff(const GlIntegrationOff &) = delete;
    GlIntegrationOff &operator=(const GlIntegrationOff &) = delete;
    void end();

private:
    bool set_;
};

}  // namespace krv::gui
