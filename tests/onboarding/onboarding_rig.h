#pragma once

#include <QApplication>
#include <QBoxLayout>
#include <QTest>
#include <memory>

#include "app/platform/file_audio_recorder.h"
#include "app/screens/onboarding/onboarding_screen.h"
#include "app/screens/onboarding/slide_pager.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "tests/support/controller_rig.h"

// A page or the whole walk-through in a 480 × 600 window, with the host's own
// logic at the other end of the bridge channel and a controller on the
// in-memory store. The host platform is the caller's (fake or X11).
struct OnboardingRig : testsupport::ControllerRig {
    std::unique_ptr<bridge::InProcessMessenger> appEnd;
    std::unique_ptr<bridge::InProcessMessenger> hostEnd;
    std::unique_ptr<host::AppDelegate> host;
    std::unique_ptr<QWidget> window;
    int completions = 0;

    explicit OnboardingRig(host::HostPlatform platform,
                           std::function<std::unique_ptr<TranscriptionService>()> transcription = {}) {
        std::tie(appEnd, hostEnd) = bridge::InProcessMessenger::createPair();
        host = std::make_unique<host::AppDelegate>(std::move(platform));
        host->injection().pasteDelayMs = 20;
        host->applicationDidFinishLaunching(hostEnd.get());
        TextInjector::resetForTesting();
        TextInjector::attachMessenger(appEnd.get());
        TextInjector::init();
        if (transcription) setup.transcriptionFactory = std::move(transcription);
        build();
    }

    ~OnboardingRig() override {
        window.reset();
        // The pages' last bridge calls settle before the controller goes.
        QTest::qWait(50);
        release();
        TextInjector::resetForTesting();
        host.reset();
    }

    // Shows `page` alone (or the screen) in the window.
    template <typename W>
    W* show(W* page) {
        window = std::make_unique<QWidget>();
        window->resize(480, 600);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window->show();
        window->activateWindow();
        if (!QTest::qWaitForWindowExposed(window.get())) qWarning("window not exposed");
        return page;
    }

    OnboardingScreen* showScreen(bool fnKeyAvailable = false, QString recorderPath = QString()) {
        OnboardingOptions options{
            fnKeyAvailable, [recorderPath] {
                return std::make_unique<FileAudioRecorder>(
                    recorderPath.isEmpty() ? QStringLiteral("/nonexistent.wav") : recorderPath);
            }};
        return show(new OnboardingScreen(
            store, *controller, [this] { ++completions; }, std::move(options)));
    }
};

// Moves the screen on and waits for the slide to land.
inline bool goTo(OnboardingScreen* screen, int page) {
    while (screen->currentPage() < page) screen->_nextPage();
    while (screen->currentPage() > page) screen->_previousPage();
    auto* pager = screen->findChild<SlidePager*>();
    return QTest::qWaitFor([pager] { return !pager->isSliding(); }, 2000);
}
