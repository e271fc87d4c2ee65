#!/usr/bin/env python3
"""scripts/batch.py on a LocalCluster of two worker processes gives the
records and WAVs of the serial runs (frostinfo --json FILES, frostplay -o
FOLDER FILES), tries a crashed tool once more, and reports a file that fails
twice instead of stopping."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SKIP = 77
ARGS = None


def run(command, cwd, **kwargs):
    return subprocess.run(command, cwd=cwd, capture_output=True, **kwargs)


class BatchOnDask(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="frostbatch-test-")
        self.modules = os.path.join(self.dir, "modules")
        subprocess.run([ARGS.fixtures, self.modules, "8"], check=True)
        with open(os.path.join(self.modules, "noise.mod"), "wb") as noise:
            noise.write(bytes([0x5A]) * 300)
        # Two files of one name in two folders: the WAVs are numbered.
        os.mkdir(os.path.join(self.modules, "again"))
        shutil.copy(os.path.join(self.modules, "mod0000.mod"), os.path.join(self.modules, "again"))
        names = sorted(n for n in os.listdir(self.modules) if n.endswith((".mod", ".s3m")))
        self.files = [os.path.join(self.modules, n) for n in names] + [
            os.path.join(self.modules, "again", "mod0000.mod")]

    def tearDown(self):
        shutil.rmtree(self.dir)

    def batch(self, cwd, extra, bin_dir=None):
        os.makedirs(os.path.join(cwd, "out"), exist_ok=True)
        command = [sys.executable, ARGS.script, "--workers", "2", "--bin", bin_dir or ARGS.bin,
                   "--wav-dir", "out", "--play-option=--card=sb16", "-o", "result.jsonl"] + extra
        done = run(command, cwd, env=dict(os.environ, FLAKY_DIR=os.path.join(self.dir, "flaky")))
        with open(os.path.join(cwd, "result.jsonl"), encoding="utf-8") as result:
            return done, [json.loads(line) for line in result]

    def serial(self, cwd):
        os.makedirs(os.path.join(cwd, "out"))
        info = run([os.path.join(ARGS.bin, "frostinfo"), "--json"] + self.files, cwd)
        run([os.path.join(ARGS.bin, "frostplay"), "-q", "--card", "sb16", "--report", "r.json", "-o",
             "out"] + self.files, cwd)
        with open(os.path.join(cwd, "r.json"), encoding="utf-8") as report:
            entries = json.load(report)["files"]
        return [json.loads(line) for line in info.stdout.decode().splitlines()], entries

    def wavs(self, folder):
        found = {}
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as wav:
                found[name] = wav.read()
        return found

    def test_same_records_and_wavs_as_the_serial_run(self):
        serial_dir = os.path.join(self.dir, "serial")
        batch_dir = os.path.join(self.dir, "batch")
        os.makedirs(serial_dir)
        os.makedirs(batch_dir)
        infos, entries = self.serial(serial_dir)
        list_file = os.path.join(self.dir, "list.txt")
        with open(list_file, "w", encoding="utf-8") as listing:
            listing.write("\n".join(self.files[1:] + ["missing.mod"]) + "\n")
        done, records = self.batch(batch_dir, [self.files[0], "--files-from", list_file])
        self.assertEqual(done.returncode, 1, done.stderr)  # noise.mod and missing.mod
        self.assertEqual([r["file"] for r in records], self.files + ["missing.mod"])
        for record, info, entry in zip(records, infos, entries):
            self.assertEqual(record["info"], info)
            self.assertEqual(record["play"], entry)
        self.assertEqual(records[-1]["error"]["errno"], 2)
        self.assertIn("mod0000.mod-2.wav", self.wavs(os.path.join(batch_dir, "out")))
        self.assertEqual(self.wavs(os.path.join(batch_dir, "out")), self.wavs(os.path.join(serial_dir, "out")))
        # Nothing half-written is left beside the result.
        self.assertEqual(sorted(os.listdir(batch_dir)), ["out", "result.jsonl"])

    def wrapped_frostinfo(self, failures, victim="$$"):
        """A frostinfo that is killed (or kills its worker, victim $PPID) on
        its first `failures` calls for each file, and logs every call."""
        wrapped = os.path.join(self.dir, "wrapped")
        os.makedirs(wrapped)
        os.makedirs(os.path.join(self.dir, "flaky"))
        os.symlink(os.path.join(ARGS.bin, "frostplay"), os.path.join(wrapped, "frostplay"))
        script = os.path.join(wrapped, "frostinfo")
        with open(script, "w", encoding="utf-8") as out:
            out.write('#!/bin/sh\n'
                      'mark="$FLAKY_DIR/$(basename "$2")"\n'
                      'echo call >> "$mark"\n'
                      'if [ "$(wc -l < "$mark")" -le %d ]; then kill -KILL %s; sleep 5; fi\n'
                      'exec "%s" "$@"\n' % (failures, victim, os.path.join(ARGS.bin, "frostinfo")))
        os.chmod(script, 0o755)
        return wrapped

    def calls(self, name):
        with open(os.path.join(self.dir, "flaky", name), encoding="utf-8") as log:
            return len(log.readlines())

    def test_a_crashed_tool_is_tried_once_more(self):
        wrapped = self.wrapped_frostinfo(1)
        infos, entries = self.serial(os.path.join(self.dir, "serial"))
        batch_dir = os.path.join(self.dir, "batch")
        os.makedirs(batch_dir)
        done, records = self.batch(batch_dir, self.files[:4], wrapped)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([r["info"] for r in records], infos[:4])
        for f in self.files[:4]:
            self.assertEqual(self.calls(os.path.basename(f)), 2)

    def test_a_task_whose_worker_dies_is_tried_once_more(self):
        for failures, code in ((1, 0), (2, 1)):
            with self.subTest(failures=failures):
                self.tearDown()
                self.setUp()
                wrapped = self.wrapped_frostinfo(failures, "$PPID")
                infos, _ = self.serial(os.path.join(self.dir, "serial"))
                batch_dir = os.path.join(self.dir, "batch")
                os.makedirs(batch_dir)
                done, records = self.batch(batch_dir, self.files[:1], wrapped)
                self.assertEqual(done.returncode, code, done.stderr)
                if failures == 1:
                    self.assertEqual(records[0]["info"], infos[0])
                else:
                    self.assertIn("KilledWorker", records[0]["error"]["detail"])
                self.assertEqual(self.calls(os.path.basename(self.files[0])), 2)

    def test_a_file_that_fails_twice_gets_an_error_record(self):
        wrapped = self.wrapped_frostinfo(2)
        batch_dir = os.path.join(self.dir, "batch")
        os.makedirs(batch_dir)
        done, records = self.batch(batch_dir, self.files[:2], wrapped)
        self.assertEqual(done.returncode, 1)
        for record, f in zip(records, self.files[:2]):
            self.assertEqual(record["file"], f)
            self.assertEqual(record["error"]["what"], "the worker failed twice")
            self.assertIn("frostinfo failed", record["error"]["detail"])
            self.assertEqual(self.calls(os.path.basename(f)), 2)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--script", required=True)
    ARGS, rest = parser.parse_known_args()
    for key in ("bin", "fixtures", "script"):
        setattr(ARGS, key, os.path.abspath(getattr(ARGS, key)))
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("skipped: this Python has no Dask distributed (python3-distributed)")
        sys.exit(SKIP)
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
