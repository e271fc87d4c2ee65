// The demo page: the intro in real time on the canvas, its sound through
// the AudioWorklet, the page's keys to the PC. A click or a key starts it.
// demo.html?shot=T also hands over the frame on screen at PC time T, as
// frostmix --screenshot T=... takes it (window.frostDemo.shots), and
// ?omit=NAME leaves that file out of the DOS folder, to see the demo go on
// without it as it does on the PC.

import {Screen, Sound, Keys} from './screen.js';

const $ = (id) => document.getElementById(id);
const message = $('message');
const state = {ready: false, running: false, lastExit: null, audio: null, framesShown: 0, shots: [], errors: []};
window.frostDemo = state;

let Module = null;
const screen = new Screen($('screen'), $('screen-box'), $('fullscreen'));
const sound = new Sound((report) => { state.audio = report; });
const keys = new Keys(() => state.running, () => screen.toggleFullscreen());
let runDone = Promise.resolve();

function say(text, isError = false) {
    message.textContent = text;
    message.classList.toggle('error', isError);
}

function askForFrames() {
    if (!state.running) return;
    Module._frost_want_frame();
    requestAnimationFrame(askForFrames);
}

// The frame at a chosen PC time: on the canvas, and its pixels as the
// canvas holds them for whoever asked.
function shot(pointer, width, height) {
    screen.show(Module.HEAPU8, pointer, width, height);
    const data = $('screen').getContext('2d').getImageData(0, 0, width, height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192));
    state.shots.push({width, height, rgba: btoa(text)});
}

async function start() {
    if (!state.ready) return;
    if (state.running) return;
    let rate;
    try {
        rate = await sound.start();
    } catch (error) {
        say(`The browser gives this page no sound: ${error.message || error}`, true);
        return;
    }
    const gus = $('card').value === 'gus';
    state.running = true;
    keys.clear();
    $('start').disabled = true;
    $('stop').disabled = false;
    say('Running');
    $('screen').focus();
    requestAnimationFrame(askForFrames);
    let finish;
    runDone = new Promise((resolve) => { finish = resolve; });
    let code;
    try {
        code = await Module.ccall('frost_demo', 'number', ['number', 'number', 'number'], [rate, gus ? 1 : 0, 1],
                                  {async: true});
    } catch (error) {
        code = -1;
        state.errors.push(String(error));
    }
    state.running = false;
    state.lastExit = code;
    const text = Module.UTF8ToString(Module._frost_message());
    const warnings = Module.UTF8ToString(Module._frost_warnings()).trim();
    if (code === 0) say('The demo has ended. Start runs it again.' + (warnings ? ` (${warnings})` : ''));
    else if (code === 130) say('Stopped. Start runs it again.' + (warnings ? ` (${warnings})` : ''));
    else say(`The demo ended with exit code ${code}${text ? ': ' + text : ''}${warnings ? ' (' + warnings + ')' : ''}`, true);
    $('start').disabled = false;
    $('stop').disabled = true;
    finish();
}

$('start').addEventListener('click', start);
$('stop').addEventListener('click', async () => {
    if (state.running) Module._frost_stop();
    await runDone;
});
// A key starts it too; while it runs, keys go to the PC.
document.addEventListener('keydown', (event) => {
    if (!state.running && state.ready && event.code in {Space: 1, Enter: 1}) {
        event.preventDefault();
        start();
    }
});
window.addEventListener('error', (event) => state.errors.push(String(event.message)));

// The DOS folder: the part programs' image files and the module.
async function fillFolder() {
    Module.FS.mkdir('/demo');
    const omitted = new URLSearchParams(location.search).getAll('omit');
    for (const name of ['frostmix.001', 'frostmix.002', 'frostmix.003', 'frostmix.004']) {
        if (omitted.includes(name)) continue;
        const response = await fetch('dos/' + name);
        if (!response.ok) throw new Error(`dos/${name}: ${response.status}`);
        Module.FS.writeFile('/demo/' + name, new Uint8Array(await response.arrayBuffer()));
    }
}

async function boot() {
    try {
        Module = await window.FrostDemoModule({
            frostFrame: (pointer, width, height) => {
                screen.show(Module.HEAPU8, pointer, width, height);
                state.framesShown = screen.framesShown;
            },
            frostShot: shot,
            frostAudio: (pointer, frames) => sound.send(Module.HEAP16, pointer, frames),
            frostNextKey: () => keys.next(),
            frostProgress: () => {},
            print: () => {},
            printErr: (text) => state.errors.push(text),
        });
        await fillFolder();
    } catch (error) {
        say(`The PC does not start in this browser: ${error.message || error}`, true);
        return;
    }
    for (const t of new URLSearchParams(location.search).getAll('shot')) Module._frost_shot_at(Number(t));
    state.ready = true;
    $('start').disabled = false;
    say('Ready. Click Start, or press Space.');
}

boot();
