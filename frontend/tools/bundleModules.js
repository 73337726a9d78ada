import fs from 'node:fs';
import path from 'node:path';

// The Debian package's copyright file names every third-party package whose
// code or files end up in the page the program carries. Only the bundler
// knows that for certain (what tree shaking kept, which font file a style
// sheet pulled in), so it writes the list beside dist/ (never into it: the
// program embeds dist/ as it is): <outDir>.modules.json, holding the files
// written and, for each, the source files it was made from.
export default function bundleModules() {
  let outDir = 'dist';
  let root = '.';
  return {
    name: 'corvanta-bundle-modules',
    apply: 'build',
    configResolved(config) {
      root = config.root;
      outDir = path.resolve(root, config.build.outDir);
    },
    // Run on the finished bundle: the index page is added late in generation.
    writeBundle(_options, bundle) {
      const files = {};
      for (const [fileName, output] of Object.entries(bundle)) {
        const sources =
          output.type === 'chunk'
            ? Object.keys(output.modules)
            : (output.originalFileNames ?? []).map((name) => path.resolve(root, name));
        files[fileName] = sources.sort();
      }
      const list = { outDir, files };
      fs.writeFileSync(`${outDir}.modules.json`, `${JSON.stringify(list, null, 1)}\n`);
    },
  };
}
