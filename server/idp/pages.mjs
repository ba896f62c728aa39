// The sign-in and consent pages the user sees in the browser.
const escape = (text) => String(text ?? '').replace(/[&<>"']/g,
  (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function page(title, body, head = '') {
  return `<!DOCTYPE html><html lang="en"><head><meta charset="utf-8">${head}
<meta name="viewport" content="width=device-width, initial-scale=1"><title>${escape(title)} · Quillon</title>
<style>
:root { color-scheme: light dark; font-family: system-ui, sans-serif; }
body { display: grid; place-items: center; min-height: 100vh; margin: 0; background: Canvas; color: CanvasText; }
main { width: min(360px, 90vw); padding: 28px; border-radius: 14px; border: 1px solid #8884; }
h1 { font-size: 1.3rem; margin: 0 0 6px; } p { opacity: .8; line-height: 1.4; }
label { display: block; margin: 14px 0 4px; font-size: .9rem; }
input { width: 100%; box-sizing: border-box; padding: 9px; border-radius: 8px; border: 1px solid #8888; font: inherit; }
button { margin-top: 18px; width: 100%; padding: 10px; border: 0; border-radius: 8px; font: inherit;
  background: #2f6fed; color: white; cursor: pointer; }
button.secondary { background: transparent; color: inherit; border: 1px solid #8888; margin-top: 8px; }
.error { color: #d33; } ul { padding-left: 20px; }
</style></head><body><main>${body}</main></body></html>`;
}

export function loginPage({ uid, username, error }) {
  return page('Sign in', `<h1>Sign in to Quillon</h1>
<p>Your local account on this computer.</p>
${error ? `<p class="error" role="alert">${escape(error)}</p>` : ''}
<form method="post" action="/interaction/${escape(uid)}/login" autocomplete="on">
<label for="login">User name</label><input id="login" name="login" value="${escape(username)}" required>
<label for="password">Password</label>
<input id="password" type="password" name="password" autocomplete="current-password" autofocus required>
<button type="submit">Sign in</button></form>
<p style="font-size:.85rem">Forgot it? Run <code>scripts/run-app.sh --reset-password</code>.</p>`);
}

const SCOPE_TEXT = {
  openid: 'Know who you are',
  profile: 'See your name',
  email: 'See your e-mail address',
  offline_access: 'Stay signed in until you sign out',
};

export function consentPage({ uid, clientName, scopes }) {
  const items = scopes.map((scope) => `<li>${escape(SCOPE_TEXT[scope] || scope)}</li>`).join('');
  return page('Allow access', `<h1>Allow ${escape(clientName)}?</h1>
<p>${escape(clientName)} asks to:</p><ul>${items}</ul>
<form method="post" action="/interaction/${escape(uid)}/confirm"><button type="submit">Allow</button></form>
<form method="post" action="/interaction/${escape(uid)}/abort"><button class="secondary" type="submit">Cancel</button></form>`);
}

export function logoutSource(ctx, form) {
  // Signing out of the desktop app ends the browser session at once.
  const confirmed = form.replace('</form>', '<input type="hidden" name="logout" value="yes"/></form>');
  ctx.type = 'html';
  ctx.body = page('Sign out', `<h1>Signing out…</h1>${confirmed}<script>document.forms[0].submit()</script>`);
}

// What the tab shows once the sign-in goes back to the app: the browser is
// sent on to the app's URL (it may ask "Open Quillon?") and the tab has
// nothing left to do.
export function returnToAppPage(appUrl, signedIn) {
  const title = signedIn ? 'Signed in' : 'Back to Quillon';
  const said = signedIn
    ? 'Quillon has opened and finishes the sign-in. You can close this tab.'
    : 'Quillon has opened. You can close this tab.';
  return page(title, `<h1 id="done">${escape(title)}</h1>
<p>${escape(said)}</p>
<p style="font-size:.85rem">If your browser asks “Open Quillon?”, choose Open.
Nothing happened? <a href="${escape(appUrl)}">Open Quillon</a>.</p>`,
  `<meta http-equiv="refresh" content="0;url=${escape(appUrl)}">`);
}
