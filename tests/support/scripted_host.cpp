#include "tests/support/scripted_host.h"

#include "app/services/dictation/text_injector.h"

namespace testsupport {

ScriptedHost::ScriptedHost() {
    std::tie(m_app, m_host) = bridge::InProcessMessenger::createPair();
    TextInjector::resetForTesting();
    TextInjector::transientErrorOverlayMs = 20;
    TextInjector::attachMessenger(m_app.get());
    TextInjector::init();
    m_channel = std::make_unique<bridge::MethodChannel>(TextInjector::channelName, m_host.get());
    m_channel->setMethodCallHandler(
        [this](const bridge::codec::MethodCall& call, const bridge::MethodResult& result) {
            m_calls.append({call.method, call.arguments.toMap()});
            if (m_holdNext.remove(call.method)) {
                m_held.append({call.method, result});
                return;
            }
            result.success(answer(call.method));
        });
}

ScriptedHost::~ScriptedHost() {
    TextInjector::resetForTesting();
}

QVariant ScriptedHost::answer(const QString& method) const {
    if (method == QLatin1String("hasPermissions")) return permissionsGranted;
    return true;
}

}  // namespace testsupport
