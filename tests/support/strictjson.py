#!/usr/bin/python3 -IS
"""Checks that a JSON text the agent wrote carries the values of the text it came from.

Usage: strictjson.py EXPECTED ACTUAL [MEMBER]

ACTUAL must be strict JSON: no raw control characters in strings, no NaN or Infinity, no
duplicate keys, nothing after the value. With MEMBER, ACTUAL's member of that name is compared.
Integers must come back as integers of the same value, other numbers as numbers of the same
double value; everything else must be equal. Exit 0 when they match; otherwise 1 with the first
difference on standard output.
"""
import json
import sys


def no_constants(name):
    raise ValueError("not JSON: " + name)


def no_duplicates(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate keys: %r" % keys)
    return dict(pairs)


def strict(path):
    with open(path, "rb") as handle:
        text = handle.read().decode("utf-8")
    return json.loads(text, parse_constant=no_constants, object_pairs_hook=no_duplicates)


def difference(expected, actual, where):
    if isinstance(expected, bool) or isinstance(actual, bool):
        same = type(expected) is type(actual) and expected == actual
    elif isinstance(expected, int):
        same = type(actual) is int and actual == expected
    elif isinstance(expected, float):
        same = type(actual) in (int, float) and float(actual) == expected
    elif isinstance(expected, dict):
        if not isinstance(actual, dict) or sorted(expected) != sorted(actual):
            return "%s: members %r, expected %r" % (where, sorted(actual) if isinstance(actual, dict) else actual,
                                                    sorted(expected))
        for key in expected:
            found = difference(expected[key], actual[key], where + "/" + key)
            if found:
                return found
        return None
    elif isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            return "%s: %r, expected %r" % (where, actual, expected)
        for index, item in enumerate(expected):
            found = difference(item, actual[index], "%s[%d]" % (where, index))
            if found:
                return found
        return None
    else:
        same = type(expected) is type(actual) and expected == actual
    return None if same else "%s: %r, expected %r" % (where, actual, expected)


def main():
    try:
        expected = strict(sys.argv[1])
        actual = strict(sys.argv[2])
        if len(sys.argv) > 3:
            actual = actual[sys.argv[3]]
    except (ValueError, KeyError, TypeError, UnicodeDecodeError) as error:
        print("not strict JSON: %s" % error)
        return 1
    found = difference(expected, actual, "")
    if found:
        print(found)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
