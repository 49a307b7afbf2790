#!/usr/bin/python3
"""Reads Prometheus's text format from the standard input with the parser of
Prometheus's own Python client, and writes what it read as JSON: a list of
families, each with its name, type, help and samples (name, labels, value as
Python writes a float, timestamp). Exits 1 with the parser's complaint on the
standard error when the text does not parse."""
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

try:
    families = [
        {
            "name": family.name,
            "type": family.type,
            "help": family.documentation,
            "samples": [
                {
                    "name": sample.name,
                    "labels": sample.labels,
                    "value": repr(sample.value),
                    "timestamp": sample.timestamp,
                }
                for sample in family.samples
            ],
        }
        for family in text_string_to_metric_families(sys.stdin.read())
    ]
except Exception as error:  # the parser raises ValueError and others
    print(f"{type(error).__name__}: {error}", file=sys.stderr)
    sys.exit(1)
json.dump(families, sys.stdout)
