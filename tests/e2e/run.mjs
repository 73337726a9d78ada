// Runs the page tests: builds frontend/dist first when any page source is
// newer than the last build, then runs every *.test.mjs here with node's test
// runner. Extra arguments go to the runner (for example --test-name-pattern).
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontendDir = path.resolve(here, '../../frontend');
const builtIndex = path.join(frontendDir, 'dist', 'index.html');

function newestSource(entry) {
  const stat = statSync(entry);
  if (!stat.isDirectory()) return stat.mtimeMs;
  return Math.max(0, ...readdirSync(entry).map((name) => newestSource(path.join(entry, name))));
}

const sources = ['src', 'tools', 'index.html', 'vite.config.js', 'package-lock.json'].map((p) => path.join(frontendDir, p));
if (!existsSync(builtIndex) || Math.max(...sources.map(newestSource)) > statSync(builtIndex).mtimeMs) {
  execFileSync('npm', ['run', 'build', '--silent'], { cwd: frontendDir, stdio: 'inherit' });
}

// Other builds of the program rebuild frontend/dist at any moment (it empties
// the folder first), so the tests serve a private copy, taken when the index
// and every asset it names are all there.
function snapshotPage() {
  const distDir = path.join(frontendDir, 'dist');
  for (let attempt = 0; attempt < 30; attempt++) {
    const copy = mkdtempSync(path.join(os.tmpdir(), 'corvanta-page-'));
    try {
      cpSync(distDir, copy, { recursive: true });
      const index = readFileSync(path.join(copy, 'index.html'), 'utf8');
      const named = [...index.matchAll(/(?:src|href)="\/([^"]+)"/g)].map((m) => m[1]);
      if (named.length > 0 && named.every((file) => existsSync(path.join(copy, file)))) return copy;
    } catch {
      // Caught mid-rebuild; try again.
    }
    rmSync(copy, { recursive: true, force: true });
    execFileSync('sleep', ['1']);
  }
  throw new Error(`no complete page in ${distDir}`);
}

const pageDir = snapshotPage();
const files = readdirSync(here)
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => path.join(here, name));
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...process.argv.slice(2), ...files], {
  stdio: 'inherit',
  env: { ...process.env, CORVANTA_PAGE_DIR: pageDir },
});
rmSync(pageDir, { recursive: true, force: true });
process.exit(result.status ?? 1);
