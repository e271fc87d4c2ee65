// A small MOD file writer for the page's tests: N channels ("NCH" tag, or
// "M.K." for 4), looped square and saw samples, and patterns of notes from
// a seeded generator, so that a test can make a module as large as it needs.
'use strict';

const periods = [856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320, 285, 254, 226, 214];

function makeMod({channels, patterns, seed = 1, title = 'test module'}) {
    let state = seed >>> 0;
    const random = (n) => {
        state = (state * 1103515245 + 12345) >>> 0;
        return (state >>> 8) % n;
    };
    const samples = [
        Buffer.from(Array.from({length: 64}, (_, i) => (i < 32 ? 0x50 : 0xB0))),
        Buffer.from(Array.from({length: 128}, (_, i) => (i * 2 - 128) & 0xFF)),
    ];
    const header = Buffer.alloc(20 + 31 * 30 + 2 + 128 + 4);
    header.write(title.slice(0, 20), 0, 'latin1');
    for (let s = 0; s < 31; ++s) {
        const at = 20 + s * 30;
        if (s >= samples.length) continue;
        header.write(`sample ${s + 1}`, at, 'latin1');
        header.writeUInt16BE(samples[s].length / 2, at + 22);
        header[at + 24] = 0;   // finetune
        header[at + 25] = 48;  // volume
        header.writeUInt16BE(0, at + 26);                     // loop start (words)
        header.writeUInt16BE(samples[s].length / 2, at + 28);  // loop length (words)
    }
    const orders = 20 + 31 * 30;
    header[orders] = patterns;
    header[orders + 1] = 127;
    for (let p = 0; p < patterns; ++p) header[orders + 2 + p] = p;
    header.write(channels === 4 ? 'M.K.' : `${channels}CH`, orders + 2 + 128, 'latin1');
    const body = Buffer.alloc(patterns * 64 * channels * 4);
    for (let i = 0; i < patterns * 64 * channels; ++i) {
        if (random(4) !== 0) continue;
        const period = periods[random(periods.length)];
        const sample = 1 + random(samples.length);
        const at = i * 4;
        body[at] = (sample & 0xF0) | (period >> 8);
        body[at + 1] = period & 0xFF;
        body[at + 2] = (sample & 0x0F) << 4;
        body[at + 3] = 0;
    }
    return Buffer.concat([header, body, ...samples]);
}

module.exports = {makeMod};
