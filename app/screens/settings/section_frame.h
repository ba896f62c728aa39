#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "app/main/app_services.h"

class DictationService;
class QVBoxLayout;

// What every settings section works with.
struct SettingsContext {
    AppServices services;
    // Whether the page is still on screen (after a wait).
    std::function<bool()> isShown;
    // Leaves the page.
    std::function<void()> close;
    std::function<void()> onRunSetupAgain;
};

// One section of the settings page. It builds its own cards and, after a
// change, rebuilds only them (refresh) or updates a control in place; the rest
// of the page stays as it is.
class SettingsSectionView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSectionView(SettingsContext context, QWidget* parent = nullptr);
    // Builds the cards anew.
    void refresh();

protected:
    // Adds the section's cards to `column`.
    virtual void build(QVBoxLayout* column) = 0;
    DictationService& dictation() const { return m_context.services.dictation; }
    bool isShown() const { return m_context.isShown && m_context.isShown(); }

    SettingsContext m_context;

private:
    QWidget* m_content = nullptr;
};

// A card under a caption: the frame each section's content sits in.
QWidget* sectionFrame(QWidget* child, const QString& title);
