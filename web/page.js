// The player page: hands a module file to the PC (frostweb.js), shows the
// PC's screen on the canvas, plays its sound through an AudioWorklet, sends
// keys, and renders a module to a WAV file as fast as the browser allows.

import {Screen, Sound, Keys} from './screen.js';

const $ = (id) => document.getElementById(id);
const canvas = $('screen');
const message = $('message');
const progress = $('progress');
const buttons = {play: $('play'), stop: $('stop'), render: $('render')};

// What the tests and the curious can look at.
const state = {
    ready: false,
    running: null,      // 'play' or 'render' while the PC runs
    file: null,         // {name, bytes}
    lastExit: null,
    lastMessage: '',
    audio: null,        // the worklet's last report
    framesShown: 0,
    progressShown: 0,   // progress reports of renders
    errors: [],
};
window.frostPage = state;

let Module = null;
let runDone = Promise.resolve();
const screen = new Screen(canvas, $('screen-box'), $('fullscreen'));
const sound = new Sound((report) => { state.audio = report; });
const keys = new Keys(() => state.running === 'play', () => screen.toggleFullscreen());

function say(text, isError = false) {
    message.textContent = text;
    message.classList.toggle('error', isError);
    state.lastMessage = text;
}

function showFrame(pointer, width, height) {
    screen.show(Module.HEAPU8, pointer, width, height);
    state.framesShown = screen.framesShown;
}

// The PC hands over a picture once per animation frame of the page, while
// it plays.
function askForFrames() {
    if (state.running !== 'play') return;
    Module._frost_want_frame();
    requestAnimationFrame(askForFrames);
}

function showProgress(elapsedMs, totalMs) {
    state.progressShown++;
    if (totalMs > 0) {
        progress.max = totalMs;
        progress.value = Math.min(elapsedMs, totalMs);
    }
}

// A DOS-friendly name for the file in the PC's folder.
function dosName(name) {
    const clean = name.replace(/[^A-Za-z0-9._-]/g, '_').slice(-79);
    return clean.length > 0 ? clean : 'MODULE.MOD';
}

function setFile(file) {
    if (!file) return;
    file.arrayBuffer().then((buffer) => {
        state.file = {name: file.name, bytes: new Uint8Array(buffer)};
        say(`${file.name}: ${buffer.byteLength} bytes. Play it, or render it to a WAV file.`);
        updateButtons();
    }, (error) => say(`${file.name} cannot be read: ${error}`, true));
}

function updateButtons() {
    const haveFile = state.ready && state.file !== null;
    buttons.play.disabled = !haveFile || state.running === 'render';
    buttons.render.disabled = !haveFile || state.running !== null;
    buttons.stop.disabled = state.running === null;
}

let renderer = null;    // the render worker
let endRender = null;   // ends the render in progress with an outcome

async function stopRun() {
    if (state.running === 'play') Module._frost_stop();
    if (state.running === 'render' && renderer) {
        renderer.terminate();
        renderer = null;
        endRender({code: 130, message: 'stopped on the page', warnings: ''});
    }
    await runDone;
}

function beginRun(kind) {
    state.running = kind;
    keys.clear();
    updateButtons();
    let finish;
    runDone = new Promise((resolve) => { finish = resolve; });
    return finish;
}

function endRun(file, code, text, warnings, extra = '') {
    state.lastExit = code;
    const fine = code === 0 || code === 4 || code === 5 || code === 130;
    let line = `${file.name}: ${text}`;
    if (warnings.trim()) line += ` (warning: ${warnings.trim().replace(/\n/g, '; ')})`;
    say(line + extra, !fine);
    progress.hidden = true;
    state.running = null;
    updateButtons();
}

function clearFolder() {
    for (const old of Module.FS.readdir('/play')) {
        if (old !== '.' && old !== '..') Module.FS.unlink('/play/' + old);
    }
}

// Plays the chosen file in real time, with picture, sound and keys.
async function play() {
    await stopRun();
    const file = state.file;
    if (!file) return;
    const card = Number($('card').value);
    let rate;
    try {
        rate = await sound.start();
    } catch (error) {
        say(`The browser gives this page no sound: ${error.message || error}`, true);
        return;
    }
    const path = '/play/' + dosName(file.name);
    clearFolder();
    Module.FS.writeFile(path, file.bytes);
    progress.hidden = true;
    const finish = beginRun('play');
    say(`Playing ${file.name}`);
    requestAnimationFrame(askForFrames);
    canvas.focus();
    let code;
    try {
        code = await Module.ccall('frost_play', 'number', ['string', 'number', 'number', 'number', 'number'],
                                  [path, card, rate, 0, 1], {async: true});
    } catch (error) {
        code = -1;
        state.errors.push(String(error));
    }
    endRun(file, code, Module.UTF8ToString(Module._frost_message()), Module.UTF8ToString(Module._frost_warnings()));
    finish();
}

// Renders the chosen file to a WAV file at 44100 Hz in the render worker,
// as fast as it goes.
async function render() {
    await stopRun();
    const file = state.file;
    if (!file) return;
    const card = Number($('card').value);
    const rate = 44100;
    $('download-box').hidden = true;
    progress.hidden = false;
    progress.removeAttribute('value');
    const finish = beginRun('render');
    say(`Rendering ${file.name}...`);
    const outcome = await new Promise((resolve) => {
        endRender = resolve;
        // One worker serves every render (its compiled code gets faster
        // with use); Stop ends it, and the next render starts another.
        if (!renderer) renderer = new Worker('render-worker.js');
        renderer.onmessage = (event) => {
            const m = event.data;
            if (m.kind === 'progress') showProgress(m.elapsedMs, m.totalMs);
            else if (m.kind === 'log') state.errors.push(m.text);
            else if (m.kind === 'done') resolve(m);
        };
        renderer.onerror = (event) => {
            event.preventDefault();
            resolve({code: -1, message: `the PC stopped: ${event.message}`, warnings: ''});
        };
        renderer.postMessage({name: dosName(file.name), bytes: file.bytes, card, rate});
    });
    if (outcome.code === -1 && renderer) {
        renderer.terminate();
        renderer = null;
    }
    let extra = '';
    if (outcome.code === 0 && outcome.pcm) {
        const music = outcome.frames / rate;
        offerWav(file.name, outcome.pcm, rate);
        state.render = {frames: outcome.frames, musicSeconds: music, wallSeconds: outcome.seconds,
                        speed: music / outcome.seconds};
        extra = `; ${music.toFixed(1)} s of music in ${outcome.seconds.toFixed(2)} s ` +
                `(${(music / outcome.seconds).toFixed(0)}x real time)`;
    }
    endRun(file, outcome.code, outcome.message, outcome.warnings, extra);
    finish();
}

// 16-bit stereo PCM as a WAV file for download.
function offerWav(name, pcm, rate) {
    const bytes = pcm.length;
    const wav = new Uint8Array(44 + bytes);
    const view = new DataView(wav.buffer);
    const text = (at, s) => { for (let i = 0; i < s.length; ++i) wav[at + i] = s.charCodeAt(i); };
    text(0, 'RIFF');
    view.setUint32(4, 36 + bytes, true);
    text(8, 'WAVE');
    text(12, 'fmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, 2, true);
    view.setUint32(24, rate, true);
    view.setUint32(28, rate * 4, true);
    view.setUint16(32, 4, true);
    view.setUint16(34, 16, true);
    text(36, 'data');
    view.setUint32(40, bytes, true);
    wav.set(pcm, 44);
    const link = $('download');
    if (link.href.startsWith('blob:')) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(new Blob([wav], {type: 'audio/wav'}));
    link.download = name.replace(/\.[^.]*$/, '') + '.wav';
    link.textContent = `Download ${link.download} (${(bytes / 1048576).toFixed(1)} MB)`;
    $('download-box').hidden = false;
}

$('file').addEventListener('change', (event) => setFile(event.target.files[0]));
buttons.play.addEventListener('click', () => play());
buttons.render.addEventListener('click', () => render());
buttons.stop.addEventListener('click', () => stopRun());

document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const file = event.dataTransfer.files[0];
    if (file) setFile(file);
});

window.addEventListener('error', (event) => state.errors.push(String(event.message)));

// For the tests: the PC's text screen as it stands, and the sound's rate.
window.frostPageScreenText = () => (Module ? Module.UTF8ToString(Module._frost_screen_text()) : '');
window.frostPageRate = () => sound.rate;

async function boot() {
    try {
        Module = await window.FrostModule({
            frostFrame: showFrame,
            frostAudio: (pointer, frames) => sound.send(Module.HEAP16, pointer, frames),
            frostProgress: showProgress,
            frostNextKey: () => keys.next(),
            print: () => {},
            printErr: (text) => state.errors.push(text),
        });
    } catch (error) {
        say(`The PC does not start in this browser: ${error.message || error}`, true);
        return;
    }
    Module.FS.mkdir('/play');
    state.ready = true;
    updateButtons();
    say('Ready. Pick a module file (MOD or S3M) or drop one on the page.');
}

boot();
