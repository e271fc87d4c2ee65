#!/usr/bin/env python3
"""Whole module archives on a Dask cluster: frostinfo --json, and with
--wav-dir frostplay -o, over a list of module files.

    scripts/batch.py --bin build/out -o info.jsonl archive/*.mod
    scripts/batch.py --scheduler tcp://head:8786 --bin /opt/frostmix/bin \\
        --wav-dir previews --files-from list.txt -o result.jsonl

Each file's bytes go to a worker, which writes them under the file's own
name in a folder of its own, runs the tools there (found in --bin on the
worker, or on its PATH) and sends back frostinfo's record, frostplay's report
entry and the WAV; so the workers need no file system shared with this
machine. The result has one JSON line per file, in the order given:

    {"file": NAME, "info": {...frostinfo --json...},
     "play": {...frostplay's report entry...}}        (play: with --wav-dir)

where "file" in both is NAME as given and "play"'s "wav" the WAV written
here (in --wav-dir, named as frostplay -o DIR names them). A task whose tool
crashes or whose worker dies is tried once more; a file that fails twice, or
that cannot be read here, gets {"file": NAME, "error": {...}} instead.

Without --scheduler the cluster is a LocalCluster of worker processes on
this machine. Exit code: 0 every file read (and played), 1 not, 2 a bad
argument. Needs Dask's distributed (Debian: python3-distributed).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile


def run_tools(name, data, bin_dir, play_options, want_wav):
    """On a worker: the tools over one file. Raises when a tool crashed or
    said nothing a record can be made of, so that Dask tries it again."""

    def program(tool):
        return os.path.join(bin_dir, tool) if bin_dir else tool

    with tempfile.TemporaryDirectory(prefix="frostbatch-") as folder:
        # The module keeps its own name: the player reads it under that name.
        path = os.path.join(folder, os.path.basename(name) or "module")
        with open(path, "wb") as out:
            out.write(data)
        info_run = subprocess.run([program("frostinfo"), "--json", path], capture_output=True)
        lines = info_run.stdout.decode("utf-8", "replace").splitlines()
        if info_run.returncode not in (0, 1) or len(lines) != 1:
            raise RuntimeError(
                "frostinfo failed on %s (exit %d): %s"
                % (name, info_run.returncode, info_run.stderr.decode("utf-8", "replace").strip()))
        info = json.loads(lines[0])
        info["file"] = name
        result = {"info": info}
        if want_wav:
            wav = os.path.join(folder, "out.wav")
            report = os.path.join(folder, "report.json")
            play_run = subprocess.run(
                [program("frostplay"), "-q", "-o", wav, "--report", report] + play_options + [path],
                capture_output=True)
            if play_run.returncode not in (0, 1) or not os.path.exists(report):
                raise RuntimeError(
                    "frostplay failed on %s (exit %d): %s"
                    % (name, play_run.returncode, play_run.stderr.decode("utf-8", "replace").strip()))
            with open(report, encoding="utf-8") as text:
                entry = json.load(text)["files"][0]
            entry["file"] = name
            result["play"] = entry
            result["wav"] = None
            if entry.get("wav"):
                with open(wav, "rb") as sound:
                    result["wav"] = sound.read()
        return result


def output_names(files):
    """The names frostplay -o FOLDER gives the WAVs of `files`: the file name
    without its extension; with it where two would share a name; numbered
    -2, -3 ... where even that repeats."""
    stems = [os.path.splitext(os.path.basename(f))[0] for f in files]
    names = [os.path.basename(f) if stems.count(s) > 1 else s for f, s in zip(files, stems)]
    for i in range(len(names)):
        if names.count(names[i]) < 2:
            continue
        base = names[i]
        n = 1
        for j in range(i + 1, len(names)):
            if names[j] == base:
                n += 1
                names[j] = "%s-%d" % (base, n)
    return names


def put_in_place(path, data):
    """Writes `data` to `path` through a temporary file beside it, so that
    the name never holds a part of the file."""
    handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".",
                                         dir=os.path.dirname(path) or ".")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def read_list(source):
    stream = sys.stdin if source == "-" else open(source, encoding="utf-8", errors="surrogateescape")
    with stream:
        return [line.rstrip("\n").rstrip("\r") for line in stream if line.rstrip("\r\n")]


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="frostinfo --json (and frostplay -o) over module files on a Dask cluster")
    parser.add_argument("files", nargs="*", metavar="FILE")
    parser.add_argument("--files-from", action="append", default=[], metavar="LIST",
                        help="also the files named in LIST, one a line (- standard input)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the Dask scheduler (tcp://HOST:8786); default a LocalCluster here")
    parser.add_argument("--workers", type=int, default=0, metavar="N",
                        help="worker processes of the LocalCluster (default: one per core)")
    parser.add_argument("--bin", default="", metavar="DIR",
                        help="folder of frostinfo and frostplay on the workers (default: their PATH)")
    parser.add_argument("--wav-dir", metavar="DIR", help="also render each file with frostplay into DIR")
    parser.add_argument("--play-option", action="append", default=[], metavar="OPTION",
                        help="an option for frostplay (repeatable): --play-option=--card=sb16")
    parser.add_argument("-o", "--output", default="-", metavar="FILE",
                        help="the JSON Lines result (default standard output)")
    args = parser.parse_args(argv)

    files = list(args.files)
    try:
        for source in args.files_from:
            files += read_list(source)
    except OSError as e:
        parser.exit(2, "batch.py: --files-from: %s\n" % e)
    if not files:
        parser.exit(2, "batch.py: no module file given\n")
    if args.wav_dir and not os.path.isdir(args.wav_dir):
        parser.exit(2, "batch.py: --wav-dir: %s is not a folder\n" % args.wav_dir)
    if args.workers < 0:
        parser.exit(2, "batch.py: --workers: must be 0 or more\n")

    try:
        import dask
        from distributed import Client, LocalCluster
    except ImportError:
        parser.exit(2, "batch.py: needs Dask's distributed (Debian: apt-get install python3-distributed)\n")

    # A task whose worker dies under it is given to another worker once; a
    # second death makes it fail (KilledWorker). The scheduler holds this
    # setting: a LocalCluster's is here, one of its own is started with
    # DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES=1 in its environment.
    dask.config.set({"distributed.scheduler.allowed-failures": 1})
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        workers = args.workers or len(os.sched_getaffinity(0))
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=40)
        client = Client(cluster)

    names = output_names(files) if args.wav_dir else []
    want_wav = bool(args.wav_dir)
    records = [None] * len(files)
    futures = {}
    for index, name in enumerate(files):
        try:
            with open(name, "rb") as module:
                data = module.read()
        except OSError as e:
            records[index] = {"file": name, "error": {"what": "cannot read the file", "errno": e.errno,
                                                      "host_error": e.strerror}}
            continue
        future = client.submit(run_tools, name, data, args.bin, args.play_option, want_wav,
                               retries=1, pure=False)
        futures[future] = index

    from distributed import as_completed

    out = sys.stdout if args.output == "-" else tempfile.NamedTemporaryFile(
        "w", encoding="utf-8", prefix="." + os.path.basename(args.output) + ".",
        dir=os.path.dirname(args.output) or ".", delete=False)
    good = True
    written = 0

    def write_ready():
        nonlocal written
        while written < len(records) and records[written] is not None:
            out.write(json.dumps(records[written], ensure_ascii=False) + "\n")
            out.flush()
            written += 1

    try:
        write_ready()
        for future in as_completed(list(futures)):
            index = futures[future]
            name = files[index]
            try:
                result = future.result()
            except Exception as e:  # the task failed twice, or its worker died
                records[index] = {"file": name, "error": {"what": "the worker failed twice",
                                                          "detail": "%s: %s" % (type(e).__name__, e)}}
            else:
                record = {"file": name, "info": result["info"]}
                if want_wav:
                    entry = result["play"]
                    if result["wav"] is not None:
                        target = os.path.join(args.wav_dir, names[index] + ".wav")
                        put_in_place(target, result["wav"])
                        entry["wav"] = target
                    record["play"] = entry
                records[index] = record
            write_ready()
        for record in records:
            if "error" in record or "error" in record["info"]:
                good = False
            elif want_wav and not record["play"]["played"]:
                good = False
        if out is not sys.stdout:
            out.close()
            os.replace(out.name, args.output)
    except BaseException:
        if out is not sys.stdout:
            out.close()
            os.unlink(out.name)
        raise
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
