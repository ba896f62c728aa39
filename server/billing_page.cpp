/*
 * Builds the plan page that a local server shows, as UTF-8 bytes. The allowance sentence is chosen
 * from the seconds given, HTML-escaped, and set into the page's only %1 placeholder, so the page
 * text itself needs no escaping.
 */
#include "server/billing_page.h"

#include <QString>

QByteArray billingPageHtml(qint64 monthlyAllowanceSeconds) {
    // A negative allowance means no limit. Otherwise the seconds become whole minutes by integer
    // division: 5400 seconds gives 90 minutes, and 59 seconds gives 0.
    const QString allowance = monthlyAllowanceSeconds < 0
                                  ? QStringLiteral("Dictation time is not limited.")
                                  : QStringLiteral("Each account may dictate for %1 minutes a month.")
                                        .arg(monthlyAllowanceSeconds / 60);
    // Colours and type follow the app's own screens, light and dark.
    const QString page = QStringLiteral(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>Quillon - Plan</title>
<style>
  :root { --bg: #f5f5f7; --card: #ffffff; --text: #1d1d1f; --muted: #6e6e73; --accent: #0a84ff; --border: #d9d9de; }
  @media (prefers-color-scheme: dark) {
    :root { --bg: #1c1c1e; --card: #2c2c2e; --text: #f5f5f7; --muted: #a1a1a6; --accent: #0a84ff; --border: #3a3a3c; }
  }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: var(--bg); color: var(--text);
         font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Cantarell, "Noto Sans", sans-serif; }
  main { max-width: 26rem; margin: 2rem; padding: 2rem; background: var(--card);
         border: 1px solid var(--border); border-radius: 14px; }
  h1 { margin: 0 0 .25rem; font-size: 1.35rem; }
  .plan { display: inline-block; margin: .5rem 0 1rem; padding: .15rem .7rem; border-radius: 999px;
          background: var(--accent); color: #fff; font-size: .85rem; font-weight: 600; }
  p { margin: .5rem 0; }
  .muted { color: var(--muted); font-size: .9rem; }
</style></head>
<body><main>
  <h1>Quillon</h1>
  <span class="plan">Local service</span>
  <p>This Quillon service runs on your own computer: dictation time is not billed and there is no
  plan to manage.</p>
  <p>%1</p>
  <p class="muted">You can close this tab and go back to Quillon.</p>
</main></body></html>
)")
                             .arg(allowance.toHtmlEscaped());
    // UTF-8 matches the charset that the page declares in its meta tag.
    return page.toUtf8();
}
