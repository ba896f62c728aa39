#!/usr/bin/env python3
"""The web browser of the end-to-end tests, started by the app's URL opener
(xdg-open runs $BROWSER when no desktop environment is around).

It appends every URL it is asked to open to $QUILLON_E2E_BROWSER_LOG. A sign-in
page of the identity provider is walked like a user would: redirects are
followed with a cookie jar, self-submitting forms are posted, a page that waits
for the user gets its first form sent (the local provider's sign-in form with
$QUILLON_E2E_PASSWORD typed in, then its "Allow" button), and the final
redirect to the app's own scheme is handed to the system (xdg-open), which
starts a second app process that forwards it to the running one.

$QUILLON_E2E_BROWSER_MODE changes the walk:
  login   (default) complete the sign-in
  forge   hand back the callback with its state replaced (a forged redirect)
  ignore  only record the URL (a closed tab)
Other pages (e.g. the billing portal) are only recorded.
"""
import html
import http.cookiejar
import os
import re
import ssl
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

MAX_STEPS = 20
FORM = re.compile(r'<form[^>]*action="([^"]+)"[^>]*>(.*?)</form>', re.S)
INPUT = re.compile(r"<input\b([^>]*)>")
ATTRIBUTE = re.compile(r'([\w-]+)="([^"]*)"')
REFRESH = re.compile(r'<meta http-equiv="refresh" content="0;url=([^"]+)">')


class NoRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def opener():
    context = ssl.create_default_context(cafile=os.environ.get("QUILLON_E2E_CA"))
    return urllib.request.build_opener(
        urllib.request.HTTPSHandler(context=context),
        urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()),
        NoRedirects(),
    )


def fetch(browser, url, form=None):
    data = urllib.parse.urlencode(form).encode() if form is not None else None
    try:
        # A browser asks for pages: the provider answers it with one where it can.
        request = urllib.request.Request(url, data=data, headers={"Accept": "text/html,*/*;q=0.8"})
        with browser.open(request, timeout=10) as reply:
            return reply.status, reply.headers, reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:  # 3xx land here too (no redirect handler)
        return error.code, error.headers, error.read().decode("utf-8", "replace")


def form_fields(form_body):
    """The form's inputs as a user leaves them: given values kept, the
    password typed in."""
    fields = {}
    for match in INPUT.finditer(form_body):
        attributes = {k: html.unescape(v) for k, v in ATTRIBUTE.findall(match.group(1))}
        if "name" not in attributes:
            continue
        if attributes.get("type") == "password":
            password = os.environ.get("QUILLON_E2E_PASSWORD")
            if not password:
                raise SystemExit("browser: a password is asked for and none was given")
            fields[attributes["name"]] = password
        else:
            fields[attributes["name"]] = attributes.get("value", "")
    return fields


def walk(url):
    """Follows the provider's pages; returns the first URL outside the web."""
    browser = opener()
    form = None
    password_sent = False
    for _ in range(MAX_STEPS):
        if urllib.parse.urlsplit(url).scheme not in ("http", "https"):
            return url
        status, headers, body = fetch(browser, url, form)
        form = None
        if 300 <= status < 400:
            url = urllib.parse.urljoin(url, headers["Location"])
            continue
        refresh = REFRESH.search(body)
        if status == 200 and refresh:  # the page that hands over to the app
            url = urllib.parse.urljoin(url, html.unescape(refresh.group(1)))
            continue
        match = FORM.search(body)
        if status == 200 and match:  # sent by itself or, on a page for the user, by a click
            if 'type="password"' in match.group(2):
                if password_sent:
                    raise SystemExit(f"browser: the password was refused at {url}")
                password_sent = True
            form = form_fields(match.group(2))
            url = urllib.parse.urljoin(url, html.unescape(match.group(1)))
            continue
        raise SystemExit(f"browser: stuck at {url} with status {status}")
    raise SystemExit("browser: too many steps")


def forged(callback):
    parts = urllib.parse.urlsplit(callback)
    query = [(k, "forged-state" if k == "state" else v) for k, v in urllib.parse.parse_qsl(parts.query)]
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(query)))


def main():
    url = sys.argv[1]
    with open(os.environ["QUILLON_E2E_BROWSER_LOG"], "a", encoding="utf-8") as log:
        log.write(url + "\n")
    mode = os.environ.get("QUILLON_E2E_BROWSER_MODE", "login")
    if "/authorize/" not in urllib.parse.urlsplit(url).path or mode == "ignore":
        return
    callback = walk(url)
    if mode == "forge":
        callback = forged(callback)
    # The path a real browser takes: the system's handler of the app's scheme.
    subprocess.run(["xdg-open", callback], check=True, timeout=30)


if __name__ == "__main__":
    main()
