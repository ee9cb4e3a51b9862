// Makes viewer/write-excel-file.min.js, the viewer page's spreadsheet writer, and its licence file
// from the npm packages that package-lock.json names (write-excel-file and the fflate it zips
// with), with the esbuild of the same lock file:
//
//   node scripts/vendor-xlsx-writer.mjs           writes both files into viewer/
//   node scripts/vendor-xlsx-writer.mjs --check   fails when viewer/ holds other bytes
//
// The package's own browser bundle zips through fflate's asynchronous zip, which for a file over
// 160 kB starts a Web Worker from a blob: address; the page's content security policy allows no
// worker, and should not have to. This build takes the package's synchronous path instead, so the
// writer runs on the page's thread and needs nothing that the policy does not already allow.
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modules = path.join(root, 'node_modules');
const version = (name) => JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'))).version;

export const ScriptFile = 'write-excel-file.min.js';
export const LicenceFile = 'write-excel-file.LICENSE.md';

// The two files' bytes, by name.
export async function vendoredFiles() {
    const entry = `
import { generateXlsxFileSync } from 'write-excel-file/modules/export/writeXlsxFileUniversal.js';
import toUint8Array from 'write-excel-file/modules/export/convertFileContentToUint8ArrayUniversal.js';
globalThis.QuellarXlsxWriter = {
    write: function (sheetData, sheetOptions, options) {
        return generateXlsxFileSync(sheetData, sheetOptions, options || {}, toUint8Array);
    },
};
`;
    const result = await build({
        stdin: { contents: entry, resolveDir: root, sourcefile: 'quellar-xlsx-writer.js' },
        // The deep path is not in the package's exports map: resolve it as a plain file.
        alias: { 'write-excel-file/modules': path.join(modules, 'write-excel-file/modules') },
        bundle: true,
        minify: true,
        format: 'iife',
        target: 'es2019',
        legalComments: 'none',
        write: false,
        banner: {
            js: `/*! write-excel-file ${version('write-excel-file')} with fflate ${version('fflate')}, MIT licence: ${LicenceFile}.`
                + ' Built by scripts/vendor-xlsx-writer.mjs (esbuild ' + version('esbuild') + '). */',
        },
    });
    const licence = [
        `# write-excel-file ${version('write-excel-file')}\n`,
        fs.readFileSync(path.join(modules, 'write-excel-file/LICENSE'), 'utf8').trim(),
        `\n\n# fflate ${version('fflate')}\n`,
        fs.readFileSync(path.join(modules, 'fflate/LICENSE'), 'utf8').trim(),
        '\n',
    ].join('\n');
    return {
        [ScriptFile]: Buffer.from(result.outputFiles[0].contents),
        [LicenceFile]: Buffer.from(licence, 'utf8'),
    };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const files = await vendoredFiles();
    const check = process.argv.includes('--check');
    let differs = false;
    for (const [name, bytes] of Object.entries(files)) {
        const target = path.join(root, 'viewer', name);
        if (check) {
            if (!fs.existsSync(target) || !fs.readFileSync(target).equals(bytes)) {
                console.error(`viewer/${name} differs from its build: run node scripts/vendor-xlsx-writer.mjs`);
                differs = true;
            }
        } else {
            fs.writeFileSync(target, bytes);
        }
    }
    process.exit(differs ? 1 : 0);
}
