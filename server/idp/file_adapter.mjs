// oidc-provider storage in one file per model under the data folder, so
// sign-ins, grants and refresh tokens survive a restart of the provider.
import { join } from 'node:path';

import { readJson, writePrivateJson } from './private_files.mjs';

// A sign-in under way need not survive a restart, and anyone who can reach the
// port can start one: those are kept in memory only, and only so many (`mostEntries`,
// per model).
const MEMORY_ONLY = new Set(['Interaction']);
const SWEEP_EVERY_MS = 60 * 1000;

export function fileAdapterFactory(dir, mostEntries = { Interaction: 1000 }) {
  const models = new Map();
  const lastSweep = new Map();

  class FileAdapter {
    constructor(name) {
      this.name = name;
      this.path = join(dir, `${name}.json`);
      if (!models.has(name)) {
        const now = Date.now();
        const entries = Object.entries(MEMORY_ONLY.has(name) ? {} : readJson(this.path, {}))
          .filter(([, entry]) => !entry.expiresAt || entry.expiresAt > now);
        models.set(name, new Map(entries));
      }
      this.entries = models.get(name);
    }

    #save() {
      if (MEMORY_ONLY.has(this.name)) return;
      writePrivateJson(this.path, Object.fromEntries(this.entries));
    }

    // Expired entries go now and then; past the bound, the oldest go first.
    #trim() {
      const now = Date.now();
      if (now - (lastSweep.get(this.name) ?? 0) >= SWEEP_EVERY_MS) {
        lastSweep.set(this.name, now);
        for (const [id, entry] of this.entries) {
          if (entry.expiresAt && entry.expiresAt <= now) this.entries.delete(id);
        }
      }
      const most = mostEntries[this.name];
      if (!most) return;
      for (const id of this.entries.keys()) {
        if (this.entries.size <= most) break;
        this.entries.delete(id);
      }
    }

    #live(id) {
      const entry = this.entries.get(id);
      if (!entry) return undefined;
      if (entry.expiresAt && entry.expiresAt <= Date.now()) {
        this.entries.delete(id);
        return undefined;
      }
      return entry;
    }

    async upsert(id, payload, expiresIn) {
      this.entries.delete(id);  // an update counts as new for the bound
      this.entries.set(id, { payload, expiresAt: expiresIn ? Date.now() + expiresIn * 1000 : undefined });
      this.#trim();
      this.#save();
    }

    async find(id) {
      return this.#live(id)?.payload;
    }

    async findByUid(uid) {
      for (const id of this.entries.keys()) {
        const payload = this.#live(id)?.payload;
        if (payload?.uid === uid) return payload;
      }
      return undefined;
    }

    async findByUserCode(userCode) {
      for (const id of this.entries.keys()) {
        const payload = this.#live(id)?.payload;
        if (payload?.userCode === userCode) return payload;
      }
      return undefined;
    }

    async consume(id) {
      const entry = this.#live(id);
      if (!entry) return;
      entry.payload.consumed = Math.floor(Date.now() / 1000);
      this.#save();
    }

    async destroy(id) {
      if (this.entries.delete(id)) this.#save();
    }

    async revokeByGrantId(grantId) {
      let changed = false;
      for (const [id, entry] of this.entries) {
        if (entry.payload?.grantId === grantId) {
          this.entries.delete(id);
          changed = true;
        }
      }
      if (changed) this.#save();
    }
  }
  return FileAdapter;
}
