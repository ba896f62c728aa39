/*
 * Implements the secure store as raw Secret Service calls made in QCoro coroutines. The public
 * operations pass down to helpers that send every message through call, which turns an error reply
 * into a thrown BusFailure. At the top, each failure is converted once into a SecureStoreError.
 * One "plain" session is opened lazily and shared by all callers. A change of the service's owner
 * drops that session, bumps a generation counter and abandons open prompts. Reading a secret and
 * creating an item retry once after a stale session, and creating an item also retries once after
 * unlocking its collection.
 */
#include "app/platform/linux/secret_service_store.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <memory>

#include "app/platform/linux/secret_service_prompt.h"

using namespace Qt::StringLiterals;
namespace ss = secret_service;

namespace {

// A failed bus call: the D-Bus error name and the service's own message.
struct BusFailure {
    // Thrown as an exception through the coroutines and caught only in readFromService, store,
    // erase and the retry loops.
    QString name;
    QString message;
};

const QString collectionInterface = u"org.freedesktop.Secret.Collection"_s;
const QString dismissedError = u"org.freedesktop.Secret.Error.Dismissed"_s;
const QString lockedError = u"org.freedesktop.Secret.Error.IsLocked"_s;

// Every call goes to the Secret Service's bus name; the path and interface pick the object.
QDBusMessage method(const QString& path, const QString& interface, const QString& name) {
    return QDBusMessage::createMethodCall(ss::serviceName, path, interface, name);
}

// The session path is gone: the service restarted or forgot it.
bool staleSession(const BusFailure& failure) {
    // Only these two names make secretOf and createItem reopen the session and retry; any other
    // failure is rethrown.
    return failure.name == "org.freedesktop.DBus.Error.UnknownObject"_L1 ||
           failure.name == "org.freedesktop.Secret.Error.NoSession"_L1;
}

// No service, no bus, or the user said no: nothing can be stored.
bool keychainUnreachable(const BusFailure& failure) {
    // Sets the unreachable flag of SecureStoreError::refused. Any name under
    // org.freedesktop.DBus.Error.Spawn. counts, such as a failed start of the service on demand.
    return failure.name == dismissedError || failure.name == "org.freedesktop.DBus.Error.ServiceUnknown"_L1 ||
           failure.name == "org.freedesktop.DBus.Error.NameHasNoOwner"_L1 ||
           failure.name == "org.freedesktop.DBus.Error.NoServer"_L1 ||
           failure.name == "org.freedesktop.DBus.Error.Disconnected"_L1 ||
           failure.name == "org.freedesktop.DBus.Error.AccessDenied"_L1 ||
           failure.name.startsWith("org.freedesktop.DBus.Error.Spawn."_L1);
}

// Logs the failure (never the value) and turns it into the store's error.
SecureStoreError failure(const char* operation, const QString& key, const BusFailure& failure) {
    // An empty service message falls back to the error name.
    const QString message = failure.message.isEmpty() ? failure.name : failure.message;
    return SecureStoreError::refused(operation, key, message, keychainUnreachable(failure));
}

QList<QDBusObjectPath> pathsIn(const QVariant& value) {
    return qdbus_cast<QList<QDBusObjectPath>>(value);
}

QDBusObjectPath pathIn(const QVariant& value) {
    return qdbus_cast<QDBusObjectPath>(value);
}

BusFailure notConnected(const QDBusConnection& bus) {
    // Used when the bus is down before anything is sent. It is named Disconnected so that
    // keychainUnreachable treats it as unreachable, and it keeps the connection's last error text
    // when there is one.
    const QString reason = bus.lastError().message();
    return BusFailure{u"org.freedesktop.DBus.Error.Disconnected"_s,
                      reason.isEmpty() ? u"not connected to the D-Bus session bus"_s : reason};
}

bool isObject(const QDBusObjectPath& path) {
    // Both an empty path and "/" mean no object, for example no prompt needed after Delete.
    return !path.path().isEmpty() && path.path() != ss::noObject;
}

}  // namespace

SecretServiceStore::SecretServiceStore(QString serviceName, QDBusConnection bus)
    : m_serviceName(std::move(serviceName)),
      m_bus(std::move(bus)),
      m_watcher(
          new QDBusServiceWatcher(ss::serviceName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this)) {
    // Secret, Attributes and the path list must be registered before any call marshals them.
    ss::registerTypes();
    // A restarted service has forgotten our session and will never complete our prompts.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        dropSession();
        emit serviceRestarted();
    });
}

void SecretServiceStore::readAhead(const QStringList& keys) {
    // Reads for these keys start now through readFromService and wait in m_ahead for read().
    m_ahead.begin(keys, [this](const QString& key) { return readFromService(key); });
}

QCoro::Task<std::optional<QString>> SecretServiceStore::read(QString key) {
    // A read that readAhead already started for this key is awaited instead of a new one.
    if (std::optional<ReadsAhead::Read> started = m_ahead.take(key)) co_return co_await std::move(*started);
    co_return co_await readFromService(std::move(key));
}

QCoro::Task<> SecretServiceStore::write(QString key, QString value) {
    // A read started before this write must not answer a read made after it.
    m_ahead.drop(key);
    co_await store(std::move(key), std::move(value));
}

QCoro::Task<> SecretServiceStore::remove(QString key) {
    // For the same reason as in write, a read started earlier must not return the value from
    // before the removal.
    m_ahead.drop(key);
    co_await erase(std::move(key));
}

QCoro::Task<std::optional<QString>> SecretServiceStore::readFromService(QString key) {
    std::optional<BusFailure> failed;
    try {
        co_return co_await lookup(key);
    } catch (const BusFailure& e) {
        failed = e;
    }
    // Reached only from the catch, because the try returns on success, so failed is set.
    throw failure("read", key, *failed);
}

QCoro::Task<> SecretServiceStore::store(QString key, QString value) {
    std::optional<BusFailure> failed;
    try {
        // The default collection is found or created first, and the value goes in as UTF-8 bytes.
        const QDBusObjectPath collection = co_await defaultCollection();
        co_await createItem(collection, key, value.toUtf8());
        co_return;
    } catch (const BusFailure& e) {
        failed = e;
    }
    throw failure("write", key, *failed);
}

QCoro::Task<> SecretServiceStore::erase(QString key) {
    std::optional<BusFailure> failed;
    try {
        // Every type of item under the key, as QtKeychain clears them.
        ss::Attributes attributes;
        attributes.insert(u"user"_s, key);
        attributes.insert(u"server"_s, m_serviceName);
        Found found = co_await search(attributes);
        QList<QDBusObjectPath> items = found.unlocked;
        // Locked matches are unlocked first, which may prompt the user. Any that stay locked are
        // not in the returned list and are not deleted.
        if (!found.locked.isEmpty()) items += co_await unlock(found.locked);
        for (const QDBusObjectPath& item : items) {
            const QDBusMessage reply = co_await call(method(item.path(), ss::itemInterface, u"Delete"_s));
            // Delete answers with a prompt path, or "/" when none is needed; a real prompt is
            // followed before the next item.
            const QDBusObjectPath deletePrompt = pathIn(reply.arguments().value(0));
            if (isObject(deletePrompt)) co_await prompt(deletePrompt);
        }
        co_return;
    } catch (const BusFailure& e) {
        failed = e;
    }
    throw failure("delete", key, *failed);
}

QCoro::Task<std::optional<QString>> SecretServiceStore::lookup(QString key) {
    Found found = co_await search(lookupAttributes(key));
    QList<QDBusObjectPath> items = found.unlocked;
    // Unlocking, and any prompt, happens only when no unlocked match exists. With several matches,
    // the first is read.
    if (items.isEmpty() && !found.locked.isEmpty()) items = co_await unlock(found.locked);
    if (items.isEmpty()) co_return std::nullopt;
    const ss::Secret secret = co_await secretOf(items.first());
    // Values are decoded as UTF-8, matching how store writes them.
    co_return QString::fromUtf8(secret.value);
}

ss::Attributes SecretServiceStore::lookupAttributes(const QString& key) const {
    // Our values were always written as text; QtKeychain looks these up first too.
    return {{u"user"_s, key}, {u"server"_s, m_serviceName}, {u"type"_s, u"plaintext"_s}};
}

QCoro::Task<QDBusMessage> SecretServiceStore::call(QDBusMessage message) {
    // On a disconnected bus the call fails at once with a Disconnected failure, and nothing is
    // sent.
    if (!m_bus.isConnected()) throw notConnected(m_bus);
    const QDBusPendingCall pending = m_bus.asyncCall(message);
    QDBusMessage reply = co_await qCoro(pending).waitForFinished();
    // Error replies become exceptions, so callers only ever see successful replies.
    if (reply.type() == QDBusMessage::ErrorMessage) throw BusFailure{reply.errorName(), reply.errorMessage()};
    co_return reply;
}

QCoro::Task<QDBusObjectPath> SecretServiceStore::session() {
    // Copies: QCoro 0.8 moves from whatever co_return is given.
    if (m_sessionPath) co_return QDBusObjectPath(*m_sessionPath);
    // Only the first caller sends OpenSession. Callers arriving while it is pending await the same
    // pending call.
    if (!m_opening) {
        QDBusMessage open = method(ss::servicePath, ss::serviceInterface, u"OpenSession"_s);
        // The session bus is the user's own, so the secret travels unencrypted on it.
        open << u"plain"_s << QVariant::fromValue(QDBusVariant(QString()));
        if (!m_bus.isConnected()) throw notConnected(m_bus);
        m_opening = m_bus.asyncCall(open);
    }
    const QDBusPendingCall pending = *m_opening;
    // The generation is captured before the wait, so a dropSession during the wait is noticed.
    const quint64 generation = m_sessionGeneration;
    QDBusMessage reply;
    // A caller arriving after the reply reads it directly instead of awaiting.
    if (pending.isFinished()) {
        reply = pending.reply();
    } else {
        reply = co_await qCoro(pending).waitForFinished();
    }
    // The service restarted meanwhile: this session is not worth keeping.
    if (generation != m_sessionGeneration) {
        // The NoSession name makes staleSession true, so secretOf and createItem retry once with a
        // fresh session.
        throw BusFailure{u"org.freedesktop.Secret.Error.NoSession"_s, u"the keychain restarted"_s};
    }
    // This is reached only when no drop happened meanwhile, so it never clears an OpenSession
    // started after a restart. It is reset before the reply is checked, so a failed open is
    // retried by the next caller.
    m_opening.reset();
    if (reply.type() == QDBusMessage::ErrorMessage) throw BusFailure{reply.errorName(), reply.errorMessage()};
    // OpenSession's second output is the session path; the first is the algorithm's output, which
    // plain does not use.
    m_sessionPath = pathIn(reply.arguments().value(1));
    co_return QDBusObjectPath(*m_sessionPath);
}

void SecretServiceStore::dropSession() {
    m_opening.reset();
    m_sessionPath.reset();
    // The bump makes any session() still waiting on the old OpenSession throw instead of keeping a
    // path from the old service.
    ++m_sessionGeneration;
}

QCoro::Task<SecretServiceStore::Found> SecretServiceStore::search(ss::Attributes attributes) {
    QDBusMessage message = method(ss::servicePath, ss::serviceInterface, u"SearchItems"_s);
    message << QVariant::fromValue(attributes);
    const QDBusMessage reply = co_await call(message);
    // Argument 0 holds the unlocked matches and argument 1 the locked ones.
    co_return Found{pathsIn(reply.arguments().value(0)), pathsIn(reply.arguments().value(1))};
}

QCoro::Task<QList<QDBusObjectPath>> SecretServiceStore::unlock(QList<QDBusObjectPath> objects) {
    QDBusMessage message = method(ss::servicePath, ss::serviceInterface, u"Unlock"_s);
    message << QVariant::fromValue(objects);
    const QDBusMessage reply = co_await call(message);
    QList<QDBusObjectPath> unlocked = pathsIn(reply.arguments().value(0));
    // When the user must be asked, the service returns a prompt. Its result lists the paths
    // unlocked through it, which are added to those unlocked at once.
    const QDBusObjectPath unlockPrompt = pathIn(reply.arguments().value(1));
    if (isObject(unlockPrompt)) {
        const QVariant result = co_await prompt(unlockPrompt);
        unlocked += pathsIn(result);
    }
    co_return unlocked;
}

QCoro::Task<QVariant> SecretServiceStore::prompt(QDBusObjectPath path) {
    // The follower is owned by this coroutine and deleted on return or throw, which also removes
    // its Completed subscription.
    auto follower = std::make_unique<SecretServicePrompt>(m_bus, path.path());
    // A restart abandons the prompt, since the new owner of the service will never complete it.
    connect(this, &SecretServiceStore::serviceRestarted, follower.get(), &SecretServicePrompt::abandon);
    // Subscribing before Prompt is called means a quick Completed is not lost; the follower keeps
    // the outcome until the check below.
    if (!follower->listen()) {
        throw BusFailure{m_bus.lastError().name(),
                         u"cannot follow the keychain prompt: %1"_s.arg(m_bus.lastError().message())};
    }
    QDBusMessage start = method(path.path(), ss::promptInterface, u"Prompt"_s);
    // No parent window to attach the prompt to.
    start << QString();
    co_await call(start);
    // Waits only when the outcome did not already arrive during the Prompt call.
    if (!follower->finished()) co_await qCoro(follower.get(), &SecretServicePrompt::done);
    if (follower->abandoned()) {
        throw BusFailure{u"org.freedesktop.DBus.Error.NoReply"_s,
                         u"the keychain went away before its prompt completed"_s};
    }
    // Dismissal carries the Dismissed name, which keychainUnreachable counts as unreachable. An
    // abandoned prompt's NoReply does not count.
    if (follower->dismissed()) throw BusFailure{dismissedError, u"the keychain prompt was dismissed"_s};
    co_return follower->result();
}

QCoro::Task<ss::Secret> SecretServiceStore::secretOf(QDBusObjectPath item) {
    // There are at most two attempts. A stale session on the first drops the session, so the next
    // turn opens a new one. Any other failure, or a second failure, is thrown.
    for (int attempt = 0;; ++attempt) {
        const QDBusObjectPath current = co_await session();
        std::optional<BusFailure> failed;
        try {
            QDBusMessage message = method(ss::servicePath, ss::serviceInterface, u"GetSecrets"_s);
            // GetSecrets takes a list of items and the session the secrets are to be encoded for.
            message << QVariant::fromValue(QList<QDBusObjectPath>{item}) << QVariant::fromValue(current);
            const QDBusMessage reply = co_await call(message);
            const ss::SecretsByItem secrets = qdbus_cast<ss::SecretsByItem>(reply.arguments().value(0));
            // Locked again or deleted since the search.
            if (!secrets.contains(item)) {
                throw BusFailure{lockedError, u"the keychain item is not available"_s};
            }
            co_return secrets.value(item);
        } catch (const BusFailure& e) {
            failed = e;
        }
        if (attempt > 0 || !staleSession(*failed)) throw *failed;
        dropSession();
    }
}

QCoro::Task<QDBusObjectPath> SecretServiceStore::defaultCollection() {
    QDBusMessage readAlias = method(ss::servicePath, ss::serviceInterface, u"ReadAlias"_s);
    readAlias << u"default"_s;
    const QDBusMessage reply = co_await call(readAlias);
    // ReadAlias answers "/" when no collection has the alias.
    const QDBusObjectPath existing = pathIn(reply.arguments().value(0));
    if (isObject(existing)) co_return existing;

    QDBusMessage create = method(ss::servicePath, ss::serviceInterface, u"CreateCollection"_s);
    // The new collection takes the alias "default", so later ReadAlias calls find it.
    create << QVariantMap{{u"org.freedesktop.Secret.Collection.Label"_s, u"Default keyring"_s}}
           << u"default"_s;
    const QDBusMessage created = co_await call(create);
    const QDBusObjectPath collection = pathIn(created.arguments().value(0));
    if (isObject(collection)) co_return collection;
    // A prompt path instead of a collection means the user must confirm; the prompt's result is
    // the new collection's path.
    const QDBusObjectPath createPrompt = pathIn(created.arguments().value(1));
    if (!isObject(createPrompt)) throw BusFailure{lockedError, u"the keychain created no collection"_s};
    co_return pathIn(co_await prompt(createPrompt));
}

QCoro::Task<> SecretServiceStore::createItem(QDBusObjectPath collection, QString key, QByteArray value) {
    // The attributes and label QtKeychain (through libsecret) gives its items.
    const ss::Attributes attributes{{u"user"_s, key},
                                    {u"server"_s, m_serviceName},
                                    {u"type"_s, u"plaintext"_s},
                                    {u"xdg:schema"_s, u"org.qt.keychain"_s}};
    const QVariantMap properties{
        {u"org.freedesktop.Secret.Item.Label"_s, m_serviceName},
        {u"org.freedesktop.Secret.Item.Attributes"_s, QVariant::fromValue(attributes)}};
    // Each recovery is allowed once. For example, IsLocked leads to an unlock and a stale session
    // then leads to a reopen, so a third failure of either kind is thrown.
    bool unlocked = false;
    bool reopened = false;
    for (;;) {
        const QDBusObjectPath current = co_await session();
        std::optional<BusFailure> failed;
        try {
            QDBusMessage message = method(collection.path(), collectionInterface, u"CreateItem"_s);
            const ss::Secret secret{current, {}, value, u"text/plain"_s};
            // The final true asks the service to replace an item with the same attributes, so a
            // write overwrites rather than adding a duplicate.
            message << properties << QVariant::fromValue(secret) << true;
            const QDBusMessage reply = co_await call(message);
            const QDBusObjectPath createPrompt = pathIn(reply.arguments().value(1));
            if (isObject(createPrompt)) co_await prompt(createPrompt);
            co_return;
        } catch (const BusFailure& e) {
            failed = e;
        }
        if (failed->name == lockedError && !unlocked) {
            unlocked = true;
            // unlock's result is not checked. If the collection stays locked, the next CreateItem
            // fails with IsLocked again and that failure is thrown.
            QList<QDBusObjectPath> lockedCollection{collection};
            co_await unlock(lockedCollection);
        } else if (staleSession(*failed) && !reopened) {
            reopened = true;
            dropSession();
        } else {
            throw *failed;
        }
    }
}
