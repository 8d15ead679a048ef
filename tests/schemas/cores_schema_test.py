#!/usr/bin/env python3
"""The cores document's schema against the real program's outputs, and near-miss documents refused.

    cores_schema_test.py BINARY
"""

import copy
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import unittest

from jsonschema import Draft202012Validator

from validate import validator_with_neighbours

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "..", "..", "schemas")
BINARY = None


def validator(name):
    with open(os.path.join(SCHEMAS, f"{name}.schema.json"), encoding="utf-8") as handle:
        schema = json.load(handle)
    Draft202012Validator.check_schema(schema)
    return validator_with_neighbours(schema, pathlib.Path(SCHEMAS))


CORES = validator("cores")
EVENT = validator("event")


def problems(document, checker=CORES):
    return [f"/{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in checker.iter_errors(document)]


class Outputs:
    runs = None

    @classmethod
    def get(cls):
        if cls.runs is None:
            cls.runs = {}
            with tempfile.TemporaryDirectory() as folder:
                done = subprocess.run([BINARY, "cores", "--seconds", "2", "--cores", "0-1", "--json", "c.json", "--events"],
                                      cwd=folder, capture_output=True, text=True, timeout=60)
                cls.runs["both"] = (done.returncode, done.stdout, done.stderr)
                with open(os.path.join(folder, "c.json"), encoding="utf-8") as handle:
                    cls.runs["file"] = (0, handle.read(), "")
                done = subprocess.run([BINARY, "cores", "--seconds", "1", "--cores", "0", "--workload", "linpack",
                                       "--threads", "2", "--order", "sequential", "--max-temp", "120"],
                                      cwd=folder, capture_output=True, text=True, timeout=60)
                cls.runs["linpack"] = (done.returncode, done.stdout, done.stderr)
                # Stopped by Ctrl-C once the first sample is out: the document is still printed.
                child = subprocess.Popen([BINARY, "cores", "--seconds", "30", "--events"], cwd=folder,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                first_event = child.stderr.readline()
                child.send_signal(signal.SIGINT)
                out, err = child.communicate(timeout=30)
                cls.runs["interrupted"] = (child.returncode, out, first_event + err)
        return cls.runs


class RealOutputs(unittest.TestCase):
    def test_every_document_and_event_line_is_valid(self):
        verdicts = set()
        for name, (status, out, err) in Outputs.get().items():
            with self.subTest(name):
                document = json.loads(out)
                self.assertEqual(problems(document), [])
                verdicts.update(slot["verdict"] for slot in document["slots"])
                for line in err.splitlines():
                    if line.startswith("{"):
                        self.assertEqual(problems(json.loads(line), EVENT), [], line)
        self.assertTrue({"passed", "cancelled"} <= verdicts, verdicts)

    def test_the_documents_say_what_ran(self):
        status, out, _ = Outputs.get()["both"]
        document = json.loads(out)
        self.assertEqual(status, 0)
        self.assertEqual([slot["core"] for slot in document["slots"]], [0, 1])
        for slot in document["slots"]:
            self.assertEqual(slot["observed_processors"], slot["pinned_processors"])
            self.assertEqual([part["result"]["configuration"]["kind"] for part in slot["parts"]], ["cpu", "linpack"])
        status, out, _ = Outputs.get()["interrupted"]
        self.assertEqual(status, 130)
        self.assertTrue(json.loads(out)["interrupted"])


def mutated(document, path, change):
    out = copy.deepcopy(document)
    parent = out
    for key in path[:-1]:
        parent = parent[key]
    change(parent, path[-1])
    return out


def remove(parent, key):
    del parent[key]


def setter(value):
    def change(parent, key):
        parent[key] = value
    return change


class NearMisses(unittest.TestCase):
    def test_near_misses_are_refused(self):
        document = json.loads(Outputs.get()["both"][1])
        self.assertEqual(problems(document), [])
        cases = [
            (["format"], setter("zirtavo-check-journal")),
            (["settings", "threads"], setter(3)),
            (["settings", "workload"], setter("memory")),
            (["settings", "cores"], setter([])),
            (["topology", "cores", 0, "kind"], setter("big")),
            (["topology", "cores", 0, "logical_processors"], setter([])),
            (["topology", "excluded"], setter([{"logical_processor": 3}])),
            (["slots", 0, "verdict"], setter("ok")),
            (["slots", 0, "verdict_text"], setter("passed")),
            (["slots", 0, "pinned_processors"], setter([0, 1, 2])),
            (["slots", 0, "observed_processors"], setter([1, 1])),
            (["slots", 0, "highest_mhz"], setter(0)),
            (["slots", 0, "parts", 0, "result", "status"], setter("fine")),
            (["slots", 0, "parts", 0, "result", "configuration", "kind"], setter("memory")),
            (["slots", 0, "parts", 0, "failure"], setter({"worker": "one"})),
            (["slots", 0, "round"], setter(0)),
            (["slots", 0], remove),
            (["failures"], setter(["Core 5 : failed"])),
            (["slower_cores"], setter(["Cœur 1 (processeur logique 1) : lent"])),
            (["exit_status"], setter(2)),
            (["surplus"], setter(1)),
        ]
        for path, change in cases:
            with self.subTest("/".join(map(str, path))):
                if path == ["slots", 0]:
                    bad = mutated(document, ["slots", 0, "parts"], remove)
                else:
                    bad = mutated(document, path, change)
                self.assertNotEqual(problems(bad), [])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
