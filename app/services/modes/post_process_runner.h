#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

class BoundedHttpClient;

// What a successful rewrite gave.
struct PostProcessResult {
    // The rewritten text; may be empty.
    QString output;
    // The backend's own processing time, when it sent an integer.
    std::optional<qint64> latencyMs;
    // From just before the request was built to the arrival of the reply.
    qint64 totalMs = 0;
};

// The one failure of a rewrite; what() is "PostProcessException: {message}".
class PostProcessException : public std::runtime_error {
public:
    explicit PostProcessException(const QString& message);
    QString message() const { return _message; }
    QString toString() const { return QStringLiteral("PostProcessException: ") + _message; }

private:
    QString _message;
};

// Null client and empty base URL take the app's defaults; the limit is the product's.
struct PostProcessRunnerSetup {
    BoundedHttpClient* httpClient = nullptr;
    QString backendBaseUrl;
    int timeLimitMs = 90000;
};

// Sends one finished transcript to the backend to be rewritten by a mode.
class PostProcessRunner {
public:
    static PostProcessRunner& instance();

    explicit PostProcessRunner(PostProcessRunnerSetup setup = {});
    ~PostProcessRunner();
    PostProcessRunner(const PostProcessRunner&) = delete;
    PostProcessRunner& operator=(const PostProcessRunner&) = delete;

    // Throws PostProcessException on every failure.
    QCoro::Task<PostProcessResult> run(QString modeId, QString subId, QString transcript);

    int timeLimitMs() const { return _setup.timeLimitMs; }

private:
    BoundedHttpClient& httpClient();

    PostProcessRunnerSetup _setup;
    std::unique_ptr<BoundedHttpClient> _ownHttpClient;
};
