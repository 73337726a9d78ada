// Runs the page tests: builds frontend/dist first when any page source is
// newer than the last build, then runs every *.test.mjs here with node's test
// runner. Extra arguments go to the runner (for example --test-name-pattern).
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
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

const sources = ['src', 'index.html', 'vite.config.js', 'package-lock.json'].map((p) => path.join(frontendDir, p));
if (!existsSync(builtIndex) || Math.max(...sources.map(newestSource)) > statSync(builtIndex).mtimeMs) {
  execFileSync('npm', ['run', 'build', '--silent'], { cwd: frontendDir, stdio: 'inherit' });
}

const files = readdirSync(here)
  .filter((name) => name.endsWith('.test.mjs'))
  .sort()
  .map((name) => path.join(here, name));
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...process.argv.slice(2), ...files], {
  stdio: 'inherit',
});
process.exit(result.status ?? 1);
