#pragma once

#include <QString>
#include <QWidget>
#include <functional>

// The plain page with a small spinner in the centre, while the start-up check runs.
class LoadingPage : public QWidget {
    Q_OBJECT
public:
    explicit LoadingPage(QWidget* parent = nullptr);
};

// What the start-up check shows when it could not finish: a short message and "Try again".
class StartupErrorPage : public QWidget {
    Q_OBJECT
public:
    static inline const QString message = QStringLiteral("Quillon could not start.");

    StartupErrorPage(const QString& detail, std::function<void()> onRetry, QWidget* parent = nullptr);
};
