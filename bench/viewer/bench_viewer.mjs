// The viewer page's speed in headless chromium, for a month of 11,000 and of 100,000 lines, against
// a reference page that only puts every line into a table row, in the same run.
//
// What is timed: from the start of the page's navigation (its performance.timeOrigin, the moment
// page.goto asks for the page; starting chromium and opening the tab come before it) to the table
// drawn: the task that runs after the first frame that follows the insertion of the table's last
// row into the document (a requestAnimationFrame callback, then a task it queues, which runs once
// that frame's style, layout and paint are done). The page sets the performance mark
// 'quellar-drawn' there. The chart comes after the table (its library is fetched once the table
// is drawn) and is timed apart ('quellar-chart'). Each load is a new tab without the HTTP cache,
// as for someone who opens the link for the first time.
//
// Beside the wall clock: where our page's time goes (the page's own marks and its Navigation
// Timing), and the processor time that all of chromium's processes spent on each load, which a
// busy machine inflates far less than the wall clock. The load average is printed before and after:
// on a shared machine the ratio against the reference page of the same run is the figure to compare.
//
// Then "Baixar planilha": from the press of "CSV (;)" or "Excel (.xlsx)" to the file saved (chromium's
// download reported complete through CDP), in a fresh tab each time, so that the sheet's script and
// the XLSX writer are fetched and compiled as on a first press.
//
// --part load|sheet runs one part only; --page-dir DIR serves the page's files from DIR instead of
// viewer/. --compare-with DIR times nothing else: the first view of viewer/ and of the page in DIR
// (a former version of it), load by load in turn, so that both meet the same state of a shared
// machine.
//
//   node bench/viewer/bench_viewer.mjs [--rounds N] [--lines 11000|100000] [--latency MS]
//       [--part load|sheet] [--page-dir DIR] [--compare-with DIR]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, reportBytes, startServer, viewerDir } from '../../tests/viewer/support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const roundsArg = process.argv.indexOf('--rounds');
const rounds = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 7;
const linesArg = process.argv.indexOf('--lines');
// A round trip to the site, as chromium's network emulation adds it to every request: on loopback
// the page's requests cost next to nothing, on a municipality's hosting they do not.
const latencyArg = process.argv.indexOf('--latency');
const latency = latencyArg > 0 ? Number(process.argv[latencyArg + 1]) : 0;
const MONTHS = [[11000, 500, 200], [100000, 4000, 1500]]
    .filter(([lines]) => linesArg < 0 || lines === Number(process.argv[linesArg + 1]));
const partArg = process.argv.indexOf('--part');
const parts = partArg > 0 ? [process.argv[partArg + 1]] : ['load', 'sheet'];
const pageDirArg = process.argv.indexOf('--page-dir');
const pageDir = pageDirArg > 0 ? path.resolve(process.argv[pageDirArg + 1]) : viewerDir;
const compareArg = process.argv.indexOf('--compare-with');
const compareDir = compareArg > 0 ? path.resolve(process.argv[compareArg + 1]) : null;
// The goals from the press to the file saved, by lines: CSV, XLSX.
const SHEET_GOALS = new Map([[11000, [100, 500]], [100000, [500, 3000]]]);

// A month of March in the export's form: teams of about 17 professionals, each working on most
// days, so that 11,000 lines are some 500 professionals, as in a medium city.
function month(lines, professionals) {
    const out = [];
    const names = ['JOÃO', 'MARIA', 'JOSÉ', 'ANA', 'ANTÔNIO', 'CONCEIÇÃO', 'LÚCIA', 'SEBASTIÃO'];
    const surnames = ['SILVA', 'SANTOS', 'GONÇALVES', 'ARAÚJO', 'FALCÃO', 'BRANDÃO', 'ASSUNÇÃO', 'LIMA'];
    const perProfessional = Math.ceil(lines / professionals);
    for (let p = 0; out.length < lines; ++p) {
        const team = `ESF ÁREA ${String(1 + Math.floor(p / 17)).padStart(3, '0')}`;
        const person = `${names[p % 8]} ${surnames[(p >> 3) % 8]} ${surnames[(p >> 6) % 8]} ${p}`;
        for (let d = 0; d < perProfessional && out.length < lines; ++d) {
            const day = 1 + ((d * 31) / perProfessional | 0);
            out.push(`${String(day).padStart(2, '0')}/03/2018;${team};${person};${1 + ((p + day) % 9)}`);
        }
    }
    return out;
}

// The processor time, user and system, in clock ticks, that each process of the browser has used
// so far. On a machine shared with other work, wall-clock times grow with the load; this grows far
// less, and shows what the page costs.
function browserTicks(browser) {
    const root = browser.process().pid;
    const children = new Map();
    const times = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
        } catch {
            continue;
        }
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const parent = Number(fields[1]);
        if (!children.has(parent))
            children.set(parent, []);
        children.get(parent).push(Number(entry));
        times.set(Number(entry), Number(fields[11]) + Number(fields[12]));
    }
    const ticks = new Map();
    for (const pending = [root]; pending.length;) {
        const pid = pending.pop();
        ticks.set(pid, times.get(pid) || 0);
        pending.push(...(children.get(pid) || []));
    }
    return ticks;
}

// The processor time used between two readings, in milliseconds: a process that started meanwhile
// counts whole, one that ended (the previous page's) drops out.
function cpuMsBetween(before, after) {
    let ticks = 0;
    for (const [pid, used] of after)
        ticks += used - (before.get(pid) || 0);
    return (ticks * 1000) / CLOCK_TICKS;
}
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// The processor time of the page's main thread from the start of navigation to the table drawn,
// from chromium's trace (its top-level tasks' thread time): what the page itself costs, which
// other work on the machine barely changes. A load of its own, as tracing slows the page.
async function mainThreadMs(browser, address, traceFile) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.setCacheEnabled(false);
    if (latency)
        await page.emulateNetworkConditions({ download: 100e6 / 8, upload: 100e6 / 8, latency });
    await page.tracing.start({ path: traceFile, categories: ['toplevel', 'blink.user_timing'] });
    await page.goto(address);
    await page.waitForFunction(() => document.documentElement.dataset.drawn, { timeout: 120000 });
    const drawn = await page.evaluate(() => performance.getEntriesByName('quellar-drawn')[0].startTime);
    await page.tracing.stop();
    await page.waitForFunction(() => document.documentElement.dataset.complete, { timeout: 120000 });
    await page.close();
    const events = JSON.parse(fs.readFileSync(traceFile, 'latin1')).traceEvents;
    const start = events.find((e) => e.name === 'navigationStart' && e.args?.data?.documentLoaderURL === address);
    const end = start.ts + drawn * 1000;
    const tasks = events
        .filter((e) => e.ph === 'X' && e.pid === start.pid && e.tid === start.tid && e.ts >= start.ts && e.ts <= end)
        .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    let used = 0;
    let busyUntil = -1;
    for (const task of tasks) {
        if (task.ts >= busyUntil) {
            used += task.tdur ?? task.dur;
            busyUntil = task.ts + task.dur;
        }
    }
    return used / 1000;
}

async function timeOnce(browser, address, expected = 'report') {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.setCacheEnabled(false);
    if (latency)
        await page.emulateNetworkConditions({ download: 100e6 / 8, upload: 100e6 / 8, latency });
    const cpuBefore = browserTicks(browser);
    await page.goto(address);
    await page.waitForFunction(() => document.documentElement.dataset.drawn, { timeout: 120000 });
    // What comes after the table (the chart) ends before the next load starts, and counts in the
    // processor time: what the whole page costs.
    await page.waitForFunction(() => document.documentElement.dataset.complete, { timeout: 120000 });
    const cpu = cpuMsBetween(cpuBefore, browserTicks(browser));
    const result = await page.evaluate(() => {
        const mark = (name) => performance.getEntriesByName(name)[0]?.startTime;
        const navigation = performance.getEntriesByType('navigation')[0];
        return {
            whole: mark('quellar-drawn'),
            first: mark('quellar-first-screen'),
            phases: {
                document: navigation.responseEnd,
                parsed: navigation.domInteractive,
                scripts: navigation.domContentLoadedEventStart,
                fetched: mark('quellar-fetched'),
                read: mark('quellar-read'),
                rows: mark('quellar-rows'),
                drawn: mark('quellar-drawn'),
                chart: mark('quellar-chart'),
            },
            state: document.documentElement.dataset.drawn,
        };
    });
    result.cpu = cpu;
    await page.close();
    if (result.state !== expected)
        throw new Error(`${address}: the page shows ${result.state}`);
    return result;
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[sorted.length >> 1];
}

// One press of a format's choice in a fresh tab, once the page is complete: the milliseconds from
// the press to chromium's report that the file is saved.
async function sheetOnce(browser, session, address, format, folder) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.setCacheEnabled(false);
    if (latency)
        await page.emulateNetworkConditions({ download: 100e6 / 8, upload: 100e6 / 8, latency });
    await page.goto(address);
    await page.waitForFunction(() => document.documentElement.dataset.complete, { timeout: 120000 });
    await page.evaluate(() => document.getElementById('sheet-button').click());
    let name = null;
    const began = (event) => { name = event.suggestedFilename; };
    session.on('Browser.downloadWillBegin', began);
    const saved = new Promise((resolve, reject) => {
        const progress = (event) => {
            if (event.state === 'inProgress')
                return;
            session.off('Browser.downloadProgress', progress);
            if (event.state === 'completed')
                resolve(performance.now());
            else
                reject(new Error(`the download of ${format} was ${event.state}`));
        };
        session.on('Browser.downloadProgress', progress);
    });
    const pressed = performance.now();
    await page.evaluate((f) => document.querySelector(`.sheet-choice[data-format="${f}"]`).click(), format);
    const elapsed = (await saved) - pressed;
    session.off('Browser.downloadWillBegin', began);
    const size = fs.statSync(path.join(folder, name)).size;
    fs.rmSync(path.join(folder, name));
    await page.close();
    return { elapsed, size };
}

const reports = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-viewer-bench-'));
const server = await startServer(reports, [pageDir, here]);
const chromium = await launchBrowser();
const load = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');
const PHASES = [
    ['document', 'page received'],
    ['parsed', 'HTML parsed'],
    ['scripts', 'scripts run (DOMContentLoaded)'],
    ['fetched', 'report fetched'],
    ['read', 'lines read (decoded, parsed, grouped)'],
    ['rows', 'last row in the document'],
    ['drawn', 'table drawn (the goal\'s end)'],
    ['chart', 'chart drawn'],
];
const phaseRows = [];
const threadRows = [];
const traceFile = path.join(reports, 'trace.json');
const TRACED_ROUNDS = Math.min(rounds, 3);
try {
    console.log(`Viewer page, headless chromium ${chromium.browser.process().spawnargs[0]}, ${os.cpus().length} processors, load average ${load()} (1, 5, 15 min) at the start.`);
    if (pageDir !== viewerDir)
        console.log(`The page's files from ${pageDir}.`);
    if (compareDir) {
        await comparePart();
    } else {
        if (parts.includes('load'))
            await loadPart();
        if (parts.includes('sheet'))
            await sheetPart();
    }
    console.log('');
    console.log(`Load average at the end: ${load()}.`);
} finally {
    await chromium.close();
    await server.close();
    fs.rmSync(reports, { recursive: true, force: true });
}

function reportName(lines) {
    const name = `00000000-0000-4000-8000-${String(lines).padStart(12, '0')}`;
    if (!fs.existsSync(path.join(reports, name)))
        fs.writeFileSync(path.join(reports, name), reportBytes(month(lines, MONTHS.find(([l]) => l === lines)[1])));
    return name;
}

async function sheetPart() {
    const session = await chromium.browser.target().createCDPSession();
    const folder = path.join(reports, 'downloads');
    fs.mkdirSync(folder);
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
    console.log('');
    console.log('"Baixar planilha": from the press of the choice to the file saved (chromium\'s download complete), the first press');
    console.log(`in a fresh tab of the drawn page (the sheet's script, and for XLSX the writer, fetched then); median of ${rounds} presses.`);
    console.log('| Lines | CSV | CSV size | Goal | XLSX | XLSX size | Goal |');
    console.log('|---:|---:|---:|---:|---:|---:|---:|');
    for (const [lines] of MONTHS) {
        const address = server.page(`?f=${reportName(lines)}`);
        const cells = [];
        for (const [i, format] of ['csv', 'xlsx'].entries()) {
            await sheetOnce(chromium.browser, session, address, format, folder);
            const times = [];
            let size = 0;
            for (let r = 0; r < rounds; ++r) {
                const once = await sheetOnce(chromium.browser, session, address, format, folder);
                times.push(once.elapsed);
                size = once.size;
            }
            const goal = SHEET_GOALS.get(lines)[i];
            const took = median(times);
            cells.push(`${took.toFixed(0)} ms`, `${(size / 1024).toFixed(0)} kB`, `< ${goal} ms: ${took < goal ? 'met' : 'missed'}`);
        }
        console.log(`| ${lines.toLocaleString('en')} | ${cells.join(' | ')} |`);
    }
}

async function comparePart() {
    const other = await startServer(reports, [compareDir, here]);
    try {
        console.log('');
        console.log(`The first view, this page against the one in ${compareDir}, one load of each in turn; medians of ${rounds} loads.`);
        console.log('| Lines | This page: first screen | Former: first screen | Ratio | This page: whole table | Former: whole table | Ratio | This page: processor time | Former: processor time | Ratio |');
        console.log('|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
        for (const [lines] of MONTHS) {
            const query = `?f=${reportName(lines)}`;
            await timeOnce(chromium.browser, server.page(query));
            await timeOnce(chromium.browser, other.page(query));
            const ours = [];
            const former = [];
            for (let i = 0; i < rounds; ++i) {
                ours.push(await timeOnce(chromium.browser, server.page(query)));
                former.push(await timeOnce(chromium.browser, other.page(query)));
            }
            const cells = ['first', 'whole', 'cpu'].map((key) => {
                const a = median(ours.map((r) => r[key]));
                const b = median(former.map((r) => r[key]));
                return `${a.toFixed(0)} ms | ${b.toFixed(0)} ms | ${(a / b).toFixed(2)}`;
            });
            console.log(`| ${lines.toLocaleString('en')} | ${cells.join(' | ')} |`);
        }
    } finally {
        await other.close();
    }
}

async function loadPart() {
    if (latency)
        console.log(`Every request with ${latency} ms of round trip added (chromium's network emulation, 100 Mbit/s), the traced loads too.`);
    console.log('Each time runs from the start of navigation (the page\'s performance.timeOrigin: page.goto\'s request) to the');
    console.log('table drawn (the task after the first frame that follows the last row\'s insertion), in a new tab without');
    console.log(`the HTTP cache; median of ${rounds} loads each. Processor time: all of chromium's processes from the request to`);
    console.log('everything drawn (for our page, the chart too).');
    console.log('');
    console.log('| Lines | Professionals | Ours: first screen | Ours: whole table | Reference: every line | Ratio (whole) | Ours: processor time | Reference: processor time | Ratio | Goal |');
    console.log('|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
    // The page's fixed cost on this machine: an address without a report, which loads the page
    // and its scripts and draws a message.
    const fixed = [];
    const fixedCpu = [];
    await timeOnce(chromium.browser, server.page(''), 'no-name');
    for (let i = 0; i < rounds; ++i) {
        const empty = await timeOnce(chromium.browser, server.page(''), 'no-name');
        fixed.push(empty.whole);
        fixedCpu.push(empty.cpu);
    }
    console.log(`| no report (the page's fixed cost) | | | ${median(fixed).toFixed(0)} ms | | | ${median(fixedCpu).toFixed(0)} ms | | | |`);
    // Any page's floor: one line of text and a script that marks its first frame.
    const floor = [];
    await timeOnce(chromium.browser, server.page('blank.html'), 'blank');
    for (let i = 0; i < rounds; ++i)
        floor.push((await timeOnce(chromium.browser, server.page('blank.html'), 'blank')).whole);
    console.log(`| a page of one line (any page's floor in a fresh tab) | | | ${median(floor).toFixed(0)} ms | | | | | | |`);
    for (const [lines, professionals, goal] of MONTHS) {
        const name = reportName(lines);
        const first = [];
        const ours = [];
        const reference = [];
        const oursCpu = [];
        const referenceCpu = [];
        // One load of each first, which warms the server and the browser's compiled code.
        await timeOnce(chromium.browser, server.page(`?f=${name}`));
        await timeOnce(chromium.browser, server.page(`reference.html?f=${name}`));
        const phases = [];
        for (let i = 0; i < rounds; ++i) {
            const page = await timeOnce(chromium.browser, server.page(`?f=${name}`));
            phases.push(page.phases);
            first.push(page.first);
            ours.push(page.whole);
            oursCpu.push(page.cpu);
            const plain = await timeOnce(chromium.browser, server.page(`reference.html?f=${name}`));
            reference.push(plain.whole);
            referenceCpu.push(plain.cpu);
        }
        const oursThread = [];
        const referenceThread = [];
        for (let i = 0; i < TRACED_ROUNDS; ++i) {
            oursThread.push(await mainThreadMs(chromium.browser, server.page(`?f=${name}`), traceFile));
            referenceThread.push(await mainThreadMs(chromium.browser, server.page(`reference.html?f=${name}`), traceFile));
        }
        const e = median(oursThread);
        const f = median(referenceThread);
        threadRows.push(`| ${lines.toLocaleString('en')} | ${e.toFixed(0)} ms | ${f.toFixed(0)} ms | ${(e / f).toFixed(2)} |`);
        const a = median(ours);
        const b = median(reference);
        const c = median(oursCpu);
        const d = median(referenceCpu);
        console.log(`| ${lines.toLocaleString('en')} | ${professionals.toLocaleString('en')} | ${median(first).toFixed(0)} ms | ${a.toFixed(0)} ms | ${b.toFixed(0)} ms | ${(a / b).toFixed(2)} | ${c.toFixed(0)} ms | ${d.toFixed(0)} ms | ${(c / d).toFixed(2)} | < ${goal} ms |`);
        phaseRows.push(`| ${lines.toLocaleString('en')} | ${PHASES.map(([key]) => `${median(phases.map((p) => p[key])).toFixed(0)} ms`).join(' | ')} |`);
    }
    // Each phase's median on its own: they need not add up to the median of the whole.
    console.log('');
    console.log('Where our page\'s time goes: the moment each step ends, from the start of navigation (medians).');
    console.log(`| Lines | ${PHASES.map(([, caption]) => caption).join(' | ')} |`);
    console.log(`|---:|${PHASES.map(() => '---:').join('|')}|`);
    for (const row of phaseRows)
        console.log(row);
    console.log('');
    console.log(`The page's main thread: its processor time from the start of navigation to the table drawn, from chromium's`);
    console.log(`trace (${TRACED_ROUNDS} traced loads each, median; tracing adds some of its own).`);
    console.log('| Lines | Ours | Reference | Ratio |');
    console.log('|---:|---:|---:|---:|');
    for (const row of threadRows)
        console.log(row);
}
