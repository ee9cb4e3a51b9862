// What the viewer's tests and benchmark share: a static file server on 127.0.0.1 that serves the
// page and the reports from one folder, as the publishing site does, and Debian's chromium,
// headless, with a profile of its own.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const viewerDir = path.join(root, 'viewer');

const TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.md': 'text/plain; charset=utf-8',
};

// Serves /quellar/ (index.html) and /quellar/<file>: the page's own files from pageDirs (viewer/
// unless told), any other name from reportsDir, which a test fills. Records every request's path
// and query. A name in the returned routes is answered by its function (request, response)
// instead, as a server of the test's own making.
export async function startServer(reportsDir, pageDirs = [viewerDir]) {
    const requests = [];
    const routes = new Map();
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        requests.push(url.pathname + url.search);
        const route = routes.get(url.pathname.slice('/quellar/'.length));
        if (route)
            return route(request, response);
        const send = (status, type, body) => {
            response.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
            response.end(body);
        };
        const match = /^\/quellar\/([A-Za-z0-9._-]*)$/.exec(url.pathname);
        if (request.method !== 'GET' || !match || match[1].startsWith('.'))
            return send(404, 'text/plain', Buffer.from('not found'));
        const name = match[1] || 'index.html';
        for (const dir of [...pageDirs, reportsDir]) {
            const file = path.join(dir, name);
            if (fs.existsSync(file) && fs.statSync(file).isFile())
                return send(200, TYPES[path.extname(name)] || 'application/octet-stream', fs.readFileSync(file));
        }
        send(404, 'text/plain', Buffer.from('not found'));
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', resolve);
    });
    const origin = `http://127.0.0.1:${server.address().port}`;
    return {
        origin,
        page: (query) => `${origin}/quellar/${query}`,
        requests,
        routes,
        close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
    };
}

// Debian's chromium, headless, never a downloaded browser, with a fresh profile that close()
// removes.
export async function launchBrowser() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quellar-chromium-'));
    const browser = await puppeteer.launch({
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
            '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            `--user-data-dir=${profile}`,
            // The address bar's pop-up, a page of the browser's own that headless chromium loads
            // anew for every tab and that competes with the page under test for the processor.
            '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup',
        ],
    });
    return {
        browser,
        close: async () => {
            await browser.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

// A test file's site and browser: a folder of reports served as the publishing site serves them,
// and chromium. close() stops both and removes the folder.
export async function openSite(prefix) {
    const reportsDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    const server = await startServer(reportsDir);
    const chromium = await launchBrowser();
    return {
        reportsDir, server, chromium,
        close: async () => {
            await chromium.close();
            await server.close();
            fs.rmSync(reportsDir, { recursive: true, force: true });
        },
    };
}

// Waits until the page has drawn its final state (the report or a problem) and whatever follows
// it (the chart), and returns the state.
export async function drawnState(page, timeout = 30000) {
    await page.waitForFunction(() => document.documentElement.dataset.complete, { timeout });
    return page.evaluate(() => document.documentElement.dataset.drawn);
}

// A report file's bytes: lines in Windows-1252, each followed by CR LF, as the export writes them.
export function reportBytes(lines) {
    return encodeWindows1252(lines.map((line) => line + '\r\n').join(''));
}

const HIGH_HALF = [
    0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F,
    0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178,
];

export function encodeWindows1252(text) {
    const bytes = Buffer.alloc(text.length);
    for (let i = 0; i < text.length; ++i) {
        const c = text.charCodeAt(i);
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
            bytes[i] = c;
        else {
            const index = HIGH_HALF.indexOf(c);
            if (index < 0)
                throw new Error(`no Windows-1252 byte for U+${c.toString(16)}`);
            bytes[i] = 0x80 + index;
        }
    }
    return bytes;
}
