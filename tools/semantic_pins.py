#!/usr/bin/env python3
"""Keeps the integrity constants of the local research component kinds in
audio-engine/workers/semantic-pins.json, the one file the engine's constants are
generated from (cmake/semantic_pins.cmake), and the worker programs equal to it.

  semantic_pins.py                 rewrites the constant block of both workers
  semantic_pins.py --check         exits 1, naming the workers whose block differs
  semantic_pins.py COMPONENT... [--dependency DIR]
                                   takes the pins of prepared components (their
                                   runtime.json says which kind), writes them into
                                   semantic-pins.json and rewrites both workers;
                                   DIR stands for an AudioSep component's
                                   "dependency_runtime" when that names a folder of
                                   another machine

A build that is to run a user's component must carry that component's pins.
"""

import hashlib
import json
import os
import sys
import types

WORKERS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "audio-engine", "workers")
PINS_FILE = os.path.join(WORKERS_DIR, "semantic-pins.json")
WORKERS = {"clapsep": "clapsep_worker.py", "audiosep": "audiosep_worker.py"}
# The module check both workers share, spliced in where this line stands in each.
SHARED = "worker_modules.py"
MODULE_CHECK = "# MODULE CHECK (worker_modules.py is spliced in here)\n"
BEGIN = "# BEGIN PINS"
END = "# END PINS"
CLAPSEP_ASSETS = ("model/CLAPSep.py", "model/CLAPSep_decoder.py", "model/best_model.ckpt",
                  "model/music_audioset_epoch_15_esc_90.14.pt")
TEXT_MODEL_FILES = ("config.json", "pytorch_model.bin", "vocab.json", "merges.txt")


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1024 * 1024), b""):
            h.update(block)
    return h.hexdigest()


def read_text(path):
    with open(path, "r", encoding="utf-8") as f:
        return f.read()


def program(kind):
    """The runnable worker program of `kind`: its file with the shared module check in
    place of its marker line, as cmake/embed_workers.cmake embeds it."""
    text = read_text(os.path.join(WORKERS_DIR, WORKERS[kind]))
    if text.count(MODULE_CHECK) != 1:
        raise ValueError(WORKERS[kind] + " must hold its module check marker line once")
    return text.replace(MODULE_CHECK, read_text(os.path.join(WORKERS_DIR, SHARED)))


def load(kind):
    """The worker program of `kind` as a module (not registered in sys.modules)."""
    worker = types.ModuleType(kind + "_worker")
    exec(compile(program(kind), os.path.join(WORKERS_DIR, WORKERS[kind]), "exec"), worker.__dict__)
    return worker


def importable_files(folder):
    """What the workers' module check walks (one definition, the worker's own)."""
    return load("clapsep").importable_files(folder)


def module_pins(folder):
    """The digest of every file a worker's module search could load through `folder`."""
    return {path: digest(os.path.join(folder, path)) for path in importable_files(folder)}


def read_json(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


def block_text(pins):
    return "PINS = " + json.dumps(pins, indent=4, sort_keys=True) + "\n"


def rewritten(program, pins):
    """The program with its constant block replaced by `pins`."""
    start = program.index(BEGIN)
    body = program.index("\n", start) + 1
    end = program.index(END, body)
    return program[:body] + block_text(pins) + program[end:]


def clapsep_pins(component):
    manifest = read_json(os.path.join(component, "runtime.json"))
    text_model = read_json(os.path.join(component, "text-model.json"))
    return {
        "assets": {name: digest(os.path.join(component, name)) for name in CLAPSEP_ASSETS},
        "engine": "clapsep-sharedmask-v1",
        "modules": module_pins(component),
        "revision": manifest["revision"],
        "text_model_revision": text_model["revision"],
    }


def audiosep_pins(component, dependency=None):
    manifest = read_json(os.path.join(component, "runtime.json"))
    fingerprint = hashlib.sha256()
    for path in sorted(manifest["code_assets"]):
        actual = digest(os.path.join(component, "author", path))
        if actual != manifest["code_assets"][path]:
            sys.exit("semantic_pins: " + path + " does not match its manifest digest")
        fingerprint.update((path + "\n" + actual + "\n").encode("utf-8"))
    dependency = dependency or manifest["dependency_runtime"]
    text_model = read_json(os.path.join(dependency, "text-model.json"))
    folder = os.path.join(dependency, text_model["directory"])
    return {
        "checkpoint_sha256": digest(os.path.join(component, "checkpoint", "audiosep_base_4M_steps.ckpt")),
        "code_fingerprint": fingerprint.hexdigest(),
        "engine": "audiosep-reference-balanced-v1",
        "modules": module_pins(os.path.join(component, "author")),
        "revision": manifest["revision"],
        "text_model": {name: digest(os.path.join(folder, name)) for name in TEXT_MODEL_FILES},
    }


def component_pins(component, dependency=None):
    engine = read_json(os.path.join(component, "runtime.json")).get("engine")
    if engine == "clapsep-sharedmask-v1":
        return "clapsep", clapsep_pins(component)
    if engine == "audiosep-reference-balanced-v1":
        return "audiosep", audiosep_pins(component, dependency)
    sys.exit("semantic_pins: " + component + " holds no known component (engine " + repr(engine) + ")")


def main(args):
    pins = read_json(PINS_FILE)
    check = args == ["--check"]
    dependency = None
    if "--dependency" in args:
        at = args.index("--dependency")
        dependency = os.path.abspath(args[at + 1])
        args = args[:at] + args[at + 2:]
    if args and not check:
        for component in args:
            kind, values = component_pins(os.path.abspath(component), dependency)
            pins[kind].update(values)
        with open(PINS_FILE, "w", encoding="utf-8") as f:
            f.write(json.dumps(pins, indent=2, sort_keys=True) + "\n")
    differing = []
    for kind, name in WORKERS.items():
        path = os.path.join(WORKERS_DIR, name)
        text = read_text(path)
        wanted = rewritten(text, pins[kind])
        if wanted == text:
            continue
        if check:
            differing.append(name)
            continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(wanted)
    if differing:
        print("semantic_pins: constants differ from semantic-pins.json in " + ", ".join(differing) +
              "; run tools/semantic_pins.py", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
