// Figures of the player page in headless Chromium: what it downloads
// (gzipped), how long it takes to start and to show its first picture, the
// CPU it takes to play in real time, and how fast it renders a module to
// WAV against the native frostplay of the same source.
//
//   NODE_PATH=build-web/node/node_modules node bench/web/page_bench.js [SITE] [NATIVE_OUT]
'use strict';
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const {serve, launch, openPage} = require('../../tests/web/support.js');

const site = path.resolve(process.argv[2] || 'build-web/site');
const nativeOut = path.resolve(process.argv[3] || 'build/out');
const moduleFile = path.join(nativeOut, 'frostmix.004');

// CPU seconds (user + system) of a process and all its descendants.
function cpuSecondsOfTree(rootPid) {
    const tick = 100;  // USER_HZ on Linux
    const children = new Map();
    const times = new Map();
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        let stat;
        try {
            stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
        } catch {
            continue;
        }
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const ppid = Number(fields[1]);
        times.set(Number(entry), (Number(fields[11]) + Number(fields[12])) / tick);
        if (!children.has(ppid)) children.set(ppid, []);
        children.get(ppid).push(Number(entry));
    }
    let total = 0;
    const stack = [rootPid];
    while (stack.length) {
        const pid = stack.pop();
        total += times.get(pid) || 0;
        for (const c of children.get(pid) || []) stack.push(c);
    }
    return total;
}

function browserPid(browser) {
    // playwright-core keeps the launched process on the browser's internals;
    // the newest chromium child of this node process is it.
    const mine = String(process.pid);
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'latin1');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            if (fields[1] === mine && /chrom/.test(stat.slice(0, stat.lastIndexOf(')')))) return Number(entry);
        } catch {
            continue;
        }
    }
    void browser;
    return null;
}

async function main() {
    const figures = {};
    // Download size of each page: what it loads (gzipped at level 9, as a
    // static host would serve it compressed).
    const gz = (f) => zlib.gzipSync(fs.readFileSync(path.join(site, f)), {level: 9}).length;
    const pageFiles = {
        player: ['index.html', 'page.js', 'screen.js', 'worklet.js', 'style.css', 'frostweb.js', 'frostweb.wasm'],
        playerRender: ['render-worker.js', 'frostrender.js', 'frostrender.wasm'],
        demo: ['demo.html', 'demo.js', 'screen.js', 'worklet.js', 'style.css', 'frostdemo.js', 'frostdemo.wasm',
               'dos/frostmix.001', 'dos/frostmix.002', 'dos/frostmix.003', 'dos/frostmix.004'],
    };
    figures.downloadGzipped = {};
    for (const [name, list] of Object.entries(pageFiles)) {
        if (!list.every((f) => fs.existsSync(path.join(site, f)))) continue;
        figures.downloadGzipped[name] = list.reduce((sum, f) => sum + gz(f), 0);
    }
    figures.downloadGzipped.playerWithRender = figures.downloadGzipped.player + figures.downloadGzipped.playerRender;

    const {server, url} = await serve(site);
    const browser = await launch();
    const pid = browserPid(browser);
    try {
        // Start: from navigation to the PC ready, then to the first picture
        // after Play.
        const starts = [];
        for (let i = 0; i < 5; ++i) {
            const page = await browser.newPage();
            const begun = Date.now();
            await page.goto(url);
            await page.waitForFunction(() => window.frostPage && window.frostPage.ready);
            const ready = Date.now() - begun;
            await page.setInputFiles('#file', moduleFile);
            await page.waitForFunction(() => !document.getElementById('play').disabled);
            const clicked = Date.now();
            await page.click('#play');
            await page.waitForFunction(() => window.frostPage.framesShown > 0, null, {polling: 'raf'});
            starts.push({loadToReadyMs: ready, playToFirstPictureMs: Date.now() - clicked,
                         loadToFirstPictureMs: Date.now() - begun});
            await page.close();
        }
        figures.start = starts;
        if (fs.existsSync(path.join(site, 'demo.html'))) {
            const demo = [];
            for (let i = 0; i < 5; ++i) {
                const page = await browser.newPage();
                const begun = Date.now();
                await page.goto(url + 'demo.html');
                await page.waitForFunction(() => window.frostDemo && window.frostDemo.ready);
                const ready = Date.now() - begun;
                await page.click('#start');
                await page.waitForFunction(() => window.frostDemo.framesShown > 0, null, {polling: 'raf'});
                demo.push({loadToReadyMs: ready, loadToFirstPictureMs: Date.now() - begun});
                await page.close();
            }
            figures.demoStart = demo;
        }

        // CPU of real-time playback, against the same page left idle.
        const page = await browser.newPage();
        await page.goto(url);
        await page.waitForFunction(() => window.frostPage && window.frostPage.ready);
        await page.setInputFiles('#file', moduleFile);
        await page.waitForFunction(() => !document.getElementById('play').disabled);
        const window = 10;
        let c0 = cpuSecondsOfTree(pid);
        await page.waitForTimeout(window * 1000);
        const idle = (cpuSecondsOfTree(pid) - c0) / window;
        await page.click('#play');
        await page.waitForTimeout(2000);
        const a0 = await page.evaluate(() => window.frostPage.audio);
        c0 = cpuSecondsOfTree(pid);
        const w0 = Date.now();
        await page.waitForTimeout(window * 1000);
        const playing = (cpuSecondsOfTree(pid) - c0) / ((Date.now() - w0) / 1000);
        const a1 = await page.evaluate(() => window.frostPage.audio);
        await page.click('#stop');
        await page.waitForFunction(() => window.frostPage.running === null);
        figures.playback = {
            cpuShareOfOneCorePlaying: playing,
            cpuShareOfOneCoreIdle: idle,
            underrunsInWindow: a1.underruns - a0.underruns,
            rate: a1.rate,
        };

        // Fast render in the page against the native frostplay.
        const renders = [];
        for (let i = 0; i < 3; ++i) {
            await page.click('#render');
            await page.waitForFunction(() => window.frostPage.running === null && window.frostPage.render, null,
                                       {timeout: 120000});
            renders.push(await page.evaluate(() => {
                const r = window.frostPage.render;
                window.frostPage.render = null;
                return r;
            }));
        }
        await page.close();
        const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'frost-bench-'));
        const natives = [];
        for (let i = 0; i < 3; ++i) {
            const started = process.hrtime.bigint();
            execFileSync(path.join(nativeOut, 'frostplay'),
                         ['--headless', '-q', '-o', path.join(scratch, 'n.wav'), moduleFile]);
            natives.push(Number(process.hrtime.bigint() - started) / 1e9);
        }
        // The two builds in node: the real-time one with Asyncify, and the
        // render worker's without.
        const inNode = {};
        for (const program of ['frostweb', 'frostrender']) {
            const speeds = [];
            for (let i = 0; i < 3; ++i) {
                const out = execFileSync('node', ['--no-experimental-fetch', path.join(__dirname, 'render-node.js'),
                                                  site, moduleFile, 'gus', '44100', path.join(scratch, 'p.pcm'), program]);
                speeds.push(JSON.parse(out.toString()).speed);
            }
            inNode[program] = {speeds, best: Math.max(...speeds)};
        }
        fs.rmSync(scratch, {recursive: true, force: true});
        const best = Math.max(...renders.map((r) => r.speed));
        const music = renders[0].musicSeconds;
        const nativeBest = Math.min(...natives);
        figures.render = {
            musicSeconds: music,
            pageSpeeds: renders.map((r) => r.speed),
            pageBestSpeed: best,
            nativeSeconds: natives,
            nativeBestSpeed: music / nativeBest,
            nodeGus: inNode,
        };
    } finally {
        await browser.close();
        server.close();
    }
    console.log(JSON.stringify(figures, null, 2));
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
