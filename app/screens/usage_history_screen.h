#pragma once

#include <QCoroTask>
#include <QDate>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/services/accounts/usage_history_service.h"

class AuthService;
class QScrollArea;
class QStackedLayout;
class TextLabel;
class UsageChart;

// The user's dictations as a month summary, a chart of minutes per day of the
// current month and the list of sessions. Loads once when opened.
class UsageHistoryScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString loadFailedText = QStringLiteral("Could not load usage history");

    // `today` defaults to the local date; `service` to the app's.
    explicit UsageHistoryScreen(AuthService& auth, UsageHistoryService* service = nullptr,
                                std::function<QDate()> today = {}, QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const std::optional<UsageHistoryData>& data() const { return _data; }
    UsageChart* chart() const { return m_chart; }
    // "Mar 4, 2025 14:05"
    static QString sessionDateText(const QDateTime& localTime);

    QCoro::Task<> _loadHistory();
    // Shows what a load brought (none: the failure text); sessions with a negative duration are left out.
    void showData(std::optional<UsageHistoryData> data);
    void close();

private:
    void redraw();
    QWidget* titledCard(const QString& caption, QWidget* content);
    QWidget* _buildSummaryCard();
    QWidget* _buildChartCard();
    QWidget* _buildSessionList();

    AuthService& m_auth;
    UsageHistoryService& m_service;
    std::function<QDate()> m_today;
    bool _loading = true;
    std::optional<UsageHistoryData> _data;
    bool m_closed = false;
    QStackedLayout* m_states;
    TextLabel* m_failed;
    QScrollArea* m_scroll;
    UsageChart* m_chart = nullptr;
};
