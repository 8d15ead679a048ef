#!/usr/bin/env python3
"""Validates JSON documents against the program's published schemas.

    validate.py SCHEMA FILE...          each FILE holds one document
    validate.py --lines SCHEMA FILE...  each line of each FILE is one document
    validate.py --batch MANIFEST        each line of MANIFEST is "document" or "lines", a tab,
                                        a SCHEMA, a tab and a FILE, read as above: documents
                                        of several schemas checked by one process

Prints one line per problem and exits 1 when there is one, 0 when every document is valid.
The validator is JSON Schema draft 2020-12's own (python3-jsonschema); nothing is fetched: a
schema may refer to the others of its folder by their names ("hardware.schema.json").
"""

import json
import pathlib
import sys

from jsonschema import Draft202012Validator


def documents(path, lines):
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    if not lines:
        yield path, text
        return
    for number, line in enumerate(text.splitlines(), start=1):
        yield f"{path}:{number}", line


def validator_with_neighbours(schema, folder):
    """A validator of `schema` that finds every schema of `folder` by its $id."""
    neighbours = {}
    for path in sorted(folder.glob("*.schema.json")):
        with open(path, encoding="utf-8") as handle:
            other = json.load(handle)
        if "$id" in other:
            neighbours[other["$id"]] = other
    try:
        from referencing import Registry, Resource
    except ImportError:
        # Before the `referencing` package, the resolver took a store of documents by address.
        from jsonschema import RefResolver

        resolver = RefResolver.from_schema(schema, store=neighbours)
        return Draft202012Validator(schema, resolver=resolver)
    registry = Registry().with_resources(
        (address, Resource.from_contents(document)) for address, document in neighbours.items()
    )
    return Draft202012Validator(schema, registry=registry)


def checks(arguments):
    """The (schema, file, lines) triples the command line asks for, or None when it is wrong."""
    if len(arguments) == 2 and arguments[0] == "--batch":
        triples = []
        with open(arguments[1], encoding="utf-8") as handle:
            for entry in handle.read().splitlines():
                parts = entry.split("\t")
                if len(parts) != 3 or parts[0] not in ("document", "lines"):
                    return None
                triples.append((parts[1], parts[2], parts[0] == "lines"))
        return triples
    lines = bool(arguments) and arguments[0] == "--lines"
    if lines:
        arguments = arguments[1:]
    if len(arguments) < 2:
        return None
    return [(arguments[0], path, lines) for path in arguments[1:]]


def main(arguments):
    triples = checks(arguments)
    if triples is None:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    validators = {}
    problems = 0
    checked = 0
    for schema_path, path, lines in triples:
        if schema_path not in validators:
            with open(schema_path, encoding="utf-8") as handle:
                schema = json.load(handle)
            Draft202012Validator.check_schema(schema)
            validators[schema_path] = validator_with_neighbours(schema, pathlib.Path(schema_path).parent)
        validator = validators[schema_path]
        for where, text in documents(path, lines):
            checked += 1
            try:
                document = json.loads(text)
            except ValueError as error:
                print(f"{where}: not JSON: {error}")
                problems += 1
                continue
            for error in validator.iter_errors(document):
                location = "/".join(str(part) for part in error.absolute_path)
                print(f"{where}: /{location}: {error.message}")
                problems += 1
    if checked == 0:
        print("no document to check")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
