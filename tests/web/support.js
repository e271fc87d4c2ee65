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

// The RGB pixels of an 8-bit RGB or RGBA PNG without interlacing, as the
// native recorder writes its screenshots: {width, height, rgb}.
function pngPixels(bytes) {
    const zlib = require('zlib');
    let at = 8;
    let width = 0;
    let height = 0;
    let channels = 3;
    const data = [];
    while (at < bytes.length) {
        const size = bytes.readUInt32BE(at);
        const type = bytes.toString('latin1', at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + size);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6))
                throw new Error('a PNG of a kind this reader does not take');
            channels = body[9] === 6 ? 4 : 3;
        } else if (type === 'IDAT') {
            data.push(body);
        }
        at += 12 + size;
    }
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const out = Buffer.alloc(width * height * channels);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const a = x >= channels ? out[y * stride + x - channels] : 0;
            const b = y > 0 ? out[(y - 1) * stride + x] : 0;
            const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
            let v = line[x];
            if (filter === 1) v += a;
            else if (filter === 2) v += b;
            else if (filter === 3) v += (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a);
                const pb = Math.abs(p - b);
                const pc = Math.abs(p - c);
                v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            out[y * stride + x] = v & 255;
        }
    }
    if (channels === 3) return {width, height, rgb: out};
    const rgb = Buffer.alloc(width * height * 3);
    for (let i = 0; i < width * height; ++i) out.copy(rgb, i * 3, i * 4, i * 4 + 3);
    return {width, height, rgb};
}

module.exports = {serve, launch, openPage, wavData, pngPixels};
