#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QVariant>
#include <memory>

#include "bridge/channel_errors.h"
#include "bridge/in_process_messenger.h"
#include "bridge/method_channel.h"
#include "host/app_delegate.h"
#include "host/platform/fake/fake_platform.h"

namespace hosttest {

// A program's output ("<failed>" when it fails or hangs for 10 s).
// Events keep being handled meanwhile: the program may be fetching the clipboard from us.
inline QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(5) && clock.elapsed() < 10000) QCoreApplication::processEvents();
    if (process.state() != QProcess::NotRunning || process.exitCode() != 0) {
        qWarning() << program << arguments << "failed:" << process.readAllStandardError();
        process.kill();
        process.waitForFinished(1000);
        return QStringLiteral("<failed>");
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One call's answer as the module sees it: a value, an error message, or
// "not implemented".
struct Reply {
    bool answered = false;
    QVariant value;
    std::optional<QString> errorCode;
    std::optional<QString> errorMessage;
    bool notImplemented = false;
};

// A host (delegate on the fake platform, or on the one given) and the module's end
// of a real in-process channel, recording every callback the host sends.
struct Harness {
    host::FakePlatform fake;
    std::unique_ptr<bridge::InProcessMessenger> appEnd;
    std::unique_ptr<bridge::InProcessMessenger> hostEnd;
    std::unique_ptr<host::AppDelegate> delegate;
    std::unique_ptr<bridge::MethodChannel> app;
    QStringList callbacks;  // "onHotkeyPressed", "onModeHotkeyReleased(x,transcript)"…

    Harness() { init(fake.platform()); }
    explicit Harness(host::HostPlatform platform) { init(std::move(platform)); }

    void init(host::HostPlatform platform) {
        std::tie(appEnd, hostEnd) = bridge::InProcessMessenger::createPair();
        delegate = std::make_unique<host::AppDelegate>(std::move(platform));
        delegate->injection().pasteDelayMs = 5;
        delegate->injection().returnDelayMs = 5;
        delegate->applicationDidFinishLaunching(hostEnd.get());
        app = std::make_unique<bridge::MethodChannel>(host::AppDelegate::channelName, appEnd.get());
        app->setMethodCallHandler(
            [this](const bridge::codec::MethodCall& call, const bridge::MethodResult& result) {
                callbacks << describe(call.method, call.arguments);
                result.success(true);
            });
    }

    static QString describe(const QString& method, const QVariant& arguments) {
        if (!arguments.isValid()) return method;
        const QVariantMap map = arguments.toMap();
        QStringList parts;
        if (map.contains("modeId")) parts << map.value("modeId").toString();
        if (map.contains("version")) parts << map.value("version").toString();
        if (map.contains("transcript")) parts << "\"" + map.value("transcript").toString() + "\"";
        // The focused window ("target") is left out: tests that care look at it directly.
        if (parts.isEmpty()) return method;
        return QStringLiteral("%1(%2)").arg(method, parts.join(','));
    }

    Reply call(const QString& method, const QVariant& arguments = {}) {
        Reply reply;
        app->invokeMethod(
            method, arguments,
            [&reply](const QVariant& value) {
                reply.answered = true;
                reply.value = value;
            },
            [&reply](const std::exception_ptr& failure) {
                reply.answered = true;
                try {
                    std::rethrow_exception(failure);
                } catch (const bridge::PlatformException& e) {
                    reply.errorCode = e.code;
                    reply.errorMessage = e.message;
                } catch (const bridge::MissingPluginException&) {
                    reply.notImplemented = true;
                } catch (...) {
                    reply.errorCode = QStringLiteral("?");
                }
            });
        QElapsedTimer timer;
        timer.start();
        // Typing on a loaded machine slows down to what the receivers manage.
        while (!reply.answered && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return reply;
    }

    // A round trip behind everything already queued: callbacks the host scheduled
    // before it have reached the module side when it returns.
    void settle() { call(QStringLiteral("hasPermissions")); }
};

}  // namespace hosttest
