// Quillon's local OpenID provider: the identity provider's paths
// (/application/o/...) on 127.0.0.1, one local account with a password
// (hashed), real login and consent pages, refresh tokens, and keys, sessions
// and grants kept under the data folder so a restart keeps the user signed in.
//
// stdout, line 1: the base URL (http://127.0.0.1:PORT)
// stdout, line 2: JSON {"username": NAME, "password": TEXT or null}; the
//                 password only when the account was made just now
//
// Options: --data-dir DIR (required), --port N (0 = any; taken if free, else any),
//          --slug S, --client-id ID, --redirect-uri URI (repeatable),
//          --access-token-ttl SECONDS,
//          --reset-password (print a new password as line 2 and quit),
//          --add-account NAME (make another account, print it as line 2 and quit),
//          --exit-with-stdin (quit when stdin closes)
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import http from 'node:http';
import { join } from 'node:path';

import Provider from 'oidc-provider';

import { AccountStore } from './accounts.mjs';
import { fileAdapterFactory } from './file_adapter.mjs';
import { consentPage, loginPage, logoutSource, returnToAppPage } from './pages.mjs';
import { ensurePrivateDir, readJson, writePrivateJson } from './private_files.mjs';

function parseArgs(argv) {
  const options = { dataDir: '', port: 0, slug: 'quillon', clientId: 'quillon-desktop', redirectUris: [],
    accessTokenTtl: 3600, resetPassword: false, addAccount: '', exitWithStdin: false,
    maxInteractions: 1000 };
  for (let i = 0; i < argv.length; i += 1) {
    const name = argv[i];
    if (name === '--reset-password') { options.resetPassword = true; continue; }
    if (name === '--exit-with-stdin') { options.exitWithStdin = true; continue; }
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`missing value for ${name}`);
    i += 1;
    switch (name) {
      case '--data-dir': options.dataDir = value; break;
      case '--port': options.port = Number(value); break;
      case '--access-token-ttl': options.accessTokenTtl = Number(value); break;
      case '--max-interactions': options.maxInteractions = Number(value); break;
      case '--add-account': options.addAccount = value; break;
      case '--slug': options.slug = value; break;
      case '--client-id': options.clientId = value; break;
      case '--redirect-uri': options.redirectUris.push(value); break;
      default: throw new Error(`unknown option ${name}`);
    }
  }
  if (!options.dataDir) throw new Error('--data-dir is required');
  if (!Number.isInteger(options.maxInteractions) || options.maxInteractions < 1) {
    throw new Error('--max-interactions must be a positive whole number');
  }
  if (options.redirectUris.length === 0) options.redirectUris.push('quillon://callback');
  return options;
}

// Signing key and cookie keys, made once and kept (owner-only).
function loadSecrets(dataDir) {
  const path = join(dataDir, 'secrets.json');
  let secrets = readJson(path, null);
  if (!secrets) {
    const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
    secrets = {
      jwks: { keys: [{ ...privateKey.export({ format: 'jwk' }), use: 'sig', alg: 'RS256',
        kid: randomBytes(8).toString('hex') }] },
      cookieKeys: [randomBytes(32).toString('base64url')],
    };
    writePrivateJson(path, secrets);
  }
  return secrets;
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => { server.off('error', reject); resolve(); });
  });
}

async function formFields(req) {
  let body = '';
  for await (const chunk of req) {
    body += chunk;
    if (body.length > 64 * 1024) throw new Error('form too large');
  }
  return Object.fromEntries(new URLSearchParams(body));
}

const delay = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

async function main() {
  const options = parseArgs(process.argv.slice(2));
  ensurePrivateDir(options.dataDir);
  const accounts = new AccountStore(options.dataDir);
  if (options.resetPassword) {
    const password = accounts.resetPassword();
    process.stdout.write(`${JSON.stringify({ username: accounts.username, password })}\n`);
    return;
  }
  if (options.addAccount) {
    accounts.ensureAccount();
    const password = accounts.addAccount(options.addAccount);
    process.stdout.write(`${JSON.stringify({ username: options.addAccount, password })}\n`);
    return;
  }
  const newPassword = accounts.ensureAccount();
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(0));
  if (options.exitWithStdin) {
    process.stdin.on('end', () => process.exit(0));
    process.stdin.resume();
  }

  let handler = (_req, res) => { res.statusCode = 503; res.end(); };
  const server = http.createServer((req, res) => handler(req, res));
  try {
    await listen(server, options.port);
  } catch (error) {
    if (error.code !== 'EADDRINUSE' || options.port === 0) throw error;
    await listen(server, 0);  // the remembered port is taken: any free one
  }
  const baseUrl = `http://127.0.0.1:${server.address().port}`;
  const secrets = loadSecrets(options.dataDir);

  const provider = new Provider(baseUrl, {
    adapter: fileAdapterFactory(join(options.dataDir, 'store'), { Interaction: options.maxInteractions }),
    clients: [{
      client_id: options.clientId,
      client_name: 'Quillon',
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
    claims: { openid: ['sub'], profile: ['name', 'preferred_username'], email: ['email'] },
    conformIdTokenClaims: false,
    pkce: { required: () => true },
    issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
    ttl: {
      AccessToken: options.accessTokenTtl,
      AuthorizationCode: 60,
      IdToken: 3600,
      RefreshToken: 30 * 24 * 3600,
      Grant: 365 * 24 * 3600,
      Interaction: 3600,
      Session: 30 * 24 * 3600,
    },
    jwks: secrets.jwks,
    cookies: { keys: secrets.cookieKeys },
    // An expired access token is refused at once.
    clockTolerance: 0,
    features: {
      devInteractions: { enabled: false },
      revocation: { enabled: true },
      rpInitiatedLogout: { enabled: true, logoutSource },
    },
    findAccount: async (_ctx, sub) => {
      const account = accounts.bySub(sub);
      if (!account) return undefined;
      return { accountId: sub, claims: async () => ({ sub, name: account.name, preferred_username: account.username }) };
    },
    interactions: { url: async (_ctx, details) => `/interaction/${details.uid}` },
  });

  provider.use(async (ctx, next) => {
    await next();
    // A browser sent on to the app's own scheme leaves its tab on the last
    // page without a word: it gets a page that says so and forwards itself.
    const location = ctx.response.get('Location');
    const toApp = ctx.status >= 300 && ctx.status < 400 && location
      && !/^https?:/i.test(location) && options.redirectUris.some((uri) => location.startsWith(uri));
    if (!toApp || !String(ctx.get('Accept')).includes('text/html')) return;
    const signedIn = new URL(location).searchParams.has('code');
    ctx.remove('Location');
    ctx.status = 200;
    ctx.type = 'html';
    ctx.set('Cache-Control', 'no-store');
    ctx.body = returnToAppPage(location, signedIn);
  });

  provider.use(async (ctx, next) => {
    // offline_access (a refresh token that outlives the browser session) is
    // kept only with consent asked for; the consent page asks.
    if (ctx.path === '/application/o/authorize/' && ctx.method === 'GET' && ctx.query.prompt === undefined
        && String(ctx.query.scope || '').split(' ').includes('offline_access')) {
      ctx.query = { ...ctx.query, prompt: 'consent' };
    }
    await next();
  });

  provider.use(async (ctx, next) => {
    const match = /^\/interaction\/([^/]+)(?:\/(login|confirm|abort))?$/.exec(ctx.path);
    if (!match) {
      await next();
      return;
    }
    const [, uid, action] = match;
    const details = await provider.interactionDetails(ctx.req, ctx.res);
    if (details.uid !== uid) ctx.throw(400, 'interaction mismatch');
    ctx.set('Cache-Control', 'no-store');
    const finish = async (result) => {
      const to = await provider.interactionResult(ctx.req, ctx.res, result, { mergeWithLastSubmission: false });
      ctx.status = 303;
      ctx.redirect(to);
    };

    if (ctx.method === 'GET' && !action) {
      ctx.type = 'html';
      if (details.prompt.name === 'login') {
        ctx.body = loginPage({ uid, username: accounts.username });
      } else {
        const scopes = String(details.params.scope || '').split(' ').filter(Boolean);
        ctx.body = consentPage({ uid, clientName: 'Quillon', scopes });
      }
      return;
    }
    if (ctx.method !== 'POST') ctx.throw(405);
    if (action === 'abort') {
      await finish({ error: 'access_denied', error_description: 'The user cancelled the sign-in.' });
      return;
    }
    if (action === 'login') {
      if (details.prompt.name !== 'login') ctx.throw(400, 'not a login step');
      const fields = await formFields(ctx.req);
      const account = accounts.verify(fields.login, fields.password);
      if (!account) {
        await delay(400);  // slows down guessing
        ctx.status = 401;
        ctx.type = 'html';
        ctx.body = loginPage({ uid, username: fields.login, error: 'Wrong user name or password.' });
        return;
      }
      await finish({ login: { accountId: account.sub } });
      return;
    }
    // confirm
    if (details.prompt.name !== 'consent') ctx.throw(400, 'not a consent step');
    const { prompt: { details: missing }, params, session } = details;
    const grant = details.grantId
      ? await provider.Grant.find(details.grantId)
      : new provider.Grant({ accountId: session.accountId, clientId: params.client_id });
    if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
    if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
    for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes || {})) {
      grant.addResourceScope(indicator, scopes.join(' '));
    }
    await finish({ consent: { grantId: await grant.save() } });
  });

  handler = provider.callback();
  process.stdout.write(`${baseUrl}\n${JSON.stringify({ username: accounts.username, password: newPassword })}\n`);
}

main().catch((error) => {
  process.stderr.write(`quillon idp failed: ${error.stack || error}\n`);
  process.exit(1);
});
