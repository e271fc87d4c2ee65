// The demo page in headless Chromium: it loads cleanly, a click starts the
// intro, the title picture on the canvas at 3 s of PC time is the native
// recorder's screenshot at that time pixel for pixel, the sound plays at
// the page's rate and is not silent once the music starts, and Stop ends it.
//
// FROST_WEB_SITE: the built site; FROST_NATIVE_OUT: the native build's out/.
'use strict';
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {test, before, after} = require('node:test');
const {serve, launch, pngPixels} = require('./support.js');

const site = path.resolve(process.env.FROST_WEB_SITE || 'build-web/site');
const nativeOut = path.resolve(process.env.FROST_NATIVE_OUT || 'build/out');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'frost-demo-'));
const haveDemo = fs.existsSync(path.join(site, 'demo.html'));

let server;
let url;
let browser;

before(async () => {
    if (!haveDemo) return;
    ({server, url} = await serve(site));
    browser = await launch();
});

after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    fs.rmSync(scratch, {recursive: true, force: true});
});

test('the demo runs on the page with the native picture and sound', {skip: !haveDemo && 'no demo in the site'},
     async () => {
         const native = path.join(scratch, 'title.png');
         try {
             execFileSync(path.join(nativeOut, 'frostmix'),
                          ['--headless', '-q', '--seconds', '4', '--screenshot', `3=${native}`]);
         } catch (e) {
             assert.equal(e.status, 124);  // stopped by --seconds, as asked
         }
         const page = await browser.newPage();
         const consoleErrors = [];
         page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
         page.on('pageerror', (e) => consoleErrors.push(String(e)));
         await page.goto(url + 'demo.html?shot=3');
         await page.waitForFunction(() => window.frostDemo && window.frostDemo.ready, null, {timeout: 30000});
         await page.click('#start');
         await page.waitForFunction(() => window.frostDemo.shots.length > 0, null, {timeout: 30000});
         const shot = await page.evaluate(() => window.frostDemo.shots[0]);
         const want = pngPixels(fs.readFileSync(native));
         assert.equal(shot.width, want.width);
         assert.equal(shot.height, want.height);
         const rgba = Buffer.from(shot.rgba, 'base64');
         let differing = 0;
         for (let i = 0; i < want.width * want.height; ++i)
             for (let c = 0; c < 3; ++c)
                 if (rgba[i * 4 + c] !== want.rgb[i * 3 + c]) differing++;
         assert.equal(differing, 0, `${differing} colour values differ from the native screenshot`);
         // The music starts at about 6 s of PC time.
         await page.waitForFunction(() => window.frostDemo.audio && window.frostDemo.audio.peak > 0, null,
                                    {timeout: 30000});
         const sound = await page.evaluate(() => window.frostDemo.audio);
         const rate = await page.evaluate(() => new AudioContext().sampleRate);
         assert.equal(sound.rate, rate);
         assert.ok(sound.peak > 1000, `peak ${sound.peak}`);
         await page.click('#stop');
         await page.waitForFunction(() => !window.frostDemo.running);
         assert.equal(await page.evaluate(() => window.frostDemo.lastExit), 130);
         assert.match(await page.textContent('#message'), /^Stopped/);
         assert.deepEqual(consoleErrors, []);
         await page.close();
     });

// A part program missing from the DOS folder: EXEC fails with its DOS error,
// the main program goes on as on the PC, and the page says which file.
test('without the title program the demo goes on as natively', {skip: !haveDemo && 'no demo in the site'},
     async () => {
         const folder = path.join(scratch, 'notitle');
         fs.mkdirSync(folder);
         for (const f of ['frostmix.002', 'frostmix.003', 'frostmix.004'])
             fs.copyFileSync(path.join(nativeOut, f), path.join(folder, f));
         const native = path.join(scratch, 'notitle.png');
         try {
             execFileSync(path.join(nativeOut, 'frostmix'), ['--headless', '-q', '--dir', folder, '--seconds', '4',
                                                             '--screenshot', `3=${native}`]);
         } catch (e) {
             assert.equal(e.status, 124);
         }
         const page = await browser.newPage();
         const consoleErrors = [];
         page.on('pageerror', (e) => consoleErrors.push(String(e)));
         await page.goto(url + 'demo.html?shot=3&omit=frostmix.001');
         await page.waitForFunction(() => window.frostDemo && window.frostDemo.ready, null, {timeout: 30000});
         await page.click('#start');
         await page.waitForFunction(() => window.frostDemo.shots.length > 0, null, {timeout: 30000});
         const shot = await page.evaluate(() => window.frostDemo.shots[0]);
         const want = pngPixels(fs.readFileSync(native));
         const rgba = Buffer.from(shot.rgba, 'base64');
         let differing = 0;
         for (let i = 0; i < want.width * want.height; ++i)
             for (let c = 0; c < 3; ++c)
                 if (rgba[i * 4 + c] !== want.rgb[i * 3 + c]) differing++;
         assert.equal(differing, 0, `${differing} colour values differ from the native screenshot`);
         await page.click('#stop');
         await page.waitForFunction(() => !window.frostDemo.running);
         assert.match(await page.textContent('#message'), /frostmix could not run frostmix\.001 \(DOS error 2\)/);
         assert.deepEqual(consoleErrors, []);
         await page.close();
     });
