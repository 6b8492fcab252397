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

  semantic_fixture.py [OUT]     (default: tests/fixtures/semantic)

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

TRANSFORMERS = '''"""Stand-in of the transformers calls the worker and the author code make: a
RoBERTa-shaped text model (embedding and mean pooling) read from a local folder,
its word tokenizer, and the BERT and BART tokenizer factories the CLAP library
touches at import."""
import json
import os

import torch


def _config(folder):
    with open(os.path.join(folder, "config.json"), "r", encoding="utf-8") as f:
        return RobertaConfig(**json.load(f))


class RobertaConfig:
    def __init__(self, vocab_size=64, hidden_size=16, **_):
        self.vocab_size = vocab_size
        self.hidden_size = hidden_size

    @classmethod
    def from_pretrained(cls, folder, local_files_only=False, **_):
        return _config(folder)


class RobertaModel(torch.nn.Module):
    def __init__(self, config):
        super().__init__()
        self.config = config
        self.embeddings = torch.nn.Embedding(config.vocab_size, config.hidden_size)

    @classmethod
    def from_pretrained(cls, folder, local_files_only=False, **_):
        model = cls(_config(folder))
        state = torch.load(os.path.join(folder, "pytorch_model.bin"), map_location="cpu", weights_only=True)
        model.load_state_dict(state)
        return model

    def forward(self, input_ids, attention_mask=None):
        hidden = self.embeddings(input_ids)
        mask = torch.ones_like(input_ids) if attention_mask is None else attention_mask
        weights = mask.unsqueeze(-1).to(hidden.dtype)
        pooled = (hidden * weights).sum(1) / weights.sum(1).clamp(min=1)
        return {"last_hidden_state": hidden, "pooler_output": pooled}


class RobertaTokenizer:
    def __init__(self, vocab):
        self.vocab = vocab

    @classmethod
    def from_pretrained(cls, folder, local_files_only=False, **_):
        with open(os.path.join(folder, "vocab.json"), "r", encoding="utf-8") as f:
            return cls(json.load(f))

    def __call__(self, texts, padding=None, truncation=False, max_length=None, return_tensors=None):
        texts = [texts] if isinstance(texts, str) else list(texts)
        rows = [[0] + [self.vocab.get(w, 3) for w in t.replace(",", " ").split()] + [2] for t in texts]
        width = max_length if padding == "max_length" and max_length else max(len(r) for r in rows)
        if truncation and max_length:
            rows = [r[:max_length] for r in rows]
        ids = [r + [1] * (width - len(r)) for r in rows]
        mask = [[1] * len(r) + [0] * (width - len(r)) for r in rows]
        return {"input_ids": torch.tensor(ids), "attention_mask": torch.tensor(mask)}


class AutoTokenizer(RobertaTokenizer):
    pass


class AutoModel(RobertaModel):
    pass


class AutoConfig(RobertaConfig):
    pass


class BertTokenizer:
    @classmethod
    def from_pretrained(cls, name, **_):
        raise OSError("no network: " + name)


class BartTokenizer(BertTokenizer):
    pass
'''

CLAP_EMBEDDINGS = '''

def _unit(x):
    return x / x.norm(dim=-1, keepdim=True).clamp(min=1e-12)


def _band_energies(audio, bands=64):
    spectrum = torch.fft.rfft(audio.float(), dim=-1).abs()
    width = max(1, spectrum.shape[-1] // bands)
    trimmed = spectrum[..., : width * bands].reshape(audio.shape[0], bands, width)
    return torch.log1p(trimmed.mean(-1))
'''

LAION_CLAP = '''"""Stand-in of the CLAP library (1.1.7) calls the CLAPSep author code makes: a
module with a RoBERTa text branch and a band-energy audio branch, each projected
to 512 dimensions. Like the library it builds the BERT and BART tokenizers when it
is imported, without using them."""
import torch
import transformers

_bert = transformers.BertTokenizer.from_pretrained("bert-base-uncased")
_bart = transformers.BartTokenizer.from_pretrained("facebook/bart-base")
''' + CLAP_EMBEDDINGS + '''

class CLAP_Module(torch.nn.Module):
    def __init__(self, enable_fusion=False, amodel="HTSAT-base", tmodel="roberta"):
        super().__init__()
        self.tokenize = transformers.RobertaTokenizer.from_pretrained("roberta-base")
        self.text_branch = transformers.RobertaModel.from_pretrained("roberta-base")
        self.text_projection = torch.nn.Linear(self.text_branch.config.hidden_size, 512)
        self.audio_projection = torch.nn.Linear(64, 512)

    def load_ckpt(self, ckpt):
        state = torch.load(ckpt, map_location="cpu")
        missing, unexpected = self.load_state_dict(state, strict=False)
        if unexpected or [k for k in missing if not k.startswith("text_branch.")]:
            raise RuntimeError("CLAP checkpoint does not fit")

    def get_text_embedding(self, texts, use_tensor=False):
        tokens = self.tokenize(texts, padding="max_length", truncation=True, max_length=77, return_tensors="pt")
        return _unit(self.text_projection(self.text_branch(**tokens)["pooler_output"]))

    def get_audio_embedding_from_data(self, x, use_tensor=False):
        return _unit(self.audio_projection(_band_energies(torch.as_tensor(x))))
'''

TORCHLIBROSA_STFT = '''"""Stand-in of torchlibrosa's STFT module: real and imaginary parts as
(batch, 1, frames, bins)."""
import torch


class STFT(torch.nn.Module):
    def __init__(self, n_fft=1024, hop_length=320, win_length=1024, window="hann", center=True,
                 pad_mode="reflect", freeze_parameters=True):
        super().__init__()
        self.n_fft, self.hop_length, self.center, self.pad_mode = n_fft, hop_length, center, pad_mode
        self.register_buffer("window", torch.hann_window(win_length))

    def forward(self, x):
        spectrum = torch.stft(x, self.n_fft, self.hop_length, window=self.window, center=self.center,
                              pad_mode=self.pad_mode, return_complex=True)
        spectrum = spectrum.transpose(1, 2).unsqueeze(1)
        return spectrum.real, spectrum.imag
'''

CLAPSEP_MODEL = '''"""CLAPSep, small: the CLAP model for queries, an audio branch of strided
convolutions whose feature maps the decoder takes, and a mask decoder conditioned
on the concatenated positive and negative query embedding."""
import torch
import torchaudio

import laion_clap
from torchlibrosa.stft import STFT

from model.CLAPSep_decoder import HTSAT_Decoder


class AudioBranch(torch.nn.Module):
    def __init__(self, embed_dim, depths):
        super().__init__()
        layers = []
        channels = 1
        for depth in depths:
            layers.append(torch.nn.Conv1d(channels, embed_dim, 8, stride=4 * depth))
            channels = embed_dim
        self.layers = torch.nn.ModuleList(layers)

    def forward(self, audio):
        x = audio.reshape(audio.shape[0], 1, -1)
        features = []
        for layer in self.layers:
            x = torch.tanh(layer(x))
            features.append(x)
        return features


class CLAPSep(torch.nn.Module):
    def __init__(self, model_config, CLAP_path):
        super().__init__()
        self.clap_model = laion_clap.CLAP_Module(enable_fusion=False, amodel="HTSAT-base")
        self.clap_model.load_ckpt(CLAP_path)
        self.audio_branch = AudioBranch(model_config["encoder_embed_dim"], model_config["depths"])
        self.resampler = torchaudio.transforms.Resample(32000, 48000)
        self.stft = STFT(n_fft=1024, hop_length=320, win_length=1024)
        self.decoder = HTSAT_Decoder(lan_embed_dim=model_config["lan_embed_dim"], n_bins=513,
                                     d_attn=model_config["d_attn"], n_layers=model_config["n_masker_layer"])

    def wav2spec(self, wav):
        real, imag = self.stft(wav)
        magnitude = torch.sqrt(real ** 2 + imag ** 2).squeeze(1)
        return magnitude, torch.atan2(imag, real).squeeze(1)
'''

CLAPSEP_DECODER = '''"""The CLAPSep mask decoder, small: a mask per frame and bin from the mixture's
magnitude, the query embedding and the deepest audio feature map."""
import torch


class HTSAT_Decoder(torch.nn.Module):
    def __init__(self, lan_embed_dim, n_bins, d_attn, n_layers):
        super().__init__()
        self.query = torch.nn.Linear(lan_embed_dim, n_bins)
        self.gain = torch.nn.Parameter(torch.ones(n_bins))
        self.bias = torch.nn.Parameter(torch.zeros(n_bins))

    def forward(self, deepest, skips, embedding, magnitude):
        level = deepest.mean()
        logits = self.gain * torch.log1p(magnitude) + self.query(embedding).unsqueeze(1) + self.bias + 0 * level
        return torch.sigmoid(logits)
'''

OPEN_CLIP = '''"""The AudioSep CLAP model, small: a RoBERTa text branch and a band-energy audio
branch projected to 512 dimensions."""
import torch
import transformers
''' + CLAP_EMBEDDINGS + '''

class CLAP(torch.nn.Module):
    def __init__(self, amodel_name, tmodel_name):
        super().__init__()
        self.text_branch = transformers.RobertaModel.from_pretrained("roberta-base")
        self.text_projection = torch.nn.Linear(self.text_branch.config.hidden_size, 512)
        self.audio_projection = torch.nn.Linear(64, 512)

    def get_audio_embedding(self, x):
        return _unit(self.audio_projection(_band_energies(x)))

    def get_text_embedding(self, tokens):
        return _unit(self.text_projection(self.text_branch(**tokens)["pooler_output"]))


def create_model(amodel_name, tmodel_name, pretrained="", precision="fp32", device=None, jit=False,
                 force_quick_gelu=False, openai_model_cache_dir=None, skip_params=True, enable_fusion=False,
                 fusion_type="None"):
    return CLAP(amodel_name, tmodel_name), {"amodel": amodel_name, "tmodel": tmodel_name}
'''

RESUNET = '''"""ResUNet30, small: the separator conditioned on a 512-dimensional query."""
import torch


class ResUNet30(torch.nn.Module):
    def __init__(self, input_channels, output_channels, condition_size):
        super().__init__()
        self.film = torch.nn.Linear(condition_size, 2)
        self.conv = torch.nn.Conv1d(input_channels, output_channels, 9, padding=4)

    def forward(self, input_dict):
        mixture = input_dict["mixture"]
        gains = torch.sigmoid(self.film(input_dict["condition"]))
        return {"waveform": self.conv(mixture) * gains[:, 0, None, None] + mixture * gains[:, 1, None, None]}
'''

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
    write(os.path.join(out, "transformers", "__init__.py"), TRANSFORMERS)
    write(os.path.join(out, "laion_clap", "__init__.py"), LAION_CLAP)
    write(os.path.join(out, "torchlibrosa", "__init__.py"), "")
    write(os.path.join(out, "torchlibrosa", "stft.py"), TORCHLIBROSA_STFT)
    write(os.path.join(out, "model", "CLAPSep.py"), CLAPSEP_MODEL)
    write(os.path.join(out, "model", "CLAPSep_decoder.py"), CLAPSEP_DECODER)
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
    write(os.path.join(author, "transformers", "__init__.py"), TRANSFORMERS)
    write(os.path.join(author, "models", "__init__.py"), "")
    write(os.path.join(author, "models", "CLAP", "__init__.py"), "")
    write(os.path.join(author, "models", "CLAP", "open_clip", "__init__.py"), OPEN_CLIP)
    write_json(os.path.join(author, "models", "CLAP", "open_clip", "model_configs", "HTSAT-base.json"),
               {"audio_cfg": {"model_type": "HTSAT", "model_name": "base"}, "embed_dim": 512})
    write(os.path.join(author, "models", "resunet.py"), RESUNET)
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


def main(args):
    import torch

    sys.dont_write_bytecode = True
    out = os.path.abspath(args[0]) if args else DEFAULT_OUT
    shutil.rmtree(out, ignore_errors=True)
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
