// The local account store: one account, made at first start with a generated
// password. Only a salted scrypt hash of the password is kept, in a file
// readable by its owner alone.
import { randomBytes, randomUUID, scryptSync, timingSafeEqual } from 'node:crypto';
import { userInfo } from 'node:os';
import { join } from 'node:path';

import { readJson, writePrivateJson } from './private_files.mjs';

const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 };

// Four groups of five letters and digits, without look-alikes (0/O, 1/l/I).
function generatePassword() {
  const alphabet = 'abcdefghjkmnpqrstuvwxyz23456789';
  const bytes = randomBytes(20);
  const characters = [...bytes].map((byte) => alphabet[byte % alphabet.length]);
  return [0, 5, 10, 15].map((at) => characters.slice(at, at + 5).join('')).join('-');
}

// The parameters an account was hashed with, so a hash made with other
// (older or stronger) settings still verifies; absurd ones fall back to ours.
function storedParameters(stored) {
  const { N, r, p, keylen } = stored ?? {};
  const whole = (value, low, high) => Number.isInteger(value) && value >= low && value <= high;
  const ok = whole(N, 2, 1 << 20) && (N & (N - 1)) === 0 && whole(r, 1, 32) && whole(p, 1, 16)
    && whole(keylen, 16, 64) && 128 * N * r <= 256 * 1024 * 1024;
  return ok ? { N, r, p, keylen } : SCRYPT;
}

function hashPassword(password, salt, parameters = SCRYPT) {
  const { N, r, p, keylen } = parameters;
  return scryptSync(password, salt, keylen, { N, r, p, maxmem: 2 * 128 * N * r + 1024 * 1024 });
}

function defaultUsername() {
  try {
    const name = userInfo().username;
    if (/^[A-Za-z0-9._-]{1,64}$/.test(name)) return name;
  } catch {
    // no passwd entry: fall through
  }
  return 'quillon';
}

export class AccountStore {
  constructor(dataDir) {
    this.path = join(dataDir, 'accounts.json');
    this.accounts = readJson(this.path, { accounts: [] }).accounts;
  }

  // Makes the first account if there is none. Returns its password when one
  // was made (the only time it exists in clear), else null.
  ensureAccount() {
    if (this.accounts.length > 0) return null;
    const password = generatePassword();
    this.accounts.push({ username: defaultUsername(), sub: randomUUID(), name: defaultUsername(), ...this.#secret(password),
      createdAt: new Date().toISOString() });
    this.#save();
    return password;
  }

  // A new password for the (first) account; returns it.
  resetPassword() {
    this.ensureAccount();
    const password = generatePassword();
    Object.assign(this.accounts[0], this.#secret(password));
    this.#save();
    return password;
  }

  // Another account (for a second person on this machine); returns its password.
  addAccount(username) {
    if (!/^[A-Za-z0-9._-]{1,64}$/.test(username)) throw new Error('a user name is 1 to 64 letters, digits, ".", "_" or "-"');
    if (this.accounts.some((account) => account.username === username)) throw new Error(`${username} exists already`);
    const password = generatePassword();
    this.accounts.push({ username, sub: randomUUID(), name: username, ...this.#secret(password),
      createdAt: new Date().toISOString() });
    this.#save();
    return password;
  }

  get username() {
    return this.accounts[0]?.username;
  }

  bySub(sub) {
    return this.accounts.find((account) => account.sub === sub);
  }

  // The account for these credentials, or undefined.
  verify(username, password) {
    const account = this.accounts.find((candidate) => candidate.username === username);
    // Hash even for an unknown name, so timing does not tell which names exist.
    const salt = account ? Buffer.from(account.salt, 'base64') : randomBytes(16);
    const actual = hashPassword(String(password ?? ''), salt, account ? storedParameters(account.scrypt) : SCRYPT);
    if (!account) return undefined;
    const expected = Buffer.from(account.hash, 'base64');
    return expected.length === actual.length && timingSafeEqual(expected, actual) ? account : undefined;
  }

  #secret(password) {
    const salt = randomBytes(16);
    return { scrypt: SCRYPT, salt: salt.toString('base64'), hash: hashPassword(password, salt).toString('base64') };
  }

  #save() {
    writePrivateJson(this.path, { accounts: this.accounts });
  }
}
