#include "gui_start.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace krv::gui {

namespace {

const char kGlIntegrationVariable[] = "QT_XCB_GL_INTEGRATION";
const char kNoGlIntegration[] = "none";
// Exit status of a program whose platform could not start.
const int kNoDisplayStatus = 1;
// Category of the messages Qt's platform plugins write as they start.
const char kPlatformCategory[] = "qt.qpa";
// What Qt's xcb platform says when no X server answers.
const char kNoConnection[] = "could not connect to display";

QString programName(char **argv) { return QFileInfo(QString::fromLocal8Bit(argv[0])).fileName(); }

// A message of the platform's start, kept until the application object is
// made: shown as usual then, or read for the reason the start failed.
struct KeptMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

struct StartWatch {
    QtMessageHandler previous = nullptr;
    std::vector<KeptMessage> kept;
};

StartWatch &watch() {
    static StartWatch instance;
    return instance;
}

// Why the platform could not start, in a few words: the platform's own
// message about it, else the first line of Qt's last words.
QString failureReason(const std::vector<KeptMessage> &kept, const QString &fatal) {
    for (const KeptMessage &m : kept) {
        if (m.text.startsWith(QLatin1String(kNoConnection))) {
            const QByteArray display = qgetenv("DISPLAY");
            return display.isEmpty() ? QStringLiteral("DISPLAY is not set")
                                     : QStringLiteral("cannot connect to the X display \"%1\"").arg(QString::fromLocal8Bit(display));
        }
    }
    for (const KeptMessage &m : kept) {
        if (m.type != QtDebugMsg && m.type != QtInfoMsg)
            return m.text.section(QLatin1Char('\n'), 0, 0);
    }
    return fatal.section(QLatin1Char('\n'), 0, 0);
}

void watchStart(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    StartWatch &w = watch();
    if (type == QtFatalMsg) {
        const QString line = QStringLiteral("%1: no display to show the windows on (%2)")
                                 .arg(QString::fromLocal8Bit(program_invocation_short_name), failureReason(w.kept, text));
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        // Nothing of the half-made application object is to be cleaned up.
        std::_Exit(kNoDisplayStatus);
    }
    if (context.category && QByteArray(context.category).startsWith(kPlatformCategory)) {
        w.kept.push_back({type, context.category, text});
        return;
    }
    w.previous(type, context, text);
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char **argv, const char *description) {
    QCoreApplication::setApplicationVersion(QStringLiteral(KRV_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(description));
    // Qt's own options (-platform, -reverse, ...) are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    (void)parser.parse(arguments);
    if (parser.isSet(help)) {
        // The help text names the program from the application object's arguments.
        QCoreApplication helpApp(argc, argv);
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return EXIT_SUCCESS;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        // The help with Qt's own options (those of Qt Core: the platform's
        // would need a display): only the parser's process() writes it, and
        // it ends the program.
        QCoreApplication helpApp(argc, argv);
        parser.process(helpApp);
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", programName(argv).toLocal8Bit().constData(), KRV_VERSION);
        return EXIT_SUCCESS;
    }
    return std::nullopt;
}

ApplicationStart::ApplicationStart()
    : glSettingSet_(!qEnvironmentVariableIsSet(kGlIntegrationVariable)), watching_(true) {
    if (glSettingSet_)
        qputenv(kGlIntegrationVariable, QByteArray(kNoGlIntegration));
    StartWatch &w = watch();
    w.kept.clear();
    w.previous = qInstallMessageHandler(watchStart);
}

ApplicationStart::~ApplicationStart() { done(); }

void ApplicationStart::done() {
    if (watching_) {
        StartWatch &w = watch();
        qInstallMessageHandler(w.previous);
        for (const KeptMessage &m : w.kept) {
            const QMessageLogContext context(nullptr, 0, nullptr, m.category.c_str());
            w.previous(m.type, context, m.text);
        }
        w.kept.clear();
        watching_ = false;
    }
    if (glSettingSet_) {
        // The question about GL makes the platform pick its GL integration,
        // from the setting still in place.
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            (void)QOpenGLContext::supportsThreadedOpenGL();
        qunsetenv(kGlIntegrationVariable);
        glSettingSet_ = false;
    }
}

}  // namespace krv::gui
