// The viewer page in Debian's chromium, headless, against a static server on 127.0.0.1 that serves
// the page and the reports from one folder. Each state of the page is also saved as a screenshot
// in the output folder (QUELLAR_VIEWER_OUT, else a folder under the system's temporary folder).
//
//   node --test tests/viewer/test_viewer.mjs
//
// The real export ("quellar relatorio" against a database of a generated month) makes the file of
// a month: QUELLAR_EXECUTABLE names the program, else build/app/quellar.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import zlib from 'node:zlib';
import { drawnState, encodeWindows1252, openSite, reportBytes, root, startServer } from './support.mjs';

const NAME = '0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9';
const quellar = process.env.QUELLAR_EXECUTABLE || path.join(root, 'build/app/quellar');
const outDir = process.env.QUELLAR_VIEWER_OUT || path.join(os.tmpdir(), 'quellar-viewer-test');
fs.mkdirSync(outDir, { recursive: true });

let reportsDir;
let server;
let chromium;

let site;

before(async () => {
    site = await openSite('quellar-viewer-reports-');
    ({ reportsDir, server, chromium } = site);
});

after(async () => {
    await site?.close();
});

let nameCounter = 0;
// Publishes bytes under a fresh upload name, as the tool would, and returns the name.
function publish(bytes) {
    const name = `0000${String(++nameCounter).padStart(4, '0')}-0000-4000-8000-${'0'.repeat(12)}`;
    fs.writeFileSync(path.join(reportsDir, name), bytes);
    return name;
}

// Opens the page with the query, waits for its final state and saves a screenshot named shot.
// Fails on any script error or refused resource (the page's content security policy included).
async function open(query, shot, { width = 1280, height = 900 } = {}) {
    const page = await chromium.browser.newPage();
    await page.setViewport({ width, height });
    const problems = [];
    const dialogs = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
        if (message.type() === 'error' && !/favicon|status of 404/.test(message.text() + (message.location()?.url ?? '')))
            problems.push(`console: ${message.text()}`);
    });
    page.on('dialog', async (dialog) => { dialogs.push(dialog.message()); await dialog.dismiss(); });
    const first = server.requests.length;
    await page.goto(server.page(query));
    const state = await drawnState(page);
    await page.screenshot({ path: path.join(outDir, `${shot}.png`), fullPage: true });
    return {
        page, state, problems, dialogs,
        requests: () => server.requests.slice(first).filter((r) => !r.endsWith('/favicon.ico')),
        close: () => page.close(),
    };
}

// Waits until the table holds every row the filter keeps: a large month goes in by slices.
async function settled(page) {
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    await page.waitForFunction(() => document.getElementById('report').dataset.pending === 'no');
}

// The tables as the page shows them: per team its professionals' cells (day 1..n, '' for none, then
// the total), the team's total row, and the grand total row; numbers without grouping dots.
function readTable(page) {
    return page.evaluate(() => {
        const cells = (row) => Array.from(row.cells).slice(1).map((c) => c.textContent.replace(/\./g, ''));
        const production = document.getElementById('production');
        const grand = production.querySelector('table.grand');
        return {
            teams: Array.from(production.querySelectorAll('table.team')).map((table) => ({
                name: table.tHead.rows[0].cells[0].textContent,
                professionals: Array.from(table.querySelectorAll('tr.professional')).map((row) => ({
                    name: row.cells[0].textContent, cells: cells(row),
                })),
                total: cells(table.querySelector('tr.team-total')),
            })),
            grand: cells(grand.querySelector('tr.grand-total')),
            days: grand.tHead.rows[0].cells.length - 2,
            chart: Chart.getChart(document.getElementById('daily-chart')).data.datasets[0].data.map(String),
            period: document.querySelector('.summary .period').textContent,
        };
    });
}

// What the table must show for report lines, computed here independently of the page: lines of
// exactly four fields with a dd/MM/yyyy-like date whose day is at dayField.
function expectedTable(lines, days, dayField = 0) {
    const teams = new Map();
    for (const line of lines) {
        const [date, team, professional, count] = line.split(';');
        const day = Number(date.split(/\D+/)[dayField]);
        if (!teams.has(team))
            teams.set(team, new Map());
        const people = teams.get(team);
        if (!people.has(professional))
            people.set(professional, new Array(days).fill(0));
        people.get(professional)[day - 1] += Number(count);
    }
    const asCells = (counts) => counts.map((n) => (n ? String(n) : '')).concat(String(counts.reduce((a, b) => a + b, 0)));
    const grand = new Array(days).fill(0);
    const result = [];
    for (const [team, people] of teams) {
        const sums = new Array(days).fill(0);
        const professionals = [];
        for (const [name, counts] of people) {
            professionals.push({ name, cells: asCells(counts) });
            counts.forEach((n, i) => { sums[i] += n; grand[i] += n; });
        }
        result.push({ name: team, professionals, total: asCells(sums) });
    }
    return { teams: result, grand: asCells(grand), days, chart: grand.map(String) };
}

function assertTableMatches(shown, expected) {
    assert.equal(shown.days, expected.days, 'days in the header');
    assert.deepEqual(shown.teams.map((t) => t.name), expected.teams.map((t) => t.name), 'teams');
    for (let i = 0; i < expected.teams.length; ++i)
        assert.deepEqual(shown.teams[i], expected.teams[i], `team ${expected.teams[i].name}`);
    assert.deepEqual(shown.grand, expected.grand, 'grand total row');
    assert.deepEqual(shown.chart, expected.chart, 'the chart\'s daily totals');
}

const WORKED_EXAMPLE = '05/03/2018;EQUIPE SOL NASCENTE;CONCEIÇÃO EXEMPLO;7';

describe('a report shown as a table and a chart', () => {
    test('the worked example\'s line: day 5 of March 2018, 7 records, in every total', async () => {
        const bytes = reportBytes([WORKED_EXAMPLE]);
        assert.equal(bytes.length, 52);
        const view = await open(`?f=${publish(bytes)}`, 'worked-example');
        assert.equal(view.state, 'report');
        const shown = await readTable(view.page);
        assert.equal(shown.period, 'março de 2018');
        assertTableMatches(shown, expectedTable([WORKED_EXAMPLE], 31));
        assert.equal(shown.teams[0].professionals[0].cells[4], '7');
        assert.deepEqual(view.problems, []);
        await view.close();
    });

    test('the report is asked for once, by the request that the page\'s head sends before its scripts load', async () => {
        const name = publish(reportBytes([WORKED_EXAMPLE]));
        const view = await open(`?f=${name}`, 'early-request');
        assert.equal(view.state, 'report');
        assert.deepEqual(view.requests().filter((r) => r.endsWith(`/${name}`)), [`/quellar/${name}`]);
        // Refused by the content security policy (a hash that no longer fits the script), the head
        // sends nothing and the page asks on its own, a fresh tab's script loading later.
        assert.equal(await view.page.evaluate(() => window.QuellarEarlyReport?.name), name);
        assert.deepEqual(view.problems, []);
        await view.close();
    });

    test('a month of the real export: every cell and total equals the file\'s', async () => {
        const file = realExport();
        const text = new TextDecoder('windows-1252').decode(file);
        const lines = text.split('\r\n').slice(0, -1);
        assert.ok(lines.length > 1000, `the export has ${lines.length} lines`);
        const view = await open(`?f=${publish(file)}`, 'real-export-month');
        assert.equal(view.state, 'report');
        const shown = await readTable(view.page);
        assert.equal(shown.period, 'março de 2018');
        assertTableMatches(shown, expectedTable(lines, 31));
        const facts = await view.page.$eval('#facts', (p) => p.textContent);
        assert.match(facts, new RegExp(`^${lines.length.toLocaleString('pt-BR').replace('.', '\\.')} linhas`));
        assert.deepEqual(view.problems, []);
        await view.close();
    });

    // The short date in other locales' order and separator, with the year in four digits. A
    // file holds one month, which tells the day from the month.
    for (const [form, rewrite, dayField] of [
        ['M/d/yyyy (United States)', (d, m, y) => `${Number(m)}/${Number(d)}/${y}`, 1],
        ['dd.MM.yyyy (Germany)', (d, m, y) => `${d}.${m}.${y}`, 0],
        ['yyyy-MM-dd (Sweden)', (d, m, y) => `${y}-${m}-${d}`, 2],
    ]) {
        test(`dates in the form ${form} are read in their own order`, async () => {
            const lines = generatedLines().map((line) => line.replace(/^(\d\d)\/(\d\d)\/(\d{4})/, (_, d, m, y) => rewrite(d, m, y)));
            const view = await open(`?f=${publish(reportBytes(lines))}`, `date-form-${dayField}`);
            assert.equal(view.state, 'report');
            const shown = await readTable(view.page);
            assert.equal(shown.period, 'março de 2018');
            assertTableMatches(shown, expectedTable(lines, 31, dayField));
            assert.equal(await view.page.$('.note'), null, 'no note on an uncertain order');
            await view.close();
        });
    }

    test('a month with one day only, which reads as day/month and as month/day, is read as day/month and says so', async () => {
        const lines = ['03/05/2018;ESF CENTRO;ANA LIMA;2', '03/05/2018;ESF CENTRO;JOÃO SILVA;1'];
        const view = await open(`?f=${publish(reportBytes(lines))}`, 'uncertain-order');
        const shown = await readTable(view.page);
        assert.equal(shown.period, 'maio de 2018');
        assert.equal(shown.teams[0].professionals[0].cells[2], '2');
        assert.match(await view.page.$eval('.note', (p) => p.textContent), /dia\/mês\/ano/);
        await view.close();
    });

    test('February has 28 columns, and a leap year\'s 29', async () => {
        for (const [year, days] of [[2018, 28], [2020, 29]]) {
            const view = await open(`?f=${publish(reportBytes([`28/02/${year};ESF CENTRO;ANA LIMA;1`]))}`, `february-${year}`);
            assert.equal((await readTable(view.page)).days, days);
            await view.close();
        }
    });

    // Until its first frame the page holds back the teams below the window: none that shows in
    // it may be held, and none that lies wholly below it may be laid out, whatever the window's
    // height and the font size.
    for (const [why, height, fontSize] of [
        ['a short window', 500, null],
        ['a tall window', 2400, null],
        ['a small default font', 900, 10],
        ['a large default font', 900, 24],
    ]) {
        test(`the first frame holds back exactly the teams below the window: ${why}`, async () => {
            const page = await chromium.browser.newPage();
            try {
                await page.setViewport({ width: 1280, height });
                // No animation frame callback runs: the page stays as its first frame finds it.
                await page.evaluateOnNewDocument(() => {
                    window.requestAnimationFrame = () => 1;
                });
                // The browser's default font size, as a reader sets it, in force before the page's
                // first line runs.
                if (fontSize)
                    await (await page.createCDPSession()).send('Page.setFontSizes', { fontSizes: { standard: fontSize } });
                await page.goto(server.page(`?f=${publish(reportBytes(generatedLines()))}`));
                await page.waitForFunction(() => document.getElementById('report').dataset.pending === 'no');
                const found = await page.evaluate(() => {
                    const blocks = Array.from(document.querySelectorAll('.team-block'));
                    const held = blocks.filter((b) => b.classList.contains('held'));
                    const drawn = blocks.filter((b) => !b.classList.contains('held'));
                    return {
                        shownHeld: held.filter((b) => b.getBoundingClientRect().top < window.innerHeight).length,
                        belowDrawn: drawn.filter((b) => b.getBoundingClientRect().top >= window.innerHeight).length,
                        held: held.length,
                        blocks: blocks.length,
                        fontSize: getComputedStyle(document.documentElement).fontSize,
                    };
                });
                assert.equal(found.fontSize, `${fontSize ?? 16}px`);
                assert.equal(found.shownHeld, 0, JSON.stringify(found));
                assert.equal(found.belowDrawn, 0, JSON.stringify(found));
                assert.ok(found.held > 0 || height > 2000, `some teams wait: ${JSON.stringify(found)}`);
            } finally {
                await page.close();
            }
        });
    }

    test('without its chart library the page still shows the whole table, and says the chart is missing', async () => {
        // A site where chart.umd.min.js was left out of the upload.
        const pageDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-viewer-nochart-'));
        for (const file of ['index.html', 'viewer.css', 'report.js', 'viewer.js'])
            fs.copyFileSync(path.join(root, 'viewer', file), path.join(pageDir, file));
        const site = await startServer(reportsDir, [pageDir]);
        const page = await chromium.browser.newPage();
        try {
            const lines = generatedLines();
            await page.goto(site.page(`?f=${publish(reportBytes(lines))}`));
            assert.equal(await drawnState(page), 'report');
            const shown = await page.evaluate(() => ({
                rows: document.querySelectorAll('tr.professional').length,
                chart: document.querySelector('figure.chart').dataset.chart,
                missing: document.querySelector('.chart-missing')?.textContent,
            }));
            const professionals = new Set(lines.map((line) => line.split(';').slice(1, 3).join(';'))).size;
            assert.deepEqual(shown, { rows: professionals, chart: 'failed', missing: 'O gráfico não pôde ser carregado.' });
            assert.ok(site.requests.includes('/quellar/chart.umd.min.js'), 'the library was asked for');
        } finally {
            await page.close();
            await site.close();
            fs.rmSync(pageDir, { recursive: true, force: true });
        }
    });

    test('an empty file is a month without records', async () => {
        const view = await open(`?f=${publish(Buffer.alloc(0))}`, 'empty-report');
        assert.equal(view.state, 'report');
        assert.match(await view.page.$eval('.empty-report', (p) => p.textContent), /não tem nenhuma linha/);
        assert.equal(await view.page.$('#production'), null);
        await view.close();
    });
});

describe('names are text', () => {
    test('accented letters and every character of Windows-1252\'s upper half arrive as they were written', async () => {
        const team = 'EQUIPE SÃO JOÃO D\'ÁGUA ÂÊÔÕÇÀÜ áéíóúâêôãõçàü ªº°';
        const professional = 'CONCEIÇÃO € ‚ƒ„…†‡ˆ‰Š‹ŒŽ ‘’“”•–—˜™š›œžŸ ¡¢£¤¥¦§¨©«¬®¯±²³´µ¶·¸¹»¼½¾¿×÷ÿ';
        const bytes = reportBytes([`10/03/2018;${team};${professional};4`]);
        assert.equal(bytes.includes(Buffer.from([0xC7, 0xC3])), true, 'Ç and Ã as single bytes');
        const view = await open(`?f=${publish(bytes)}`, 'windows-1252');
        const shown = await readTable(view.page);
        assert.equal(shown.teams[0].name, team);
        assert.equal(shown.teams[0].professionals[0].name, professional);
        await view.close();
    });

    test('a name with markup shows as its characters and runs nothing', async () => {
        const team = '<b>EQUIPE</b> <script>window.pwned = 1</script>';
        const professional = '<img src=x onerror=alert(1)>';
        const view = await open(`?f=${publish(reportBytes([`01/03/2018;${team};${professional};1`]))}`, 'markup-name');
        const shown = await readTable(view.page);
        assert.equal(shown.teams[0].name, team);
        assert.equal(shown.teams[0].professionals[0].name, professional);
        const found = await view.page.evaluate(() => ({
            images: document.querySelectorAll('img').length,
            bold: document.querySelectorAll('#production b').length,
            teamHeads: document.querySelectorAll('#production th b').length,
            scripts: document.querySelectorAll('#report script').length,
            pwned: window.pwned ?? null,
        }));
        assert.deepEqual(found, { images: 0, bold: 0, teamHeads: 0, scripts: 0, pwned: null });
        assert.deepEqual(view.dialogs, []);
        assert.ok(!view.requests().some((r) => r.endsWith('/x')), 'no request for the image');
        await view.close();
    });
});

describe('an address that names no report', () => {
    for (const [why, query, state] of [
        ['no query at all', '', 'no-name'],
        ['an empty f', '?f=', 'no-name'],
        ['a name in lower case', `?f=${NAME.toLowerCase()}`, 'bad-name'],
        ['a name in braces', `?f={${NAME}}`, 'bad-name'],
        ['a name one character short', `?f=${NAME.slice(1)}`, 'bad-name'],
        ['a name one character long', `?f=${NAME}0`, 'bad-name'],
        ['hyphens out of place', `?f=${NAME.replace(/-/g, '')}----`, 'bad-name'],
        ['a path instead of a name', '?f=../../etc/passwd', 'bad-name'],
        ['a name followed by a path', `?f=${NAME}/../index.html`, 'bad-name'],
        ['two names', `?f=${NAME}&f=${NAME}`, 'bad-name'],
        ['markup in f', '?f=<img src=x onerror=alert(1)>', 'bad-name'],
    ]) {
        test(`${why}: a message on the page and no request for a report`, async () => {
            const view = await open(`${query}`, `address-${state}-${why.replace(/\W+/g, '-')}`);
            assert.equal(view.state, state);
            const message = await view.page.$eval('.problem', (p) => p.textContent);
            assert.match(message, state === 'no-name' ? /Nenhum relatório indicado/ : /Endereço de relatório inválido/);
            const pageFiles = /\/quellar\/(\?.*)?$|\/quellar\/(viewer\.css|viewer\.js|report\.js|chart\.umd\.min\.js)$/;
            assert.deepEqual(view.requests().filter((r) => !pageFiles.test(r)), []);
            assert.deepEqual(view.dialogs, []);
            assert.equal(await view.page.evaluate(() => document.querySelectorAll('img').length), 0);
            await view.close();
        });
    }

    test('a name that is not on the server: "Relatório não encontrado"', async () => {
        const view = await open(`?f=${NAME}`, 'not-found');
        assert.equal(view.state, 'not-found');
        assert.match(await view.page.$eval('.problem', (p) => p.textContent), /Relatório não encontrado.*0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/s);
        assert.ok(view.requests().includes(`/quellar/${NAME}`));
        await view.close();
    });
});

describe('a server that sends more than a report can hold', () => {
    const LIMIT = 32 * 1024 * 1024;
    // Endless bytes in pieces of 1 MiB, until the page hangs up or the limit is well passed.
    function flood(response) {
        const piece = Buffer.alloc(1024 * 1024, '0');
        let sent = 0;
        const more = () => {
            while (sent <= LIMIT + piece.length && !response.destroyed) {
                sent += piece.length;
                if (!response.write(piece))
                    return response.once('drain', more);
            }
            response.end();
        };
        more();
    }
    for (const [why, answer] of [
        ['a declared length past 32 MiB, refused before its body', (request, response) => {
            response.writeHead(200, { 'Content-Length': LIMIT + 1 });
            response.write('01/03/2018;ESF CENTRO;ANA LIMA;1\r\n');
        }],
        ['a body sent in chunks without a length, cut off at 32 MiB', (request, response) => {
            response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
            flood(response);
        }],
        ['a small compressed body that unpacks past 32 MiB', (request, response) => {
            const packed = zlib.gzipSync(Buffer.alloc(LIMIT + 1024, '0'));
            response.writeHead(200, { 'Content-Encoding': 'gzip', 'Content-Length': packed.length });
            response.end(packed);
        }],
    ]) {
        test(`${why}: "Relatório grande demais"`, async () => {
            const name = `0000FFFF-0000-4000-8000-${String(server.routes.size).padStart(12, '0')}`;
            server.routes.set(name, answer);
            const view = await open(`?f=${name}`, `too-large-${server.routes.size}`);
            assert.equal(view.state, 'too-large');
            assert.match(await view.page.$eval('.problem', (p) => p.textContent), /Relatório grande demais.*mais de 32 MB/s);
            await view.close();
        });
    }
});

describe('lines that do not parse', () => {
    test('each unreadable line is listed with its number and text, and left out of every total', async () => {
        const good = [
            '01/03/2018;ESF CENTRO;ANA LIMA;2',
            '02/03/2018;ESF CENTRO;ANA LIMA;3',
            '02/03/2018;ESF NORTE;JOÃO SILVA;5',
        ];
        const bad = [
            ['02/03/2018;ESF CENTRO;ANA LIMA', /3 campos em vez de 4/],
            ['03/03/2018;UBS NORTE;SUL;PAULO SOUZA;1', /5 campos: um nome contém ";"/],
            ['03/03/2018;ESF CENTRO;ANA LIMA;muitos', /contagem/],
            ['03/03/2018;ESF CENTRO;ANA LIMA;-1', /contagem/],
            ['03/03/2018;ESF CENTRO;ANA LIMA;07', /contagem/],
            ['03/03/2018;ESF CENTRO;ANA LIMA;1234567890', /contagem/],
            ['31/02/2018;ESF CENTRO;ANA LIMA;1', /não existe/],
            ['05/04/2018;ESF CENTRO;ANA LIMA;1', /fora do mês/],
            ['2018-03-05;ESF CENTRO;ANA LIMA;1', /não segue a ordem/],
            ['05/03/18;ESF CENTRO;ANA LIMA;1', /quatro dígitos/],
            ['ontem;ESF CENTRO;ANA LIMA;1', /forma dia, mês e ano/],
            ['', /1 campo em vez de 4/],
        ];
        const lines = [good[0], ...bad.map(([line]) => line), good[1], good[2]];
        // The last line comes without its CR LF, as a file cut short in its last line would.
        const cut = '04/03/2018;ESF CENTRO;ANA LIMA;9';
        const bytes = Buffer.concat([reportBytes(lines), encodeWindows1252(cut)]);
        const view = await open(`?f=${publish(bytes)}`, 'unreadable-lines');
        assert.equal(view.state, 'report-with-unreadable');
        const listed = await view.page.$$eval('#unreadable li', (items) => items.map((li) => ({
            number: li.value, reason: li.querySelector('.reason').textContent, text: li.querySelector('.line-text').textContent,
        })));
        assert.equal(listed.length, bad.length + 1);
        bad.forEach(([line, reason], i) => {
            assert.equal(listed[i].number, i + 2, line);
            assert.equal(listed[i].text, line);
            assert.match(listed[i].reason, reason, line);
        });
        assert.equal(listed[bad.length].number, lines.length + 1);
        assert.match(listed[bad.length].reason, /CR LF/);
        assert.match(await view.page.$eval('#unreadable h2', (h) => h.textContent), /13 linhas ilegíveis/);
        assertTableMatches(await readTable(view.page), expectedTable(good, 31));
        await view.close();
    });

    test('a file whose dates all have two-digit years shows no table, only why', async () => {
        const view = await open(`?f=${publish(reportBytes(['3/5/18;ESF CENTRO;ANA LIMA;1', '3/6/18;ESF CENTRO;ANA LIMA;2']))}`, 'two-digit-years');
        assert.equal(view.state, 'report-with-unreadable');
        assert.equal(await view.page.$('#production'), null);
        assert.match(await view.page.$eval('.empty-report', (p) => p.textContent), /Nenhuma linha/);
        assert.equal((await view.page.$$('#unreadable li')).length, 2);
        await view.close();
    });
});

describe('the filter', () => {
    const lines = [
        '01/03/2018;ESF SOL NASCENTE;CONCEIÇÃO EXEMPLO;7',
        '02/03/2018;ESF SOL NASCENTE;CONCEIÇÃO EXEMPLO;1',
        '02/03/2018;ESF SOL NASCENTE;JOSÉ LIMA;2',
        '01/03/2018;ESF SÃO JOSÉ;MARIA CONCEIÇÃO;4',
        '03/03/2018;ESF SÃO JOSÉ;PAULO SOUZA;8',
    ];

    async function filtered(view, team, professional) {
        for (const [id, text] of [['#filter-team', team], ['#filter-professional', professional]]) {
            await view.page.$eval(id, (input) => { input.value = ''; });
            await view.page.type(id, text);
        }
        await settled(view.page);
        return readTable(view.page);
    }

    for (const [why, team, professional, expectedLines] of [
        ['a part of a team\'s name, in any case', 'sol', '', [0, 1, 2]],
        ['a professional\'s name without its accents', '', 'conceicao', [0, 1, 3]],
        ['team and professional together', 'são', 'conceição', [3]],
        ['a name that nothing matches', 'ESF LUA', '', []],
        ['blanks only, which filter nothing', '  ', ' ', [0, 1, 2, 3, 4]],
    ]) {
        test(`${why}: only those rows, and totals of what is shown`, async () => {
            const view = await open(`?f=${publish(reportBytes(lines))}`, 'filter-unset');
            const shown = await filtered(view, team, professional);
            await view.page.screenshot({ path: path.join(outDir, `filter-${why.replace(/\W+/g, '-')}.png`), fullPage: true });
            const kept = expectedLines.map((i) => lines[i]);
            if (kept.length) {
                assertTableMatches(shown, expectedTable(kept, 31));
            } else {
                assert.deepEqual(shown.teams, []);
                assert.match(await view.page.$eval('.empty-filter', (b) => b.textContent), /Nenhum profissional/);
                assert.deepEqual(shown.chart, new Array(31).fill('0'));
            }
            const summary = await view.page.$eval('#filter-summary', (p) => p.textContent);
            assert.equal(summary === '', team.trim() === '' && professional.trim() === '', summary);
            await view.close();
        });
    }
});

describe('the print layout', () => {
    test('a month prints on A4 landscape without the controls, every day across the page', async () => {
        // Four teams of the generated month: a few pages are enough to show the layout.
        const teams = [...new Set(generatedLines().map((line) => line.split(';')[1]))].slice(0, 4);
        const lines = generatedLines().filter((line) => teams.includes(line.split(';')[1]));
        const view = await open(`?f=${publish(reportBytes(lines))}`, 'print-screen');
        const firstWord = teams[0].split(' ')[0];
        await view.page.type('#filter-team', firstWord);
        await settled(view.page);
        await view.page.emulateMediaType('print');
        await view.page.screenshot({ path: path.join(outDir, 'print-layout.png'), fullPage: true });
        const layout = await view.page.evaluate(() => ({
            controls: getComputedStyle(document.querySelector('.controls')).display,
            filter: document.getElementById('filter-summary').textContent,
        }));
        assert.equal(layout.controls, 'none');
        assert.equal(layout.filter, `Filtro: equipe contém “${firstWord}”. Os totais contam só as linhas mostradas.`);
        const pdf = await view.page.pdf({ printBackground: true, preferCSSPageSize: true });
        fs.writeFileSync(path.join(outDir, 'print-layout.pdf'), pdf);
        const text = Buffer.from(pdf).toString('latin1');
        assert.ok(text.startsWith('%PDF-'));
        // A4 landscape: 842 by 595 points.
        const size = /\/MediaBox\s*\[\s*0\s+0\s+([\d.]+)\s+([\d.]+)\s*\]/.exec(text);
        assert.ok(size, 'a page size in the PDF');
        assert.deepEqual([Math.round(size[1]), Math.round(size[2])], [842, 595]);
        const count = /\/Count\s+(\d+)/.exec(text);
        const pages = count ? Number(count[1]) : 0;
        assert.ok(pages >= 2, `${pages} pages for four teams`);
        // The printed table is no wider than A4 landscape's printable width: 277 mm at 96 px per inch.
        const printable = Math.floor((277 / 25.4) * 96);
        await view.page.setViewport({ width: printable, height: 700 });
        const right = await view.page.$$eval('#production table', (tables) => Math.max(...tables.map((t) => {
            const row = t.tHead.rows[0];
            return Math.max(t.getBoundingClientRect().right, row.cells[row.cells.length - 1].getBoundingClientRect().right);
        })));
        assert.ok(right <= printable, `the table ends at ${right} px of ${printable} px`);
        await view.close();
    });

    test('printing while a large month still fills its table prints every team', async () => {
        // 2,040 professionals in 120 teams: 2,280 rows, which go in by more than one slice.
        const lines = [];
        for (let t = 1; t <= 120; ++t) {
            for (let p = 1; p <= 17; ++p)
                lines.push(`${String(1 + (p % 28)).padStart(2, '0')}/03/2018;ESF ÁREA ${t};PROFISSIONAL ${t}-${p};${p}`);
        }
        const name = publish(reportBytes(lines));
        const page = await chromium.browser.newPage();
        await page.setViewport({ width: 1280, height: 900 });
        // The page's animation frames never come, as on a machine too busy to draw: the table
        // stays at its first slice, with the teams below the window still held back.
        await page.evaluateOnNewDocument(() => {
            window.requestAnimationFrame = () => 1;
            window.cancelAnimationFrame = () => {};
        });
        await page.goto(server.page(`?f=${name}`));
        await page.waitForFunction(() => document.querySelector('#report[data-pending="yes"] table.team'));
        const before = await page.evaluate(() => ({
            teams: document.querySelectorAll('table.team').length,
            held: document.querySelectorAll('.team-block.held').length,
        }));
        assert.ok(before.teams < 120 && before.held > 0, `the table is still filling: ${JSON.stringify(before)}`);
        // What the printout is made of: the page as it stands once its own beforeprint is done.
        await page.evaluate(() => window.addEventListener('beforeprint', () => {
            window.printed = {
                teams: document.querySelectorAll('table.team').length,
                rows: document.querySelectorAll('tr.professional').length,
                held: document.querySelectorAll('.team-block.held').length,
                chart: document.querySelector('figure.chart').dataset.chart,
            };
        }));
        // Printing lays the whole month out; only its first page is written, which is enough to
        // see that a printout came of it, and untagged (a tagged PDF of a month takes some 15 s).
        const pdf = await page.pdf({ printBackground: true, preferCSSPageSize: true, pageRanges: '1', tagged: false });
        assert.ok(Buffer.from(pdf).toString('latin1').startsWith('%PDF-'));
        const printed = await page.evaluate(() => window.printed);
        assert.deepEqual(printed, { teams: 120, rows: 2040, held: 0, chart: 'loading' });
        // The chart's empty place is left out of the printout.
        await page.emulateMediaType('print');
        assert.equal(await page.$eval('figure.chart', (figure) => getComputedStyle(figure).display), 'none');
        await page.close();
    });
});

// ---- Data -----------------------------------------------------------------------------------

let generated;
let exported;
let database;

// The generated month as the tool exports it under pt_BR (dd/MM/yyyy).
function generatedLines() {
    generated ??= new TextDecoder('windows-1252').decode(realExport()).split('\r\n').slice(0, -1);
    return generated;
}

// "quellar relatorio" for the home visits of March 2018 against a database of a generated month,
// under the Brazilian locale: the file's bytes.
function realExport() {
    if (exported)
        return exported;
    assert.ok(fs.existsSync(quellar), `the quellar program ${quellar} exists (set QUELLAR_EXECUTABLE)`);
    const pgserver = path.join(root, 'tests/fixtures/db/pgserver');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-viewer-db-'));
    fs.chmodSync(dir, 0o755);
    database = dir;
    execFileSync(pgserver, ['init', `${dir}/pg`], { stdio: 'inherit' });
    const port = execFileSync(pgserver, ['start', `${dir}/pg`, '0', '--watch', String(process.pid)]).toString().trim();
    execFileSync(pgserver, ['load', `${dir}/pg`, 'quellar', 'viewer-test', '--months', '1', '--until', '2018-03'], { stdio: ['ignore', 'ignore', 'inherit'] });
    fs.writeFileSync(`${dir}/quellar.ini`, 'DatabaseUser=quellar\nDatabasePassword=viewer-test\n', { mode: 0o600 });
    const output = `${dir}/relatorio.txt`;
    // The Windows build's program runs through its emulator (Wine), which QUELLAR_EMULATOR names.
    const emulator = process.env.QUELLAR_EMULATOR;
    const args = ['relatorio', '--ficha', 'visita', '--ano', '2018', '--mes', '3',
        '--host', '127.0.0.1', '--porta', port, '--saida', output];
    execFileSync(emulator || quellar, emulator ? [quellar, ...args] : args, {
        env: { ...process.env, LC_ALL: 'pt_BR.UTF-8', LANG: 'pt_BR.UTF-8', QUELLAR_CONFIG: `${dir}/quellar.ini`, QT_QPA_PLATFORM: 'offscreen' },
        stdio: ['ignore', 'ignore', 'inherit'],
    });
    exported = fs.readFileSync(output);
    return exported;
}

after(() => {
    if (database) {
        execFileSync(path.join(root, 'tests/fixtures/db/pgserver'), ['down', `${database}/pg`], { stdio: 'inherit' });
        fs.rmSync(database, { recursive: true, force: true });
    }
});

test('the vendored chart library is the file of the npm package that the lock file names', () => {
    const vendored = fs.readFileSync(path.join(root, 'viewer/chart.umd.min.js'));
    const locked = JSON.parse(fs.readFileSync(path.join(root, 'package-lock.json'))).packages['node_modules/chart.js'].version;
    const installed = path.join(root, 'node_modules/chart.js');
    assert.equal(JSON.parse(fs.readFileSync(path.join(installed, 'package.json'))).version, locked);
    assert.ok(vendored.equals(fs.readFileSync(path.join(installed, 'dist/chart.umd.min.js'))), 'viewer/chart.umd.min.js differs: copy it again');
    assert.ok(fs.readFileSync(path.join(root, 'viewer/chart.js.LICENSE.md')).equals(fs.readFileSync(path.join(installed, 'LICENSE.md'))));
});

test('the content security policy names the hash of the page\'s one inline script', () => {
    const html = fs.readFileSync(path.join(root, 'viewer/index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.equal(scripts.length, 1);
    const hash = createHash('sha256').update(scripts[0], 'utf8').digest('base64');
    const policy = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)[1];
    assert.match(policy, /script-src 'self' 'sha256-[^']+';/);
    assert.ok(policy.includes(`'sha256-${hash}'`), `set the script's hash in viewer/index.html to 'sha256-${hash}'`);
});

test('the install rule puts every file of the page, and nothing else, under share/quellar/viewer', () => {
    const build = process.env.QUELLAR_BUILD_DIR || path.join(root, 'build');
    const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-viewer-install-'));
    try {
        execFileSync('cmake', ['--install', build, '--component', 'viewer', '--prefix', prefix], { stdio: ['ignore', 'ignore', 'inherit'] });
        const installed = path.join(prefix, 'share/quellar/viewer');
        // The folder's README.md is for the page's maintainers, not for the site.
        const pageFiles = fs.readdirSync(path.join(root, 'viewer')).filter((file) => file !== 'README.md');
        assert.deepEqual(fs.readdirSync(installed).sort(), pageFiles.sort());
        for (const file of fs.readdirSync(installed))
            assert.ok(fs.readFileSync(path.join(installed, file)).equals(fs.readFileSync(path.join(root, 'viewer', file))), file);
    } finally {
        fs.rmSync(prefix, { recursive: true, force: true });
    }
});
