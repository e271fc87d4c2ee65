// Renders a module with the web build's player in node, as the page's
// "render to WAV" does, and writes the 16-bit stereo PCM (no header) to a
// file: node --no-experimental-fetch render-node.js SITE MODULE CARD RATE OUT [PROGRAM]
// PROGRAM: frostrender (the render worker's build, the default) or frostweb
// (the page's real-time build, with Asyncify).
'use strict';
const fs = require('fs');
const path = require('path');

async function main() {
    const [site, modulePath, card, rate, out, program = 'frostrender'] = process.argv.slice(2);
    const cards = {gus: 0, sb16: 1, sbpro: 2, sb: 3};
    const FrostModule = require(path.resolve(site, program + '.js'));
    const Module = await FrostModule({
        frostProgress() {},
        frostFrame() {},
        frostAudio() {},
        frostNextKey() { return -1; },
    });
    Module.FS.mkdir('/play');
    const name = path.basename(modulePath).replace(/[^A-Za-z0-9._-]/g, '_');
    Module.FS.writeFile('/play/' + name, fs.readFileSync(modulePath));
    const play = Module.cwrap('frost_play', 'number', ['string', 'number', 'number', 'number', 'number'],
                              {async: program === 'frostweb'});
    const started = process.hrtime.bigint();
    const code = await play('/play/' + name, cards[card], Number(rate), 1, 1);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const frames = Module._frost_pcm_frames();
    const pointer = Module._frost_pcm();
    const pcm = Buffer.from(Module.HEAPU8.buffer, pointer, frames * 4);
    fs.writeFileSync(out, pcm);
    const music = frames / Number(rate);
    console.log(JSON.stringify({
        exitCode: code,
        message: Module.UTF8ToString(Module._frost_message()),
        frames,
        wallSeconds: seconds,
        musicSeconds: music,
        speed: music / seconds,
    }));
}

main().catch((e) => {
    console.error(e);
    process.exit(1);
});
