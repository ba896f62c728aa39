#include "app/main/app_entry.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLocale>
#include <QMainWindow>
#include <QPointer>
#include <QProcessEnvironment>

#include "app/global/app_config.h"
#include "app/main/quillon_app.h"
#include "app/main/single_instance.h"
#include "app/platform/audio_replay_option.h"
#include "app/platform/env_loader.h"
#include "app/platform/secure_store.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/logging/logger.h"
#include "app/services/network/update_checks.h"
#include "app/utils/async.h"
#include "app/widgets/logo_view.h"

using namespace Qt::StringLiterals;

namespace quillon {
namespace {

// `--audio-file PATH` replays a recorded dictation instead of the microphone
// (the recorders read the option themselves); said once at start-up.
void reportAudioFileOption() {
    const AudioReplayOption replay = AudioReplayOption::fromArguments(QCoreApplication::arguments());
    if (!replay.asked) return;
    if (replay.path.isEmpty()) {
        qWarning().noquote() << QStringLiteral("⚠️ %1; using the microphone").arg(replay.problem);
        return;
    }
    qInfo().noquote() << QStringLiteral("🎤 Audio comes from %1").arg(replay.path);
}

// The deployment's .env: QUILLON_ENV_FILE, else next to the executable, else the working directory.
void loadConfiguration() {
    QStringList candidates;
    const QString fromEnvironment =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("QUILLON_ENV_FILE"));
    if (!fromEnvironment.isEmpty()) candidates << fromEnvironment;
    candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(".env"))
               << QDir::current().filePath(QStringLiteral(".env"));
    for (const QString& path : candidates) {
        if (!QFileInfo::exists(path)) continue;
        try {
            EnvConfig::load(path);
            return;
        } catch (const ConfigError& e) {
            qWarning().noquote()
                << QStringLiteral("❌ Configuration error: %1").arg(QString::fromUtf8(e.what()));
            return;
        }
    }
    qWarning().noquote() << QStringLiteral(
                                "⚠️ No .env configuration found (looked in: %1); sign-in is unavailable")
                                .arg(candidates.join(QStringLiteral(", ")));
}

// The host looks for updates after a wake only once told the user's choice.
void loadUpdateCheckSetting() {
    runDetached(update_checks::load(SecureStore::shared()), u"update check setting"_s);
}

// The module's entry: the log first, then configuration, sign-in, the bridge,
// the window, and the root that decides what the window shows.
QCoro::Task<> startApp(QPointer<QMainWindow> mainWindow, bridge::BinaryMessenger* messenger) {
    Logger& logger = Logger::instance();
    co_await logger.init();
    installDebugPrintCapture(logger);
    logger.i(u"🚀 App starting"_s);
    // The start-up check's keychain round trips run while the window is built.
    SecureStore::shared().readAhead(AuthService::sessionKeys());

    AppConfig::installExtraCaCertificates();
    loadConfiguration();
    // Created now so backend requests carry the signed-in identity from the start.
    AuthService::instance();
    reportAudioFileOption();

    TextInjector::attachMessenger(messenger);
    TextInjector::init();
    if (!mainWindow) {
        loadUpdateCheckSetting();
        co_return;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    mainWindow->setWindowTitle(u"Quillon"_s);
    mainWindow->resize(480, 600);
    mainWindow->setMinimumSize(420, 520);
    // Ctrl+Q quits the way closing the window does.
    auto* quit = new QAction(mainWindow);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(quit, &QAction::triggered, mainWindow, &QWidget::close);
    mainWindow->addAction(quit);
    mainWindow->show();
    mainWindow->raise();
    mainWindow->activateWindow();
    single_instance::becomeRunning(mainWindow);

    auto* root = new QuillonApp(
        AppServices{SecureStore::shared(), AuthService::instance(), DictationService::instance()});
    mainWindow->setCentralWidget(root);
    // The icon goes to the window manager once the first screen is up: decoding it
    // and sending it (176 pixels square) cost that screen 2-3 ms.
    QObject::connect(
        root, &QuillonApp::screenShown, mainWindow,
        [mainWindow](QuillonApp::Screen) { mainWindow->setWindowIcon(QIcon(LogoView::logo())); },
        Qt::SingleShotConnection);
    // The keychain serves one read at a time: this one waits until the start-up
    // check has put the first real screen up.
    if (root->screen() == QuillonApp::Screen::loading)
        QObject::connect(
            root, &QuillonApp::screenChanged, root, [](QuillonApp::Screen) { loadUpdateCheckSetting(); },
            Qt::SingleShotConnection);
    else
        loadUpdateCheckSetting();
}

}  // namespace

std::optional<int> handOffToRunningInstance() {
    // `quillon --toggle` (bound as a desktop shortcut) acts on the running app only.
    if (const QString command = single_instance::launchCommand(); !command.isEmpty()) {
        if (single_instance::sendCommand(command)) return 0;
        qWarning().noquote() << u"⚠️ Quillon is not running: nothing to %1"_s.arg(command);
        return 1;
    }
    if (single_instance::forwardLaunch()) return 0;
    // Lets a start script ask "is it running?" (and raise it) without starting it.
    if (QCoreApplication::arguments().contains(u"--if-running"_s)) return 1;
    return std::nullopt;
}

void runApp(QMainWindow* mainWindow, bridge::BinaryMessenger* messenger) {
    runDetached(startApp(mainWindow, messenger), u"app start"_s);
}

}  // namespace quillon
