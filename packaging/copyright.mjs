// Prints the package's copyright file: the project's own part (first
// argument), then one stanza per npm package bundled with the sign-in service
// (found under the node_modules folder, second argument), sorted by name so
// two builds write the same file.
import fs from 'node:fs';
import path from 'node:path';

const [head, modules] = process.argv.slice(2);
const licenseNames = {MIT: 'Expat', ISC: 'ISC'};
const licenseTexts = {
  Expat: `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:
.
The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.
.
THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN
THE SOFTWARE.`,
  ISC: `Permission to use, copy, modify, and/or distribute this software for any
purpose with or without fee is hereby granted, provided that the above
copyright notice and this permission notice appear in all copies.
.
THE SOFTWARE IS PROVIDED "AS IS" AND THE AUTHOR DISCLAIMS ALL WARRANTIES
WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF
MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR
ANY SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES
WHATSOEVER RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN
ACTION OF CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF
OR IN CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.`,
};

// Package folders: node_modules/NAME, node_modules/@SCOPE/NAME, and nested node_modules.
function packageDirs(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, {withFileTypes: true}).sort((a, b) => a.name < b.name ? -1 : 1)) {
    if (!entry.isDirectory() || entry.name.startsWith('.')) continue;
    const full = path.join(dir, entry.name);
    if (entry.name.startsWith('@')) {
      found.push(...packageDirs(full));
      continue;
    }
    if (fs.existsSync(path.join(full, 'package.json'))) found.push(full);
    const nested = path.join(full, 'node_modules');
    if (fs.existsSync(nested)) found.push(...packageDirs(nested));
  }
  return found;
}

function copyrightLines(dir) {
  const file = fs.readdirSync(dir).find((name) => /^licen[cs]e/i.test(name));
  if (!file) return [];
  const text = fs.readFileSync(path.join(dir, file), 'utf8');
  return [...new Set(text.split('\n').map((l) => l.trim()).filter((l) => /^(\(c\)|copyright\b)/i.test(l)))]
      .map((l) => l.replace(/^copyright\s*(\(c\)|©)?\s*/i, ''));
}

let out = fs.readFileSync(head, 'utf8').trimEnd() + '\n';
const used = new Set();
for (const dir of packageDirs(modules)) {
  const meta = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const license = licenseNames[meta.license];
  if (!license) throw new Error(`${meta.name}: licence ${JSON.stringify(meta.license)} has no text here`);
  used.add(license);
  const holders = copyrightLines(dir);
  const relative = path.relative(modules, dir).split(path.sep).join('/');
  out += `\nFiles: usr/lib/quillon/idp/node_modules/${relative}/*\n`;
  out += `Copyright: ${(holders.length ? holders : [`the ${meta.name} authors`]).join('\n ')}\n`;
  out += `License: ${license}\n`;
  out += `Comment: ${meta.name} ${meta.version}, bundled with the local sign-in service\n`;
}
for (const license of [...used].sort()) {
  out += `\nLicense: ${license}\n` + licenseTexts[license].split('\n').map((l) => ` ${l}`).join('\n') + '\n';
}
process.stdout.write(out);
