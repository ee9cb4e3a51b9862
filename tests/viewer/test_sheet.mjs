// "Baixar planilha" in Debian's chromium, headless: the files that the page saves, caught through
// chromium's download behaviour (CDP), read back byte by byte (CSV) and with SheetJS (XLSX, a
// reader used only here), and compared with the page's table and with the report's lines. One
// test opens the CSV with LibreOffice, a consumer that is not ours.
//
//   node --test tests/viewer/test_sheet.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import XLSX from 'xlsx';
import { drawnState, openSite, reportBytes, root, startServer } from './support.mjs';

const outDir = process.env.QUELLAR_VIEWER_OUT || path.join(os.tmpdir(), 'quellar-viewer-test');
fs.mkdirSync(outDir, { recursive: true });

let reportsDir;
let server;
let chromium;
let browserSession;

let site;

before(async () => {
    site = await openSite('quellar-sheet-reports-');
    ({ reportsDir, server, chromium } = site);
    browserSession = await chromium.browser.target().createCDPSession();
});

after(async () => {
    await site?.close();
});

let nameCounter = 0;
function publish(bytes) {
    const name = `5EE70000-0000-4000-8000-${String(++nameCounter).padStart(12, '0')}`;
    fs.writeFileSync(path.join(reportsDir, name), bytes);
    return name;
}

// A month of the export's shape: teams in order, each professional's days in order.
function monthLines(teams, professionals, { days = 31, year = 2018, month = 3 } = {}) {
    const lines = [];
    const first = ['ANA', 'JOÃO', 'MARIA', 'JOSÉ', 'CONCEIÇÃO', 'PAULO', 'LÚCIA', 'ANTÔNIO'];
    const last = ['LIMA', 'SOUZA', 'ARAÚJO', 'GONÇALVES', 'SILVA', 'PEREIRA', 'ASSUNÇÃO'];
    for (let t = 0; t < teams; ++t) {
        const team = t % 3 === 0 ? `EQUIPE EAB ${t + 1}` : `ESF SÃO JOSÉ ${t + 1}`;
        for (let p = 0; p < professionals; ++p) {
            const professional = `${first[(t + p) % first.length]} ${last[(t * 7 + p) % last.length]} ${t}-${p}`;
            for (let day = 1; day <= days; ++day) {
                if ((day * 7 + t * 3 + p) % 4 === 0)
                    continue;
                const count = 1 + ((day * 13 + t * 5 + p * 11) % 17);
                lines.push(`${String(day).padStart(2, '0')}/${String(month).padStart(2, '0')}/${year};${team};${professional};${count}`);
            }
        }
    }
    return lines;
}

// The rows that the file must hold for the lines that the filter keeps, computed here without
// the page: cells as text, numbers in decimal digits, empty cells '', trailing empties left out.
function expectedRows(lines, { name, filters = [], unreadable = 0, days = 31, period = 'março de 2018' }) {
    const teams = new Map();
    const fold = (s) => s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toUpperCase();
    for (const line of lines) {
        const [date, team, professional, count] = line.split(';');
        const filter = Object.fromEntries(filters);
        if (filter.Equipe && !fold(team).includes(fold(filter.Equipe)))
            continue;
        if (filter.Profissional && !fold(professional).includes(fold(filter.Profissional)))
            continue;
        if (!teams.has(team))
            teams.set(team, new Map());
        const people = teams.get(team);
        if (!people.has(professional))
            people.set(professional, new Array(days).fill(0));
        people.get(professional)[Number(date.slice(0, 2)) - 1] += Number(count);
    }
    const row = (title, counts) => [title, ...counts.map((n) => (n ? String(n) : '')), String(counts.reduce((a, b) => a + b, 0))];
    const rows = [
        ['Período', period],
        ['Filtros', ...(filters.length ? filters.map(([what, text]) => `${what} contém: ${text}`) : ['sem filtro'])],
        ['Relatório', name],
        ['Linhas ilegíveis fora dos totais', String(unreadable)],
        [],
        ['Profissional', ...Array.from({ length: days }, (_, i) => String(i + 1)), 'Total'],
    ];
    const grand = new Array(days).fill(0);
    for (const [team, people] of teams) {
        rows.push([team || '(sem nome)']);
        const sums = new Array(days).fill(0);
        for (const [professional, counts] of people) {
            rows.push(row(professional || '(sem nome)', counts));
            counts.forEach((n, i) => { sums[i] += n; grand[i] += n; });
        }
        rows.push(row('Total da equipe', sums));
    }
    rows.push(row('Total geral', grand));
    return rows.map(trimmed);
}

function trimmed(row) {
    const cells = row.map((c) => (c === null || c === undefined ? '' : String(c)));
    while (cells.length && cells[cells.length - 1] === '')
        cells.pop();
    return cells;
}

// The page's own tables as rows of the file's shape, from what is on the screen.
function pageRows(page) {
    return page.evaluate(() => {
        const cells = (row) => Array.from(row.cells).map((c, i) => (i ? c.textContent.replace(/\./g, '') : c.textContent));
        const rows = [];
        for (const table of document.querySelectorAll('#production table.team')) {
            rows.push([table.tHead.rows[0].cells[0].textContent]);
            for (const row of table.querySelectorAll('tr.professional, tr.team-total'))
                rows.push(cells(row));
        }
        rows.push(cells(document.querySelector('#production tr.grand-total')));
        return rows;
    }).then((rows) => rows.map(trimmed));
}

// RFC 4180 with ";" between fields and CR LF after every record, checked as it is read.
function parseCsv(bytes) {
    assert.deepEqual([...bytes.subarray(0, 3)], [0xEF, 0xBB, 0xBF], 'a UTF-8 byte order mark');
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(3));
    const records = [];
    let fields = [];
    let i = 0;
    for (;;) {
        let field = '';
        if (text[i] === '"') {
            for (++i; ; ++i) {
                assert.ok(i < text.length, 'a quoted field that ends');
                if (text[i] === '"') {
                    if (text[i + 1] === '"') {
                        field += '"';
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    field += text[i];
                }
            }
        } else {
            while (i < text.length && text[i] !== ';' && text[i] !== '\r' && text[i] !== '\n' && text[i] !== '"')
                field += text[i++];
            assert.notEqual(text[i], '"', 'no quote inside an unquoted field');
        }
        fields.push(field);
        if (text[i] === ';') {
            ++i;
            continue;
        }
        assert.equal(text.slice(i, i + 2), '\r\n', `record ${records.length + 1} ends with CR LF`);
        i += 2;
        records.push(fields);
        fields = [];
        if (i === text.length)
            return records;
    }
}

// Whether the CSV writes a text cell with the apostrophe: a formula's start, or a text that a
// spreadsheet would read as a number or a date. Numbers are the table's counts and day heads.
function guarded(r, c, cell) {
    const numeric = r === 5 ? c > 0 : (r > 5 && c > 0) || (r === 3 && c === 1);
    return !numeric && cell !== '' && (/^[=+\-@\t\r]/.test(cell) || /^[\s\d.,:/%()]*\d[\s\d.,:/%()-]*$/.test(cell));
}

// The sheet's rows as SheetJS reads them, with every cell's type.
function readXlsx(bytes) {
    const book = XLSX.read(bytes, { type: 'buffer' });
    assert.equal(book.SheetNames.length, 1);
    const sheet = book.Sheets[book.SheetNames[0]];
    const range = XLSX.utils.decode_range(sheet['!ref']);
    const rows = [];
    const types = [];
    for (let r = 0; r <= range.e.r; ++r) {
        const row = [];
        const rowTypes = [];
        for (let c = 0; c <= range.e.c; ++c) {
            const cell = sheet[XLSX.utils.encode_cell({ r, c })];
            row.push(cell ? cell.v : '');
            rowTypes.push(cell ? cell.t : '');
        }
        rows.push(row);
        types.push(rowTypes);
    }
    const zip = XLSX.CFB.read(bytes, { type: 'buffer' });
    const part = (name) => Buffer.from(XLSX.CFB.find(zip, `/${name}`).content).toString('utf8');
    return { rows, types, sheetXml: part('xl/worksheets/sheet1.xml'), stylesXml: part('xl/styles.xml') };
}

// Presses "Baixar planilha", chooses format, and returns the file that chromium saved (its name
// and bytes) and what the page said; { file: null } when nothing was saved.
async function save(page, format, { expectFile = true } = {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-sheet-download-'));
    await browserSession.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
    let suggested = null;
    const began = (event) => { suggested = event.suggestedFilename; };
    browserSession.on('Browser.downloadWillBegin', began);
    const done = new Promise((resolve) => {
        const progress = (event) => {
            if (event.state !== 'inProgress') {
                browserSession.off('Browser.downloadProgress', progress);
                resolve(event.state);
            }
        };
        browserSession.on('Browser.downloadProgress', progress);
    });
    try {
        await page.evaluate(() => { delete document.getElementById('report').dataset.sheet; });
        await page.click('#sheet-button');
        if (await page.$eval('#sheet-choices', (menu) => !menu.hidden))
            await page.click(`.sheet-choice[data-format="${format}"]`);
        await page.waitForFunction(() => ['saved', 'failed', 'empty'].includes(document.getElementById('report').dataset.sheet));
        const said = await page.evaluate(() => ({
            state: document.getElementById('report').dataset.sheet,
            status: document.getElementById('sheet-status').textContent,
        }));
        if (!expectFile) {
            await new Promise((resolve) => setTimeout(resolve, 500));
            return { ...said, file: null, began: suggested, saved: fs.readdirSync(folder) };
        }
        assert.equal(await done, 'completed', `the download of ${format} completes`);
        return { ...said, file: { name: suggested, bytes: fs.readFileSync(path.join(folder, suggested)) } };
    } finally {
        browserSession.off('Browser.downloadWillBegin', began);
        fs.rmSync(folder, { recursive: true, force: true });
    }
}

async function open(bytes, site = server) {
    const page = await chromium.browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
        if (message.type() === 'error' && !/favicon|status of 404/.test(message.text()))
            problems.push(`console: ${message.text()}`);
    });
    const name = publish(bytes);
    await page.goto(site.page(`?f=${name}`));
    await drawnState(page);
    return { page, name, problems };
}

async function filter(page, team, professional) {
    for (const [id, text] of [['#filter-team', team], ['#filter-professional', professional]]) {
        await page.$eval(id, (input) => { input.value = ''; });
        if (text)
            await page.type(id, text);
    }
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await page.waitForFunction(() => document.getElementById('report').dataset.pending === 'no');
}

// Every cell of the XLSX as the CSV has it, numbers as numbers and texts as texts, the head rows
// bold and frozen with the names' column, and that column as wide as its longest name.
function assertXlsxHolds(xlsx, rows) {
    assert.deepEqual(xlsx.rows.map(trimmed), rows);
    const headRows = 6;
    xlsx.rows.forEach((row, r) => row.forEach((value, c) => {
        if (value === '')
            return;
        const numeric = r === headRows - 1 ? c > 0 && c < row.length - 1 : (r >= headRows && c > 0) || (r === 3 && c === 1);
        assert.equal(xlsx.types[r][c], numeric ? 'n' : 's', `the type of row ${r + 1}, column ${c + 1} (${value})`);
    }));
    assert.match(xlsx.sheetXml, new RegExp(`<pane [^>]*xSplit="1"[^>]*ySplit="${headRows}"[^>]*state="frozen"|<pane [^>]*ySplit="${headRows}"[^>]*xSplit="1"`));
    assert.doesNotMatch(xlsx.sheetXml, /<f>|<f /, 'no formula anywhere');
    // The bold styles: the cell formats whose font is bold.
    const fonts = [...xlsx.stylesXml.match(/<fonts[^>]*>([\s\S]*?)<\/fonts>/)[1].matchAll(/<font>([\s\S]*?)<\/font>|<font\/>/g)]
        .map((m) => /<b\/>/.test(m[1] ?? ''));
    const formats = [...xlsx.stylesXml.match(/<cellXfs[^>]*>([\s\S]*?)<\/cellXfs>/)[1].matchAll(/<xf\b([^>]*)>/g)]
        .map((m) => fonts[Number(/fontId="(\d+)"/.exec(m[1])?.[1] ?? 0)]);
    const boldRows = new Set([0, 1, 2, 3, 5]);
    rows.forEach((row, r) => {
        if ((row.length === 1 && r >= headRows) || /^Total (da equipe|geral)$/.test(row[0]))
            boldRows.add(r);
    });
    for (const [, number, content = ''] of xlsx.sheetXml.matchAll(/<row r="(\d+)"[^>]*?(?:\/>|>([\s\S]*?)<\/row>)/g)) {
        const r = Number(number) - 1;
        for (const [, attributes] of content.matchAll(/<c\b([^>]*)>/g)) {
            const style = /\bs="(\d+)"/.exec(attributes)?.[1];
            assert.equal(Boolean(style !== undefined && formats[Number(style)]), boldRows.has(r), `row ${r + 1} bold or not`);
        }
    }
    const longest = Math.max(...rows.slice(headRows).map((row) => row[0].length));
    const width = Number(/<col [^>]*min="1"[^>]*width="([\d.]+)"/.exec(xlsx.sheetXml)[1]);
    assert.ok(width >= Math.min(60, longest) && width <= Math.max(longest, 32) + 4, `the names' column is ${width} wide for ${longest}`);
}

describe('the spreadsheet of what the page shows', () => {
    const lines = monthLines(6, 5);

    for (const [why, team, professional, filters, suffix] of [
        ['without a filter', '', '', [], ''],
        ['with a team filter', 'EAB', '', [['Equipe', 'EAB']], '-equipe-eab'],
        ['with both filters, accents folded in the file name', 'são josé', 'conceição', [['Equipe', 'são josé'], ['Profissional', 'conceição']],
            '-equipe-sao-jose-profissional-conceicao'],
    ]) {
        test(`CSV and XLSX hold every cell of the page and of the report, ${why}`, async () => {
            const view = await open(reportBytes(lines));
            if (team || professional)
                await filter(view.page, team, professional);
            const expected = expectedRows(lines, { name: view.name, filters });
            assert.deepEqual(await pageRows(view.page), expected.slice(6), 'the page shows what the lines say');

            const csv = await save(view.page, 'csv');
            assert.equal(csv.file.name, `producao-2018-03${suffix}.csv`);
            assert.equal(csv.status, `Planilha salva: producao-2018-03${suffix}.csv`);
            const records = parseCsv(csv.file.bytes);
            assert.deepEqual(records.map(trimmed), expected);
            // Every record of the table has its days and total, empty days included.
            for (const record of records.slice(5))
                assert.ok(record.length === 33 || record.length === 1, `${record.length} fields in ${record[0]}`);

            const xlsx = await save(view.page, 'xlsx');
            assert.equal(xlsx.file.name, `producao-2018-03${suffix}.xlsx`);
            fs.writeFileSync(path.join(outDir, xlsx.file.name), xlsx.file.bytes);
            assertXlsxHolds(readXlsx(xlsx.file.bytes), expected);
            assert.deepEqual(view.problems, []);
            await view.page.close();
        });
    }

    test('the count of unreadable lines left out is in the head of both files', async () => {
        const good = lines.slice(0, 40);
        const view = await open(reportBytes([...good, '31/02/2018;ESF;ANA;1', '01/03/2018;ESF;ANA;x']));
        const expected = expectedRows(good, { name: view.name, unreadable: 2 });
        assert.deepEqual(parseCsv((await save(view.page, 'csv')).file.bytes).map(trimmed), expected);
        assertXlsxHolds(readXlsx((await save(view.page, 'xlsx')).file.bytes), expected);
        await view.page.close();
    });

    test('February\'s file has 28 day columns', async () => {
        const feb = monthLines(2, 2, { days: 28, month: 2 });
        const view = await open(reportBytes(feb));
        const expected = expectedRows(feb, { name: view.name, days: 28, period: 'fevereiro de 2018' });
        const csv = await save(view.page, 'csv');
        assert.equal(csv.file.name, 'producao-2018-02.csv');
        assert.deepEqual(parseCsv(csv.file.bytes).map(trimmed), expected);
        await view.page.close();
    });

    test('a month of 100,000 lines comes out whole in both files', async () => {
        // 4,000 professionals in 100 teams, 25 days each.
        const big = [];
        for (let t = 0; t < 100; ++t) {
            for (let p = 0; p < 40; ++p) {
                for (let day = 1; day <= 25; ++day)
                    big.push(`${String(day).padStart(2, '0')}/03/2018;ESF ÁREA ${t};PROFISSIONAL ${t}-${p};${1 + ((t + p + day) % 9)}`);
            }
        }
        const view = await open(reportBytes(big));
        const expected = expectedRows(big, { name: view.name });
        assert.deepEqual(parseCsv((await save(view.page, 'csv')).file.bytes).map(trimmed), expected);
        assert.deepEqual(readXlsx((await save(view.page, 'xlsx')).file.bytes).rows.map(trimmed), expected);
        await view.page.close();
    });
});

describe('the menu', () => {
    test('the keyboard reaches both choices, and Escape or a click elsewhere closes the menu', async () => {
        const view = await open(reportBytes(monthLines(2, 2)));
        const hidden = () => view.page.$eval('#sheet-choices', (menu) => menu.hidden);
        await view.page.focus('#sheet-button');
        await view.page.keyboard.press('Enter');
        assert.equal(await hidden(), false);
        assert.equal(await view.page.evaluate(() => document.activeElement.dataset.format), 'xlsx');
        await view.page.keyboard.press('Escape');
        assert.equal(await hidden(), true);
        assert.equal(await view.page.evaluate(() => document.activeElement.id), 'sheet-button');
        await view.page.click('#sheet-button');
        await view.page.click('h1');
        assert.equal(await hidden(), true);
        // Enter, then Tab to the second choice and Enter: the CSV.
        await browserSession.send('Browser.setDownloadBehavior', { behavior: 'deny' });
        await view.page.focus('#sheet-button');
        await view.page.keyboard.press('Enter');
        await view.page.keyboard.press('Tab');
        await view.page.keyboard.press('Enter');
        await view.page.waitForFunction(() => document.getElementById('report').dataset.sheet === 'saved');
        assert.equal(await view.page.$eval('#sheet-status', (p) => p.textContent), 'Planilha salva: producao-2018-03.csv');
        assert.equal(await hidden(), true);
        await view.page.close();
    });
});

describe('names in the files', () => {
    test('a name that looks like a formula stays text: an apostrophe in the CSV, a plain string in the XLSX', async () => {
        const names = ['=HYPERLINK("http://example.invalid/x","clique")', '+5511999', '-AGENTE', '@SUM(A1:A9)', '\tTAB', 'ANA "NINA" LIMA'];
        const lines = names.map((name, i) => `0${i + 1}/03/2018;=1+1 EQUIPE;${name};${i + 1}`);
        const view = await open(reportBytes(lines));
        const csv = await save(view.page, 'csv');
        const text = csv.file.bytes.toString('utf8');
        assert.ok(text.includes('\r\n\'=1+1 EQUIPE\r\n'), 'the team\'s row');
        assert.ok(text.includes('\r\n"\'=HYPERLINK(""http://example.invalid/x"",""clique"")";1;'), 'quoted, the quotes doubled');
        for (const name of ['+5511999', '-AGENTE', '@SUM(A1:A9)', '\tTAB'])
            assert.ok(text.includes(`\r\n'${name};`), name);
        assert.ok(text.includes('\r\n"ANA ""NINA"" LIMA";'), 'a name with quotes and no formula start has no apostrophe');
        const records = parseCsv(csv.file.bytes);
        assert.deepEqual(records.slice(7, 13).map((r) => r[0]), names.map((n) => (/^[=+\-@\t]/.test(n) ? `'${n}` : n)));

        const xlsx = readXlsx((await save(view.page, 'xlsx')).file.bytes);
        assert.deepEqual(xlsx.rows.slice(6, 13).map((r) => r[0]), ['=1+1 EQUIPE', ...names]);
        assert.deepEqual(xlsx.types.slice(6, 13).map((r) => r[0]), new Array(7).fill('s'));
        assert.doesNotMatch(xlsx.sheetXml, /<f>|<f /);
        await view.page.close();
    });

    test('every character of Windows-1252 and names with markup arrive as they were written', async () => {
        // Every byte from 0x20 to 0xFF except ";", in two names, and markup.
        const all = [];
        for (let b = 0x20; b <= 0xFF; ++b) {
            if (b !== 0x3B)
                all.push(b);
        }
        // As the WHATWG decoder reads them, which Node's own does not for 0x80-0x9F.
        const upper = '€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8DŽ\x8F\x90‘’“”•–—˜™š›œ\x9DžŸ';
        const decoded = all.map((b) => (b >= 0x80 && b <= 0x9F ? upper[b - 0x80] : String.fromCharCode(b))).join('');
        const team = `EQUIPE ${decoded.slice(0, 110)}`;
        const professional = `X ${decoded.slice(110)}`;
        const markup = '<b>ANA</b> <script>window.pwned=1</script> &amp <img src=x onerror=alert(1)>';
        const bytes = reportBytes([`10/03/2018;${team};${professional};4`, `11/03/2018;${team};${markup};2`]);
        assert.ok(bytes.includes(Buffer.from([0x80, 0x81, 0x82])), 'the upper half as single bytes');
        const view = await open(bytes);
        const records = parseCsv((await save(view.page, 'csv')).file.bytes);
        assert.deepEqual([records[6][0], records[7][0], records[8][0]], [team, professional, markup]);

        // XML cannot hold DEL and the C1 controls (Windows-1252's five unassigned bytes decode to
        // them): the writer leaves those out, and keeps every character that Windows-1252 defines.
        const xlsx = readXlsx((await save(view.page, 'xlsx')).file.bytes);
        const printable = (s) => s.replace(/[\x7F-\x9F]/g, '');
        assert.deepEqual(xlsx.rows.slice(6, 9).map((r) => r[0]), [printable(team), printable(professional), markup]);
        assert.equal(await view.page.evaluate(() => window.pwned ?? null), null);
        assert.deepEqual(view.problems, []);
        await view.page.close();
    });
});

describe('when there is nothing, or no library, to save with', () => {
    test('a filter that leaves nothing: the button says there is nothing to save, and nothing is saved', async () => {
        const view = await open(reportBytes(monthLines(2, 2)));
        await filter(view.page, 'NENHUMA EQUIPE ASSIM', '');
        for (const format of ['csv', 'xlsx']) {
            const result = await save(view.page, format, { expectFile: false });
            assert.deepEqual(result, {
                state: 'empty', status: 'Nada a salvar: nenhum profissional corresponde ao filtro.', file: null, began: null, saved: [],
            });
            assert.equal(await view.page.$eval('#sheet-choices', (menu) => menu.hidden), true);
        }
        await view.page.close();
    });

    const WRITER_MISSING = 'O gerador de planilhas Excel não pôde ser carregado. O CSV (;) continua disponível.';
    const SHEET_MISSING = 'A planilha não pôde ser preparada: falta um arquivo da página no site.';
    // A site where some of the page's files were left out of the upload. A later press asks for
    // a missing file again.
    for (const [why, missing, xlsxSays, csvSays] of [
        ['without the XLSX writer the CSV still saves, and the Excel choice says it could not load', 'write-excel-file.min.js', WRITER_MISSING, null],
        ['without the sheet\'s script neither choice saves, and both say a file is missing', 'sheet.js', SHEET_MISSING, SHEET_MISSING],
    ]) {
        test(`a site ${why}`, async () => {
            const pageDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-sheet-missing-'));
            for (const file of fs.readdirSync(path.join(root, 'viewer')).filter((f) => f !== missing))
                fs.copyFileSync(path.join(root, 'viewer', file), path.join(pageDir, file));
            const site = await startServer(reportsDir, [pageDir]);
            try {
                const lines = monthLines(2, 2);
                const view = await open(reportBytes(lines), site);
                for (let press = 0; press < 2; ++press) {
                    const xlsx = await save(view.page, 'xlsx', { expectFile: false });
                    assert.deepEqual(xlsx, { state: 'failed', status: xlsxSays, file: null, began: null, saved: [] });
                }
                assert.equal(site.requests.filter((r) => r.endsWith(`/${missing}`)).length, 2, 'asked for at each press');
                if (csvSays) {
                    const csv = await save(view.page, 'csv', { expectFile: false });
                    assert.deepEqual(csv, { state: 'failed', status: csvSays, file: null, began: null, saved: [] });
                } else {
                    const csv = await save(view.page, 'csv');
                    assert.deepEqual(parseCsv(csv.file.bytes).map(trimmed), expectedRows(lines, { name: view.name }));
                }
                assert.deepEqual(view.problems, []);
                await view.page.close();
            } finally {
                await site.close();
                fs.rmSync(pageDir, { recursive: true, force: true });
            }
        });
    }

    test('a page that is only looked at asks for neither the sheet\'s script nor the writer', async () => {
        const first = server.requests.length;
        const view = await open(reportBytes(monthLines(2, 2)));
        const asked = server.requests.slice(first);
        assert.deepEqual(asked.filter((r) => /sheet\.js|write-excel-file/.test(r)), []);
        await view.page.close();
    });
});

test('LibreOffice opens the CSV with names as text and counts as numbers', async () => {
    const lines = [...monthLines(2, 3), '12/03/2018;ESF SÃO JOSÉ;=HYPERLINK("http://example.invalid");3',
        '12/03/2018;ESF SÃO JOSÉ;-00012;2', '12/03/2018;ESF SÃO JOSÉ;0012;1'];
    const view = await open(reportBytes(lines));
    const csv = await save(view.page, 'csv');
    await view.page.close();
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-sheet-soffice-'));
    try {
        const input = path.join(work, csv.file.name);
        fs.writeFileSync(input, csv.file.bytes);
        // The import's options as a user chooses them: ";" (59) between fields, '"' (34) around
        // them, UTF-8 (76), from the first line.
        execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${work}/profile`, '--infilter=CSV:59,34,76,1',
            '--convert-to', 'xlsx', '--outdir', work, input], { stdio: ['ignore', 'ignore', 'inherit'], timeout: 120000 });
        const xlsx = readXlsx(fs.readFileSync(input.replace(/\.csv$/, '.xlsx')));
        const expected = expectedRows(lines, { name: view.name });
        const asRead = xlsx.rows.map(trimmed);
        // LibreOffice keeps the guard's apostrophe as part of the text, as Excel shows it.
        assert.deepEqual(asRead, expected.map((row, r) => row.map((cell, c) => (guarded(r, c, cell) ? `'${cell}` : cell))));
        xlsx.rows.forEach((row, r) => row.forEach((value, c) => {
            if (value === '')
                return;
            const numeric = r === 5 ? c > 0 && c < row.length - 1 : (r > 5 && c > 0) || (r === 3 && c === 1);
            assert.equal(xlsx.types[r][c], numeric ? 'n' : 's', `row ${r + 1}, column ${c + 1}: ${value}`);
        }));
        assert.ok(asRead.some((row) => row[0] === '\'0012'), 'a name of digits stays text, with its zeros');
    } finally {
        fs.rmSync(work, { recursive: true, force: true });
    }
});

test('the vendored XLSX writer is the build of the npm packages that the lock file names', () => {
    execFileSync(process.execPath, [path.join(root, 'scripts/vendor-xlsx-writer.mjs'), '--check'], { stdio: ['ignore', 'ignore', 'inherit'] });
    const lock = JSON.parse(fs.readFileSync(path.join(root, 'package-lock.json'))).packages;
    const head = fs.readFileSync(path.join(root, 'viewer/write-excel-file.min.js'), 'utf8').split('\n')[0];
    assert.ok(head.includes(`write-excel-file ${lock['node_modules/write-excel-file'].version} with fflate ${lock['node_modules/fflate'].version}`), head);
    assert.doesNotMatch(fs.readFileSync(path.join(root, 'viewer/write-excel-file.min.js'), 'utf8'), /new Worker|importScripts/);
});
