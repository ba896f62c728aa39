#pragma once

#include <QWidget>
#include <functional>

// The first page: the logo, the name and what the app does.
class WelcomePage : public QWidget {
    Q_OBJECT
public:
    explicit WelcomePage(std::function<void()> onNext, QWidget* parent = nullptr);
};
