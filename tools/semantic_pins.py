#!/usr/bin/env python3
"""Writes the integrity constants of a prepared local research component into
audio-engine/workers/semantic-pins.json, the one file the engine's constants are
generated from and the worker programs carry.

    tools/semantic_pins.py COMPONENT [--dependency FOLDER]

COMPONENT is the component folder as this machine sees it. Its "runtime.json" names
the kind; only that kind's entry is rewritten. For the AudioSep kind the text model
lives in the trusted dependency component its manifest names; --dependency gives
that folder when the manifest's path is one of another machine.

A build that is to run the component must carry its values: rebuild after this.
Worker programs beside the pins file that hold a constant block between the lines
"# semantic-pins: begin" and "# semantic-pins: end" get their kind's values there too.
"""
import argparse
import hashlib
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PINS = os.path.join(ROOT, "audio-engine", "workers", "semantic-pins.json")
WORKERS = {"clapsep": "clapsep_worker.py", "audiosep": "audiosep_worker.py"}
CLAPSEP_ASSETS = ["model/CLAPSep.py", "model/CLAPSep_decoder.py", "model/best_model.ckpt",
                  "model/music_audioset_epoch_15_esc_90.14.pt"]
TEXT_MODEL_FILES = ["config.json", "pytorch_model.bin", "vocab.json", "merges.txt"]
CODE_EXTENSIONS = (".py", ".json", ".gz", ".npy")
BEGIN, END = "# semantic-pins: begin", "# semantic-pins: end"


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def clapsep_pins(component, manifest):
    text_model = read_json(os.path.join(component, "text-model.json"))
    return {
        "engine": "clapsep-sharedmask-v1",
        "revision": manifest["revision"],
        "assets": {name: digest(os.path.join(component, name)) for name in CLAPSEP_ASSETS},
        "text_model_revision": text_model["revision"],
    }


def code_fingerprint(component):
    author = os.path.join(component, "author")
    assets = []
    for folder, _, files in os.walk(os.path.join(author, "models")):
        for name in files:
            if name.endswith(CODE_EXTENSIONS):
                path = os.path.join(folder, name)
                assets.append((os.path.relpath(path, author).replace(os.sep, "/"), digest(path)))
    sha = hashlib.sha256()
    for relative, value in sorted(assets):
        sha.update(f"{relative}\n{value}\n".encode("utf-8"))
    return sha.hexdigest()


def audiosep_pins(component, manifest, dependency):
    dependency = dependency or manifest["dependency_runtime"]
    text_model = read_json(os.path.join(dependency, "text-model.json"))
    text_folder = os.path.join(dependency, text_model["directory"])
    return {
        "engine": "audiosep-reference-balanced-v1",
        "revision": manifest["revision"],
        "code_fingerprint": code_fingerprint(component),
        "checkpoint_sha256": digest(os.path.join(component, "checkpoint", "audiosep_base_4M_steps.ckpt")),
        "text_model": {name: digest(os.path.join(text_folder, name)) for name in TEXT_MODEL_FILES},
    }


def rewrite_worker(path, values):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if BEGIN not in lines or END not in lines:
        return False
    first, last = lines.index(BEGIN), lines.index(END)
    block = ("PINS = " + json.dumps(values, indent=4)).split("\n")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines[:first + 1] + block + lines[last:]))
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("component")
    parser.add_argument("--dependency")
    args = parser.parse_args()
    manifest = read_json(os.path.join(args.component, "runtime.json"))
    engine = manifest.get("engine")
    if engine == "clapsep-sharedmask-v1":
        kind, values = "clapsep", clapsep_pins(args.component, manifest)
    elif engine == "audiosep-reference-balanced-v1":
        kind, values = "audiosep", audiosep_pins(args.component, manifest, args.dependency)
    else:
        sys.exit(f"runtime.json names no known component kind: {engine!r}")
    pins = read_json(PINS)
    pins[kind] = values
    with open(PINS, "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(pins, indent=2) + "\n")
    print(f"{kind}: pins written to {os.path.relpath(PINS, ROOT)}")
    worker = os.path.join(os.path.dirname(PINS), WORKERS[kind])
    if os.path.exists(worker) and rewrite_worker(worker, values):
        print(f"{kind}: constants of {os.path.relpath(worker, ROOT)} rewritten")


if __name__ == "__main__":
    main()
