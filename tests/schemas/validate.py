#!/usr/bin/env python3
"""Validates JSON documents against one of the program's published schemas.

    validate.py SCHEMA FILE...          each FILE holds one document
    validate.py --lines SCHEMA FILE...  each line of each FILE is one document

Prints one line per problem and exits 1 when there is one, 0 when every document is valid.
The validator is JSON Schema draft 2020-12's own (python3-jsonschema); nothing is fetched: a
schema may refer to the others of its folder by their names ("hardware.schema.json").
"""

import json
import pathlib
import sys

from jsonschema import Draft202012Validator


def documents(paths, lines):
    for path in paths:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        if not lines:
            yield path, text
            continue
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


def main(arguments):
    lines = bool(arguments) and arguments[0] == "--lines"
    if lines:
        arguments = arguments[1:]
    if len(arguments) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(arguments[0], encoding="utf-8") as handle:
        schema = json.load(handle)
    Draft202012Validator.check_schema(schema)
    validator = validator_with_neighbours(schema, pathlib.Path(arguments[0]).parent)
    problems = 0
    checked = 0
    for where, text in documents(arguments[1:], lines):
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
