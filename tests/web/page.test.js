// The player page in headless Chromium: it loads cleanly, plays a module
// given through the file input with its text screen and sound, takes keys,
// says what is wrong with a bad file and stays usable, and renders a module
// to a WAV file with the same samples as frostplay on the command line.
//
// FROST_WEB_SITE: the built site; FROST_NATIVE_OUT: the native build's out/
// (frostplay and the module frostmix.004 it made).
'use strict';
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {test, before, after} = require('node:test');
const {serve, launch, openPage, wavData} = require('./support.js');
const {makeMod} = require('./modwriter.js');

const site = path.resolve(process.env.FROST_WEB_SITE || 'build-web/site');
const nativeOut = path.resolve(process.env.FROST_NATIVE_OUT || 'build/out');
const moduleFile = path.join(nativeOut, 'frostmix.004');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'frost-web-'));

let server;
let url;
let browser;

before(async () => {
    ({server, url} = await serve(site));
    browser = await launch();
});

after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
    fs.rmSync(scratch, {recursive: true, force: true});
});

async function chooseFile(page, file, card = 'gus') {
    const cards = {gus: '0', sb16: '1', sbpro: '2', sb: '3'};
    await page.selectOption('#card', cards[card]);
    await page.setInputFiles('#file', file);
    await page.waitForFunction(() => !document.getElementById('play').disabled);
}

async function waitForEnd(page, timeout = 60000) {
    await page.waitForFunction(() => window.frostPage.running === null && window.frostPage.lastExit !== null,
                               null, {timeout});
    return page.evaluate(() => ({
        exit: window.frostPage.lastExit,
        message: document.getElementById('message').textContent,
        isError: document.getElementById('message').classList.contains('error'),
    }));
}

test('the page loads without console errors and the PC starts', async () => {
    const {page, consoleErrors} = await openPage(browser, url);
    assert.match(await page.textContent('#message'), /^Ready/);
    assert.deepEqual(consoleErrors, []);
    await page.close();
});

test('a module from the file input plays with its text screen and sound, and Escape ends it', async () => {
    const {page, consoleErrors} = await openPage(browser, url);
    await chooseFile(page, moduleFile);
    await page.click('#play');
    // The player program's text screen names the song.
    const screenText = async () => page.evaluate(() => window.frostPageScreenText());
    await page.waitForFunction(() => /frost and fire/.test(window.frostPageScreenText()), null, {timeout: 20000});
    assert.match(await screenText(), /frost and fire/);
    // The canvas shows the text screen (640x400, not all black).
    const picture = await page.evaluate(() => {
        const c = document.getElementById('screen');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let lit = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 0) lit++;
        return {width: c.width, height: c.height, lit};
    });
    assert.equal(picture.width, 640);
    assert.equal(picture.height, 400);
    assert.ok(picture.lit > 1000, `lit pixels: ${picture.lit}`);
    // The worklet plays at the page's rate, and what it plays is not silence.
    await page.waitForFunction(() => window.frostPage.audio && window.frostPage.audio.played > 48000 &&
                                   window.frostPage.audio.peak > 0, null, {timeout: 20000});
    const sound = await page.evaluate(() => ({...window.frostPage.audio, contextRate: window.frostPageRate()}));
    assert.equal(sound.rate, sound.contextRate);
    assert.ok(sound.peak > 1000, `peak ${sound.peak}`);
    await page.keyboard.press('Escape');
    const end = await waitForEnd(page, 20000);
    assert.equal(end.exit, 4);
    assert.match(end.message, /stopped by the listener \(Esc or Q\)/);
    assert.equal(end.isError, false);
    assert.deepEqual(consoleErrors, []);
    await page.close();
});

test('a bad file gives its message on the page, and the page plays the next file', async () => {
    const original = fs.readFileSync(moduleFile);
    const tooManyChannels = Buffer.from(original);
    tooManyChannels.write('40CH', 1080, 'latin1');
    const s3m = fs.readFileSync(path.join(nativeOut, 'frostmix.s3m'));
    const cases = [
        {name: 'tiny.mod', bytes: Buffer.from('not a mod'),
         text: 'not a module the player can load (MOD or S3M), or it cannot be read'},
        {name: 'wide.mod', bytes: tooManyChannels, text: 'not a module the player can load: too many channels, or none'},
        {name: 'cut.s3m', bytes: s3m.subarray(0, Math.floor(s3m.length * 0.9)),
         text: 'the file ends inside its sample data (run-time error 100)'},
    ];
    const {page, consoleErrors} = await openPage(browser, url);
    for (const c of cases) {
        const file = path.join(scratch, c.name);
        fs.writeFileSync(file, c.bytes);
        await chooseFile(page, file);
        await page.click('#render');
        const end = await waitForEnd(page);
        assert.equal(end.isError, true, c.name);
        assert.equal(end.message, `${c.name}: ${c.text}`);
        // The page is still usable: the buttons are back.
        assert.equal(await page.isEnabled('#render'), true, c.name);
    }
    // The next file comes by drag and drop this time.
    const bytes = [...fs.readFileSync(moduleFile)];
    await page.evaluate((data) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(data)], 'dropped.mod'));
        document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }, bytes);
    await page.waitForFunction(() => window.frostPage.file && window.frostPage.file.name === 'dropped.mod');
    await page.click('#play');
    await page.waitForFunction(() => /frost and fire/.test(window.frostPageScreenText()), null, {timeout: 20000});
    await page.click('#stop');
    let end = await waitForEnd(page);
    assert.equal(end.isError, false);
    assert.equal(end.message, 'dropped.mod: stopped on the page');
    // A render stopped half-way leaves no download, and the next one runs.
    await page.click('#render');
    await page.waitForFunction(() => window.frostPage.running === 'render');
    await page.click('#stop');
    end = await waitForEnd(page);
    assert.equal(end.message, 'dropped.mod: stopped on the page');
    assert.equal(await page.isHidden('#download-box'), true);
    await page.click('#render');
    end = await waitForEnd(page);
    assert.equal(end.exit, 0, end.message);
    assert.equal(await page.isVisible('#download-box'), true);
    assert.deepEqual(consoleErrors, []);
    await page.close();
});

// The fast render in the page against frostplay's WAV of the same module.
// Where nothing is resampled (the UltraSound with up to 14 voices runs at
// 44100 Hz) the page's file is frostplay's, header and all; where the
// audio stream resamples (the Blaster cards' rates, the UltraSound with
// more voices) within 1 LSB, where the page's libsoxr, built without SIMD,
// rounds otherwise than Debian's. The generated modules hold many patterns
// that lie across the expanded memory's 16 KB pages, so that the player
// shows one logical page at two frame pages while it stores and reads them.
const renderCases = [
    {card: 'gus', module: 'frostmix.004', exact: true},
    {card: 'sb16', module: 'frostmix.004', exact: false},
    {card: 'sbpro', module: 'frostmix.004', exact: false},
    {card: 'sb', module: 'frostmix.004', exact: false},
    {card: 'gus', module: 'frostmix.s3m', exact: true},
    {card: 'gus', module: 'wide14.mod', make: {channels: 14, patterns: 60, seed: 7}, exact: true},
    {card: 'gus', module: 'wide32.mod', make: {channels: 32, patterns: 40, seed: 9}, exact: false},
    {card: 'sb16', module: 'wide32.mod', make: {channels: 32, patterns: 40, seed: 9}, exact: false},
];
for (const c of renderCases) {
    test(`render to WAV of ${c.module} on ${c.card} gives frostplay's samples`, async () => {
        let file = path.join(nativeOut, c.module);
        if (c.make) {
            file = path.join(scratch, c.module);
            fs.writeFileSync(file, makeMod({...c.make, title: c.module}));
        }
        const nativeWav = path.join(scratch, `native-${c.card}-${c.module}.wav`);
        execFileSync(path.join(nativeOut, 'frostplay'), ['--headless', '-q', '--card', c.card, '-o', nativeWav, file]);
        const {page, consoleErrors} = await openPage(browser, url);
        await chooseFile(page, file, c.card);
        await page.click('#render');
        const end = await waitForEnd(page, 120000);
        assert.equal(end.exit, 0, end.message);
        // The progress bar heard from the render as it went.
        assert.ok(await page.evaluate(() => window.frostPage.progressShown) > 0);
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
        const pageWav = path.join(scratch, `page-${c.card}-${c.module}.wav`);
        await download.saveAs(pageWav);
        assert.equal(download.suggestedFilename(), c.module.replace(/\.[^.]*$/, '') + '.wav');
        const want = wavData(fs.readFileSync(nativeWav));
        const got = wavData(fs.readFileSync(pageWav));
        assert.equal(got.length, want.length);
        if (c.exact) {
            assert.ok(fs.readFileSync(pageWav).equals(fs.readFileSync(nativeWav)), 'the WAV files differ');
        } else {
            let differing = 0;
            let worst = 0;
            for (let i = 0; i < want.length; i += 2) {
                const d = Math.abs(want.readInt16LE(i) - got.readInt16LE(i));
                if (d) differing++;
                worst = Math.max(worst, d);
            }
            assert.ok(worst <= 1, `largest difference ${worst}`);
            console.log(`# ${c.module} on ${c.card}: ${differing} of ${want.length / 2} samples differ by 1`);
        }
        assert.deepEqual(consoleErrors, []);
        await page.close();
    });
}
