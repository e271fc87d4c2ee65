// What the page's tests share: a static file server for the site on a free
// loopback port, and headless Chromium (Debian's) driven by playwright-core.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const {chromium} = require('playwright-core');

const types = {
    '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
    '.json': 'application/json', '.png': 'image/png',
};

// Serves `root` as static files, as any static host would.
function serve(root) {
    return new Promise((resolve) => {
        const server = http.createServer((request, response) => {
            const url = new URL(request.url, 'http://localhost');
            let file = path.join(root, decodeURIComponent(url.pathname));
            if (!file.startsWith(root)) {
                response.writeHead(403).end();
                return;
            }
            if (file.endsWith('/')) file += 'index.html';
            fs.readFile(file, (error, data) => {
                if (error) {
                    response.writeHead(404).end();
                    return;
                }
                response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
                response.end(data);
            });
        });
        server.listen(0, '127.0.0.1', () => resolve({server, url: `http://127.0.0.1:${server.address().port}/`}));
    });
}

async function launch() {
    return chromium.launch({
        executablePath: process.env.FROST_CHROMIUM || '/usr/bin/chromium',
        headless: true,
        args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox'],
    });
}

// Opens the page and waits until the PC has loaded; collects console errors.
async function openPage(browser, url) {
    const page = await browser.newPage({acceptDownloads: true});
    const consoleErrors = [];
    page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    page.on('pageerror', (e) => consoleErrors.push(String(e)));
    await page.goto(url);
    await page.waitForFunction(() => window.frostPage && window.frostPage.ready, null, {timeout: 30000});
    return {page, consoleErrors};
}

// The 16-bit samples of a WAV file's data chunk.
function wavData(bytes) {
    let at = 12;
    while (at + 8 <= bytes.length) {
        const id = bytes.toString('latin1', at, at + 4);
        const size = bytes.readUInt32LE(at + 4);
        if (id === 'data') return bytes.subarray(at + 8, at + 8 + size);
        at += 8 + size + (size & 1);
    }
    throw new Error('no data chunk');
}

module.exports = {serve, launch, openPage, wavData};
