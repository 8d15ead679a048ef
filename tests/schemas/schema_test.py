#!/usr/bin/env python3
"""The published schemas against the real program's outputs, and near-miss documents refused.

    schema_test.py BINARY

Runs short tests with every JSON output (report on standard output and in a file, event lines
on standard error), checks that each document and line is valid, then checks that a table of
documents that differ from a valid one by one mistake is refused.
"""

import copy
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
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


REPORT = validator("report")
EVENT = validator("event")
SELFTEST = validator("selftest")


def problems(checker, document):
    return [f"/{'/'.join(map(str, e.absolute_path))}: {e.message}" for e in checker.iter_errors(document)]


def wait_for_interrupt_handler(pid, deadline_s=30):
    """Waits until the process catches SIGINT (its SigCgt mask), or fails after the deadline."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        with open(f"/proc/{pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("SigCgt:") and int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)):
                    return
        time.sleep(0.01)
    raise AssertionError(f"process {pid} installed no SIGINT handler within {deadline_s} s")


class Outputs:
    """The outputs of one real run, made once and shared by the tests."""

    runs = None

    @classmethod
    def get(cls):
        if cls.runs is None:
            cls.runs = []
            with tempfile.TemporaryDirectory() as folder:
                commands = [
                    ["run", "cpu", "--seconds", "2", "--threads", "1", "--events", "--json", "a.json"],
                    ["run", "memory", "--seconds", "1", "--mib", "4", "--events"],
                    ["run", "storage", "--seconds", "1", "--mib", "1", "--directory", "absent", "--events"],
                    ["run", "power", "--seconds", "1", "--max-temp-c", "20", "--events"],
                ]
                for arguments in commands:
                    done = subprocess.run([BINARY, *arguments], cwd=folder, capture_output=True, text=True, timeout=60)
                    cls.runs.append((arguments, done.stdout, done.stderr))
                # A run stopped by Ctrl-C still prints its report.
                child = subprocess.Popen([BINARY, "run", "cpu-ram", "--seconds", "30", "--mib", "4", "--events"],
                                         cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                # Interrupted once its handler is installed and its first sample is out, so the
                # report holds a test that was stopped while it ran.
                wait_for_interrupt_handler(child.pid)
                first_event = child.stderr.readline()
                child.send_signal(signal.SIGINT)
                out, err = child.communicate(timeout=30)
                cls.runs.append((["run", "cpu-ram", "(interrupted)"], out, first_event + err))
                with open(os.path.join(folder, "a.json"), encoding="utf-8") as handle:
                    cls.runs.append((["a.json"], handle.read(), ""))
        return cls.runs


class RealOutputs(unittest.TestCase):
    def test_every_report_and_event_line_is_valid(self):
        statuses = set()
        event_lines = 0
        for arguments, out, err in Outputs.get():
            with self.subTest(" ".join(arguments)):
                report = json.loads(out)
                self.assertEqual(problems(REPORT, report), [])
                statuses.update(row["status"] for row in report["results"])
                for line in err.splitlines():
                    self.assertEqual(problems(EVENT, json.loads(line)), [], line)
                    event_lines += 1
        # The runs above end in these outcomes; the events came from the ones that ran.
        self.assertTrue({"passed", "cancelled", "unavailable"} <= statuses, statuses)
        self.assertGreater(event_lines, 3)


def mutated(document, path, change):
    """`document` with `change(parent, key)` applied at `path` (a list of keys and indexes)."""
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
    def base(self):
        arguments, out, err = Outputs.get()[0]
        report = json.loads(out)
        self.assertTrue(report["results"][0]["samples"], "the base run has samples")
        self.assertTrue(report["results"][0]["samples"][0]["measurements"], "the base sample has readings")
        return report, json.loads(err.splitlines()[0])

    def test_report_near_misses_are_refused(self):
        report, _ = self.base()
        self.assertEqual(problems(REPORT, report), [])
        row = ["results", 0]
        sample = row + ["samples", 0]
        cases = [
            ("missing schema_version", ["schema_version"], remove),
            ("schema_version 2", ["schema_version"], setter(2)),
            ("tool_version as a number", ["tool_version"], setter(62)),
            ("negative start", ["started_at_unix_s"], setter(-1)),
            ("start as text", ["started_at_unix_s"], setter("1700000000")),
            ("unknown top-level key", ["extra"], setter(True)),
            ("missing host", ["host"], remove),
            ("missing host processor", ["host", "processor"], remove),
            ("logical processors as a float", ["host", "logical_processors"], setter(2.5)),
            ("volume without mount", ["host", "volumes"], setter([{"filesystem": "ext4", "total_bytes": 1, "available_bytes": 1}])),
            ("sensor with null reading", ["host", "sensors"], setter([{"label": "x", "celsius": None}])),
            ("results not an array", ["results"], setter({})),
            ("unknown status", row + ["status"], setter("ok")),
            ("status in capitals", row + ["status"], setter("PASSED")),
            ("missing status", row + ["status"], remove),
            ("unknown kind", row + ["configuration", "kind"], setter("gpu")),
            ("command-line kind name", row + ["configuration", "kind"], setter("cpu-ram")),
            ("seconds as text", row + ["configuration", "seconds"], setter("2")),
            ("missing detail", row + ["detail"], remove),
            ("detail as a number", row + ["detail"], setter(1)),
            ("unknown work unit", row + ["work_unit"], setter("verified_things")),
            ("negative verified work", row + ["verified_work"], setter(-5)),
            ("extra key in a row", row + ["note"], setter("x")),
            ("sample without elapsed_ms", sample + ["elapsed_ms"], remove),
            ("cpu_percent as text", sample + ["cpu_percent"], setter("50")),
            ("reading with an unknown unit", sample + ["measurements", 0, "unit"], setter("GHz")),
            ("reading with an unknown group", sample + ["measurements", 0, "group"], setter("disk")),
            ("reading without id", sample + ["measurements", 0, "id"], remove),
        ]
        for name, path, change in cases:
            with self.subTest(name):
                self.assertNotEqual(problems(REPORT, mutated(report, path, change)), [])

    def test_event_near_misses_are_refused(self):
        _, event = self.base()
        self.assertEqual(problems(EVENT, event), [])
        cases = [
            ("other event name", ["event"], setter("result")),
            ("missing event", ["event"], remove),
            ("missing test_index", ["test_index"], remove),
            ("negative test_index", ["test_index"], setter(-1)),
            ("unknown kind", ["kind"], setter("disk")),
            ("missing sample", ["sample"], remove),
            ("sample missing verified_work", ["sample", "verified_work"], remove),
            ("temperature as text", ["sample", "cpu_temperature_c"], setter("40")),
            ("extra key", ["status"], setter("passed")),
        ]
        for name, path, change in cases:
            with self.subTest(name):
                self.assertNotEqual(problems(EVENT, mutated(event, path, change)), [])


class SelfTestDocument(unittest.TestCase):
    """The self-test's own document, from one real run, and near misses of it."""

    document = None

    @classmethod
    def get(cls):
        if cls.document is None:
            with tempfile.TemporaryDirectory() as folder:
                done = subprocess.run([BINARY, "selftest", "--directory", folder], capture_output=True, text=True,
                                      timeout=120)
            cls.document = json.loads(done.stdout)
        return cls.document

    def test_the_real_document_is_valid(self):
        document = self.get()
        self.assertEqual(problems(SELFTEST, document), [])
        self.assertEqual({v["outcome"] for v in document["verifiers"]} - {"passed", "unavailable"}, set())

    def test_near_misses_are_refused(self):
        document = self.get()
        passed = next(i for i, v in enumerate(document["verifiers"]) if v["outcome"] == "passed")
        entry = ["verifiers", passed]
        cases = [
            ("unknown verdict", ["verdict"], setter("ok")),
            ("missing verifiers", ["verifiers"], remove),
            ("unknown verifier", entry + ["verifier"], setter("disk")),
            ("passed without detection", entry + ["detected"], setter(False)),
            ("passed but misplaced", entry + ["located"], setter(False)),
            ("passed with a failed clean run", entry + ["clean", "status"], setter("failed")),
            ("passed with a reason", entry + ["reason"], setter("x")),
            ("negative detection time", entry + ["detection_ms"], setter(-1)),
            ("unknown reread", entry + ["facts"], setter({"reread": "stuck"})),
            ("an unknown fact as null", entry + ["facts"], setter({"worker": None})),
            ("a fact the writer does not know", entry + ["facts"], setter({"sector": 3})),
            ("a wider value", entry + ["facts"], setter({"value_bits": 16})),
            ("unknown location kind", entry + ["fault", "location_kind"], setter("sector")),
            ("extra key", entry + ["note"], setter("x")),
        ]
        for name, path, change in cases:
            with self.subTest(name):
                self.assertNotEqual(problems(SELFTEST, mutated(document, path, change)), [])
        unavailable = copy.deepcopy(document["verifiers"][passed])
        unavailable.update({"outcome": "unavailable", "reason": None})
        self.assertNotEqual(problems(SELFTEST, {**document, "verifiers": [unavailable]}), [])


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
