#include "gui_start.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QtGlobal>

namespace krv::gui {

namespace {
const char kGlIntegrationVariable[] = "QT_XCB_GL_INTEGRATION";
const char kNoGlIntegration[] = "none";
}  // namespace

GlIntegrationOff::GlIntegrationOff() : set_(!qEnvironmentVariableIsSet(kGlIntegrationVariable)) {
    if (set_)
        qputenv(kGlIntegrationVariable, QByteArray(kNoGlIntegration));
}

GlIntegrationOff::~GlIntegrationOff() { end(); }

void GlIntegrationOff::end() {
    if (!set_)
        return;
    // The question about GL makes the platform pick its GL integration, from
    // the setting still in place.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        (void)QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv(kGlIntegrationVariable);
    set_ = false;
}

}  // namespace krv::gui
