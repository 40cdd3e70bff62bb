# Prints the image URL that the fake controller holds in its virtual DVD drive, or nothing: the
# first resource whose "MediaTypes" lists "DVD" (any case) and whose "Image" is not null. Run by
# the fake mount tools as `/usr/bin/python3 -IS heldimage.py`. The fake REST tool replaces
# state.json as a whole, so it is read without the fake's lock.
import json
import os
import sys


def state_file():
    home = os.environ.get("ORVREST_FAKE_HOME")
    if home:
        return os.path.join(home, "state.json")
    root = os.environ.get("ORVZELT_TEST_ROOT", "")
    return root + "/opt/orv/orvzelt/orvrest/fake_state/state.json"


def held_image(state):
    resources = state.get("resources") if isinstance(state, dict) else None
    if not isinstance(resources, dict):
        return None
    for value in resources.values():
        if not isinstance(value, dict):
            continue
        types = value.get("MediaTypes")
        if not isinstance(types, list):
            continue
        if any(isinstance(t, str) and t.upper() == "DVD" for t in types) and value.get("Image") is not None:
            return str(value["Image"])
    return None


def main():
    try:
        with open(state_file(), encoding="utf-8") as f:
            state = json.load(f)
    except (OSError, ValueError):
        return 0
    image = held_image(state)
    if image:
        sys.stdout.write(image + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
