#!/usr/bin/env python3
"""Makes tests/fixtures/semantic/: a small CLAPSep component and a small AudioSep
component for the worker and job tests (seed 0, the same bytes on every run).

No research component is available to this project, so each holds author modules
with the signatures and state-dict prefixes the worker programs rely on, torch
checkpoints of tiny networks, a tiny text model, and stand-ins of exactly the
library calls the workers and the author code make (transformers, the CLAP library,
torchlibrosa), in the folder the worker puts first on its module path. The real
loading code of the workers (weights-only loads, prefix rules, strict loads, the
text model redirect) runs against them.

The Python modules are written by hand and kept in the fixture itself (the AudioSep
author folder's transformers stand-in is a link to the CLAPSep one); this program
makes what follows from them: the checkpoints, the text model and the manifests
with their digests. Run it after changing a module.

  semantic_fixture.py [OUT]     (default: tests/fixtures/semantic, in place; another
                                 folder gets the modules copied into it first)

The CLAPSep component doubles as the AudioSep component's dependency folder (its
text model); AudioSep's "dependency_runtime" names it as the machine of the tests
holds it, and a test on host folders rewrites it.
"""

import hashlib
import json
import os
import shutil
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
DEFAULT_OUT = os.path.join(ROOT, "tests", "fixtures", "semantic")
# Where the job tests put the CLAPSep component on the simulated machine.
MACHINE_CLAPSEP = "C:\\Users\\Player\\Components\\clapsep"

WORDS = ["footsteps", "walking", "and", "running", "on", "the", "ground", "gunshots", "gunfire", "shooting",
         "wind", "background", "ambience", "environmental", "noise"]


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content.encode("utf-8") if isinstance(content, str) else content)


def write_json(path, value):
    write(path, json.dumps(value, indent=2, sort_keys=True) + "\n")


def save(path, value):
    import torch

    os.makedirs(os.path.dirname(path), exist_ok=True)
    torch.save(value, path)


def revision(label):
    return hashlib.sha1(label.encode("utf-8")).hexdigest()


def module_state(module, prefix=""):
    return {prefix + k: v.detach().clone() for k, v in module.state_dict().items()}


def import_from(folder, module):
    """`module` imported from the fixture folder, as the worker would import it."""
    import importlib

    sys.path.insert(0, folder)
    try:
        return importlib.import_module(module)
    finally:
        sys.path.remove(folder)


def make_text_model(folder):
    import torch

    vocab = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3}
    for word in WORDS:
        vocab.setdefault(word, len(vocab))
    config = {"hidden_size": 16, "vocab_size": 64}
    write_json(os.path.join(folder, "config.json"), config)
    write_json(os.path.join(folder, "vocab.json"), vocab)
    write(os.path.join(folder, "merges.txt"), "#version: 0.2\nf o\ng u\n")
    save(os.path.join(folder, "pytorch_model.bin"),
         {"embeddings.weight": torch.randn(config["vocab_size"], config["hidden_size"]) * 0.5})


def make_clapsep(out):
    import torch

    text_folder = os.path.join(out, "text-model")
    make_text_model(text_folder)
    save(os.path.join(out, "model", "music_audioset_epoch_15_esc_90.14.pt"),
         {"text_projection.weight": torch.randn(512, 16) * 0.2, "text_projection.bias": torch.zeros(512),
          "audio_projection.weight": torch.randn(512, 64) * 0.2, "audio_projection.bias": torch.zeros(512)})
    decoder = import_from(out, "model.CLAPSep_decoder").HTSAT_Decoder(1024, 513, 640, 3)
    with torch.no_grad():
        decoder.query.weight.mul_(4.0)
        decoder.gain.copy_(torch.linspace(-1.0, 1.0, 513))
    save(os.path.join(out, "model", "best_model.ckpt"), {"state_dict": module_state(decoder, "decoder.")})
    assets = {name: sha(os.path.join(out, name)) for name in (
        "model/CLAPSep.py", "model/CLAPSep_decoder.py", "model/best_model.ckpt",
        "model/music_audioset_epoch_15_esc_90.14.pt")}
    write_json(os.path.join(out, "runtime.json"),
               {"engine": "clapsep-sharedmask-v1", "revision": revision("kova fixture clapsep"), "assets": assets})
    write_json(os.path.join(out, "text-model.json"), {
        "directory": "text-model", "revision": revision("kova fixture text model"),
        "assets": {name: sha(os.path.join(text_folder, name))
                   for name in ("config.json", "pytorch_model.bin", "vocab.json", "merges.txt")}})


def make_audiosep(out, dependency):
    import torch

    author = os.path.join(out, "author")
    write_json(os.path.join(author, "models", "CLAP", "open_clip", "model_configs", "HTSAT-base.json"),
               {"audio_cfg": {"model_type": "HTSAT", "model_name": "base"}, "embed_dim": 512})
    # The text branch the author code builds untrained from the local configuration.
    transformers = import_from(author, "transformers")
    config = transformers.RobertaConfig.from_pretrained(os.path.join(dependency, "text-model"))
    transformers.RobertaModel.from_pretrained = lambda name, *a, **k: transformers.RobertaModel(config)
    clap = import_from(author, "models.CLAP.open_clip").CLAP("HTSAT-base", "roberta")
    separator = import_from(author, "models.resunet").ResUNet30(1, 1, 512)
    with torch.no_grad():
        separator.film.bias.copy_(torch.tensor([1.0, -1.0]))
    state = module_state(clap, "query_encoder.model.")
    state.update(module_state(separator, "ss_model."))
    save(os.path.join(out, "checkpoint", "audiosep_base_4M_steps.ckpt"), {"state_dict": state})
    code = {}
    for root, _, files in os.walk(os.path.join(author, "models")):
        for name in files:
            if name.endswith((".py", ".json", ".gz", ".npy")):
                path = os.path.relpath(os.path.join(root, name), author).replace(os.sep, "/")
                code[path] = sha(os.path.join(root, name))
    write_json(os.path.join(out, "runtime.json"), {
        "engine": "audiosep-reference-balanced-v1", "revision": revision("kova fixture audiosep"),
        "code_assets": code, "dependency_runtime": MACHINE_CLAPSEP})


def copy_modules(out):
    """The fixture's hand-written modules copied into `out` (a link's target as a file)."""
    for root, _, files in os.walk(DEFAULT_OUT):
        for name in files:
            if name.endswith(".py"):
                source = os.path.join(root, name)
                target = os.path.join(out, os.path.relpath(source, DEFAULT_OUT))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(source, target)


def main(args):
    import torch

    sys.dont_write_bytecode = True
    out = os.path.abspath(args[0]) if args else DEFAULT_OUT
    if os.path.realpath(out) != os.path.realpath(DEFAULT_OUT):
        shutil.rmtree(out, ignore_errors=True)
        copy_modules(out)
    torch.manual_seed(0)
    make_clapsep(os.path.join(out, "clapsep"))
    make_audiosep(os.path.join(out, "audiosep"), os.path.join(out, "clapsep"))
    # Nothing the imports compiled stays in the fixture.
    for root, folders, _ in os.walk(out):
        for folder in folders:
            if folder == "__pycache__":
                shutil.rmtree(os.path.join(root, folder))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
