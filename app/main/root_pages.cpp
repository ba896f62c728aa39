/*
 * Builds the two pages the root shows around the start-up check: a centred spinner while the check
 * runs, and an error page with a title, the given detail text and a retry button. Every child is
 * created with the page as its parent, so deleting the page deletes them too.
 */
#include "app/main/root_pages.h"

#include <QBoxLayout>

#include "app/widgets/filled_button.h"
#include "app/widgets/spinner.h"
#include "app/widgets/text_label.h"

LoadingPage::LoadingPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new Spinner(22, this), 0, Qt::AlignCenter);
}

StartupErrorPage::StartupErrorPage(const QString& detail, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("startupErrorPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 32, 48, 32);
    column->setSpacing(10);
    column->addStretch(1);
    auto* title = new TextLabel(message, 17, ui::ColorRole::text, QFont::DemiBold, this);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* text = new TextLabel(detail, 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    text->setObjectName(QStringLiteral("startupErrorDetail"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addSpacing(10);
    auto* retry = new FilledButton(tr("Try again"), FilledButton::Style::primary, this);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setFixedSize(160, 34);
    // The callback is moved into the lambda, so the page keeps it for as long as the connection
    // lives. An empty std::function is skipped rather than called, because calling it would throw.
    connect(retry, &QAbstractButton::clicked, this, [onRetry = std::move(onRetry)] {
        if (onRetry) onRetry();
    });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
}
