// Local OpenID provider for the sign-in tests.
//
// Serves the identity provider's production paths (/application/o/...) over
// HTTPS on 127.0.0.1 with a certificate from a throwaway CA made at start.
// A test drives the login with a plain HTTP client and a cookie jar: the
// interaction route completes login and consent at once, as the user chosen
// through /test/interaction?user=NAME[&deny=ERROR] (default: the --user
// option; with deny the provider redirects back with that OAuth error).
// /test/events lists what the provider did (sign-ins, ended sessions).
//
// stdout, line 1: the base URL (https://127.0.0.1:PORT)
// stdout, line 2: the path of the CA certificate (PEM) to trust
//
// Options: --port N (0 = any), --slug S, --client-id ID,
//          --redirect-uri URI (repeatable), --access-token-ttl SECONDS,
//          --user NAME, --exit-with-stdin (quit when stdin closes)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import Provider from 'oidc-provider';

function parseArgs(argv) {
  const options = {
    port: 0,
    slug: 'quillon',
    clientId: 'quillon-desktop',
    redirectUris: [],
    accessTokenTtl: 3600,
    user: 'alice',
    exitWithStdin: false,
  };
  for (let i = 0; i < argv.length; i += 1) {
    const name = argv[i];
    if (name === '--exit-with-stdin') {
      options.exitWithStdin = true;
      continue;
    }
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`missing value for ${name}`);
    i += 1;
    switch (name) {
      case '--port': options.port = Number(value); break;
      case '--slug': options.slug = value; break;
      case '--client-id': options.clientId = value; break;
      case '--redirect-uri': options.redirectUris.push(value); break;
      case '--access-token-ttl': options.accessTokenTtl = Number(value); break;
      case '--user': options.user = value; break;
      default: throw new Error(`unknown option ${name}`);
    }
  }
  if (options.redirectUris.length === 0) options.redirectUris.push('quillon://callback');
  return options;
}

// Test users. bob has no display name (only a user name), carol no e-mail.
const USERS = {
  alice: {
    sub: 'user-alice-1',
    name: 'Alice Example',
    preferred_username: 'alice',
    given_name: 'Alice',
    email: 'alice@example.test',
    email_verified: true,
  },
  bob: {
    sub: 'user-bob-2',
    preferred_username: 'bob',
    email: 'bob@example.test',
    email_verified: false,
  },
  carol: {
    sub: 'user-carol-3',
    name: 'Carol Ünicode 🎙',
    preferred_username: 'carol',
  },
};

function accountBySub(sub) {
  return Object.values(USERS).find((user) => user.sub === sub);
}

// Throwaway CA and a server certificate for 127.0.0.1 / localhost, made with
// the openssl CLI (argument lists only, no shell).
function makeCertificates(dir) {
  const run = (args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const p = (name) => join(dir, name);
  run(['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Quillon test OIDC CA',
    '-keyout', p('ca.key'), '-out', p('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  run(['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1',
    '-keyout', p('server.key'), '-out', p('server.csr')]);
  writeFileSync(p('server.ext'), [
    'subjectAltName=IP:127.0.0.1,DNS:localhost',
    'basicConstraints=CA:FALSE',
    'keyUsage=digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth',
    '',
  ].join('\n'));
  run(['x509', '-req', '-in', p('server.csr'), '-CA', p('ca.pem'), '-CAkey', p('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', p('server.ext'), '-out', p('server.pem')]);
  return {
    caPath: p('ca.pem'),
    key: readFileSync(p('server.key')),
    cert: readFileSync(p('server.pem')),
  };
}

function logoutSource(ctx, form) {
  // Confirm at once: a form that carries logout=yes and submits itself, so a
  // browser needs no click and a scripted client just posts it.
  const confirmed = form.replace('</form>', '<input type="hidden" name="logout" value="yes"/></form>');
  ctx.type = 'html';
  ctx.body = `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Sign out</title></head>
<body>${confirmed}<script>document.forms[0].submit()</script></body></html>`;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const dir = mkdtempSync(join(tmpdir(), 'quillon-oidc-'));
  const cleanup = () => rmSync(dir, { recursive: true, force: true });
  process.on('exit', cleanup);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(0));
  if (options.exitWithStdin) {
    // Go away with the test that started us, even when it crashed.
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
  }

  const tls = makeCertificates(dir);
  let handler = (_req, res) => { res.statusCode = 503; res.end(); };
  const server = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => handler(req, res));
  await new Promise((resolve) => server.listen(options.port, '127.0.0.1', resolve));
  const baseUrl = `https://127.0.0.1:${server.address().port}`;

  // What the next interactions do: sign in as `user`, or refuse with `deny`.
  const interaction = { user: options.user, deny: null };

  const provider = new Provider(baseUrl, {
    clients: [{
      client_id: options.clientId,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: options.redirectUris,
      post_logout_redirect_uris: options.redirectUris,
    }],
    routes: {
      authorization: '/application/o/authorize/',
      token: '/application/o/token/',
      userinfo: '/application/o/userinfo/',
      end_session: `/application/o/${options.slug}/end-session/`,
      jwks: '/application/o/jwks/',
      revocation: '/application/o/revoke/',
    },
    scopes: ['openid', 'profile', 'email', 'offline_access'],
    claims: {
      openid: ['sub'],
      profile: ['name', 'preferred_username', 'given_name'],
      email: ['email', 'email_verified'],
    },
    // Like the production provider, the id token carries the profile claims.
    conformIdTokenClaims: false,
    pkce: { required: () => true },
    issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
    ttl: {
      AccessToken: options.accessTokenTtl,
      AuthorizationCode: 60,
      IdToken: 3600,
      RefreshToken: 24 * 3600,
      Grant: 24 * 3600,
      Interaction: 600,
      Session: 24 * 3600,
    },
    // Expired tokens must be rejected at once (short-TTL tests).
    clockTolerance: 0,
    cookies: { keys: ['quillon-test-cookie-key'] },
    features: {
      devInteractions: { enabled: false },
      rpInitiatedLogout: { enabled: true, logoutSource },
    },
    findAccount: async (_ctx, sub) => {
      const user = accountBySub(sub);
      if (!user) return undefined;
      return { accountId: sub, claims: async () => ({ ...user }) };
    },
    interactions: { url: async (_ctx, details) => `/interaction/${details.uid}` },
  });

  // What happened, for tests that check a call reached the provider.
  const events = [];
  for (const name of ['authorization.success', 'grant.success', 'end_session.success', 'grant.revoked']) {
    provider.on(name, () => events.push(name));
  }

  provider.use(async (ctx, next) => {
    // The production provider keeps offline_access (and so refresh tokens
    // that outlive the browser session) without prompt=consent; this library
    // drops it unless consent is asked for, so ask for it on the client's
    // behalf. The interaction below grants consent anyway.
    if (ctx.path === '/application/o/authorize/' && ctx.method === 'GET' && ctx.query.prompt === undefined
        && String(ctx.query.scope || '').split(' ').includes('offline_access')) {
      ctx.query = { ...ctx.query, prompt: 'consent' };
    }
    await next();
  });

  // Test controls and the browserless interaction.
  provider.use(async (ctx, next) => {
    if (ctx.path === '/test/events') {
      ctx.body = events;
      return;
    }
    if (ctx.path === '/test/interaction') {
      if (ctx.query.user !== undefined) {
        if (!USERS[ctx.query.user]) ctx.throw(400, 'unknown user');
        interaction.user = ctx.query.user;
      }
      interaction.deny = ctx.query.deny || null;
      ctx.body = { user: interaction.user, deny: interaction.deny };
      return;
    }
    const match = /^\/interaction\/([^/]+)$/.exec(ctx.path);
    if (!match || ctx.method !== 'GET') {
      await next();
      return;
    }
    const details = await provider.interactionDetails(ctx.req, ctx.res);
    let result;
    if (interaction.deny) {
      result = { error: interaction.deny, error_description: 'the user refused the sign-in' };
    } else if (details.prompt.name === 'login') {
      result = { login: { accountId: USERS[interaction.user].sub } };
    } else {
      const { prompt: { details: missing }, params, session } = details;
      const grant = details.grantId
        ? await provider.Grant.find(details.grantId)
        : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
      if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
      if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
      for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes || {})) {
        grant.addResourceScope(indicator, scopes.join(' '));
      }
      result = { consent: { grantId: await grant.save() } };
    }
    const returnTo = await provider.interactionResult(ctx.req, ctx.res, result,
      { mergeWithLastSubmission: false });
    ctx.status = 303;
    ctx.redirect(returnTo);
  });

  handler = provider.callback();
  process.stdout.write(`${baseUrl}\n${tls.caPath}\n`);
}

main().catch((error) => {
  process.stderr.write(`oidc-provider peer failed: ${error.stack || error}\n`);
  process.exit(1);
});
