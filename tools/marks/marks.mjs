// Extracts the brand marks from the unpacked icon packages and writes them
// into (or checks them against) the AGENT_BRANDING table of the view script.
// Usage: node marks.mjs <unpacked-dir> <main.js> [--check]
import fs from 'node:fs';
import path from 'node:path';

const [work, mainJs, mode] = process.argv.slice(2);

// brand key -> icon file inside its package. Multi-path marks are joined
// into one path; their brand entries draw them with the even-odd rule.
const MARKS = {
  'claude-code': 'simple-icons/package/icons/claudecode.svg',
  codex: 'lobehub/package/icons/codex.svg',
  copilot: 'simple-icons/package/icons/githubcopilot.svg',
  cursor: 'simple-icons/package/icons/cursor.svg',
  cascade: 'lobehub/package/icons/devin.svg',
  hermes: 'lobehub/package/icons/hermesagent.svg',
};

function markPath(file) {
  const svg = fs.readFileSync(path.join(work, file), 'utf8');
  if (!/viewBox="0 0 24 24"/.test(svg)) throw new Error(`${file}: not drawn on a 24x24 grid`);
  const ds = [...svg.matchAll(/<path\b[^>]*\sd="([^"]+)"/g)].map((m) => m[1].trim());
  if (ds.length === 0) throw new Error(`${file}: no path`);
  return ds.join(' ');
}

let source = fs.readFileSync(mainJs, 'utf8');
let stale = 0;
for (const [key, file] of Object.entries(MARKS)) {
  const d = markPath(file);
  const quotedKey = /^[a-z]+$/.test(key) ? key : `'${key}'`;
  const entry = new RegExp(`(\\n  ${quotedKey}: \\{\\n    name: '[^']*',\\n    d: ')([^']*)(')`);
  const m = entry.exec(source);
  if (!m) throw new Error(`AGENT_BRANDING has no entry ${key}`);
  if (m[2] !== d) {
    stale++;
    if (mode === '--check') console.error(`fetch-marks: the ${key} mark differs from ${file}`);
    source = source.replace(entry, (_, a, _old, c) => a + d + c);
  }
}
if (mode === '--check') process.exit(stale ? 1 : 0);
fs.writeFileSync(mainJs, source);
console.log(`fetch-marks: ${stale} mark(s) updated in ${path.relative(process.cwd(), mainJs)}`);
