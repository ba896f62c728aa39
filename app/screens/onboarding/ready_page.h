#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class TextLabel;

// The last page: the chosen hotkey and how it behaves, and the way out.
class ReadyPage : public QWidget {
    Q_OBJECT
public:
    ReadyPage(const QStringList& modifiers, const std::optional<QString>& hotkeyKey, bool holdMode,
              std::function<void()> onFinish, QWidget* parent = nullptr);

    TextLabel* hotkeyLabel() const { return m_hotkey; }

private:
    TextLabel* m_hotkey;
};
