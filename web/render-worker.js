// Renders a module to 16-bit stereo PCM as fast as the browser allows, on a
// thread of its own: the PC runs start to end without yielding (frostrender
// is built without Asyncify), tells its progress as it goes, and the page
// stops it by ending the worker.
importScripts('frostrender.js');

let ready = null;

function pc() {
    if (!ready) {
        ready = FrostRenderModule({
            frostProgress: (elapsedMs, totalMs) => postMessage({kind: 'progress', elapsedMs, totalMs}),
            frostFrame: () => {},
            frostAudio: () => {},
            frostNextKey: () => -1,
            print: () => {},
            printErr: (text) => postMessage({kind: 'log', text}),
        }).then((Module) => {
            Module.FS.mkdir('/play');
            return Module;
        });
    }
    return ready;
}

onmessage = async (event) => {
    const {name, bytes, card, rate} = event.data;
    const Module = await pc();
    for (const old of Module.FS.readdir('/play')) {
        if (old !== '.' && old !== '..') Module.FS.unlink('/play/' + old);
    }
    Module.FS.writeFile('/play/' + name, bytes);
    const started = performance.now();
    const code = Module.ccall('frost_play', 'number', ['string', 'number', 'number', 'number', 'number'],
                              ['/play/' + name, card, rate, 1, 1]);
    const seconds = (performance.now() - started) / 1000;
    const frames = Module._frost_pcm_frames();
    const pointer = Module._frost_pcm();
    const pcm = Module.HEAPU8.slice(pointer, pointer + frames * 4);
    Module._frost_pcm_release();
    postMessage({
        kind: 'done',
        code,
        message: Module.UTF8ToString(Module._frost_message()),
        warnings: Module.UTF8ToString(Module._frost_warnings()),
        frames,
        seconds,
        pcm,
    }, [pcm.buffer]);
};
