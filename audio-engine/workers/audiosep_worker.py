"""Reference-conditioned footstep extraction worker for a local AudioSep component.

Written by the engine into each job folder as "worker.py" and run under the
dependency component's interpreter with -I -u. It re-verifies the component and its
text model, extracts the footsteps that the user's reference names from
"input.wav" (gunfire and ambient stay silent, everything else stays in the
residual), and reports its progress through "progress.json". Only the standard
library is imported at start; the numerical and model libraries are imported where
they are used.
"""

import argparse
import hashlib
import json
import math
import os
import sys
import time

# BEGIN PINS (tools/semantic_pins.py writes this block from semantic-pins.json)
PINS = {
    "checkpoint_sha256": "13917dff18b8d500c9972f83ccc7ae8c460595c1eb2b7e664be0c3fa871eb8f8",
    "code_fingerprint": "c3a0660244b3e3ed423d097f8aacf20938aac14e8b3cf2b24b73549fd01b123c",
    "engine": "audiosep-reference-balanced-v1",
    "modules": {
        "models/CLAP/__init__.py": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "models/CLAP/open_clip/__init__.py": "82c6c6df459468d517a1e80c070622b80e80f3f699aa7c5bf260836a46212dd7",
        "models/__init__.py": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "models/resunet.py": "937efa05364ec5a111a39bde86b968ade1682b7646f5acd598afb4c6868a8e1b",
        "transformers/__init__.py": "53a0c39266f2a1816181a1c1468a9c86f633f9424e86b627edc0ec1cd190d81e"
    },
    "revision": "b24f2912f22bd33fd04d79076a88171af8611f71",
    "text_model": {
        "config.json": "72ac11c2239b9c7636878e6c3d39e14359b2766db4458945eb4e1c6c7ed3a134",
        "merges.txt": "4c32d37c32116e76373db034648b7e5dbd50cd962cd3ab60812d453a9acaa7c7",
        "pytorch_model.bin": "a3fb0568005ed87960f8167207f0c801e5f768a3886a910626f95ffc8340c135",
        "vocab.json": "d385dac15618896d369f3d69f5b284a3e5d53df392fc1c7afb16b667c919e816"
    }
}
# END PINS

ENGINE = "audiosep-reference-balanced-v1"
CHECKPOINT = "checkpoint/audiosep_base_4M_steps.ckpt"
CODE_EXTENSIONS = (".py", ".json", ".gz", ".npy")
TEXT_MODEL_FILES = ("config.json", "pytorch_model.bin", "vocab.json", "merges.txt")
GUNFIRE_PROMPT = "gunshots, gunfire and shooting"
WORK_RATE = 32000
QUERY_RATE = 48000
QUERY_SAMPLES = 480000
BLOCK = 96000
CONTEXT = 32000
MIN_SEPARATOR_INPUT = 64000
MASK_N = 1024
MASK_HOP = 320
MASK_BINS = 513


# MODULE CHECK (worker_modules.py is spliced in here)


def publish(job, stage, completed=0, total=0, error=None):
    document = {"stage": stage, "completed_chunks": completed, "total_chunks": total, "error": error}
    partial = os.path.join(job, "progress.partial")
    with open(partial, "w", encoding="utf-8") as f:
        json.dump(document, f)
    os.replace(partial, os.path.join(job, "progress.json"))


def read_json(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


def inside(folder, path):
    folder = os.path.realpath(folder)
    path = os.path.realpath(path)
    return os.path.commonpath([folder, path]) == folder


def code_inventory(author):
    found = set()
    for root, _, files in os.walk(os.path.join(author, "models")):
        for name in files:
            if name.endswith(CODE_EXTENSIONS):
                found.add(os.path.relpath(os.path.join(root, name), author).replace(os.sep, "/"))
    return found


def validate_runtime(runtime):
    manifest = read_json(os.path.join(runtime, "runtime.json"))
    if manifest.get("engine") != ENGINE or manifest.get("revision") != PINS["revision"]:
        raise ValueError("Unsupported AudioSep component revision")
    author = os.path.join(runtime, "author")
    code_assets = manifest.get("code_assets")
    if not isinstance(code_assets, dict) or code_inventory(author) != set(code_assets):
        raise ValueError("Author code file inventory changed")
    fingerprint = hashlib.sha256()
    for path in sorted(code_assets):
        full = os.path.join(author, path)
        if not inside(author, full) or not os.path.isfile(full) or digest(full) != code_assets[path]:
            raise ValueError("Author code hash mismatch: " + path)
        fingerprint.update((path + "\n" + code_assets[path] + "\n").encode("utf-8"))
    if fingerprint.hexdigest() != PINS["code_fingerprint"]:
        raise ValueError("Unsupported author code fingerprint")
    if digest(os.path.join(runtime, CHECKPOINT)) != PINS["checkpoint_sha256"]:
        raise ValueError("AudioSep checkpoint hash mismatch")
    dependency = manifest.get("dependency_runtime")
    if not isinstance(dependency, str) or not os.path.isdir(dependency):
        raise ValueError("Text assets outside trusted dependency component")
    described = read_json(os.path.join(dependency, "text-model.json"))
    directory = described.get("directory")
    if not isinstance(directory, str) or not inside(dependency, os.path.join(dependency, directory)):
        raise ValueError("Text assets outside trusted dependency component")
    folder = os.path.realpath(os.path.join(dependency, directory))
    for name in TEXT_MODEL_FILES:
        path = os.path.join(folder, name)
        if not os.path.isfile(path) or digest(path) != PINS["text_model"][name]:
            raise ValueError("Local text hash mismatch: " + name)
    return folder


def check_source(samples, rate):
    import numpy as np

    seconds = samples.shape[0] / rate
    if (
        samples.ndim != 2
        or samples.shape[1] not in (1, 2)
        or not np.all(np.isfinite(samples))
        or not (8000 <= rate <= 96000)
        or not (0 < seconds <= 120)
    ):
        raise ValueError("Unsupported source format")


def footstep_reference(references, seconds):
    if len(references) != 1 or references[0].get("category") != "footsteps":
        raise ValueError("AudioSep requires one user-confirmed footstep reference")
    start = references[0].get("start_seconds")
    end = references[0].get("end_seconds")
    numbers = all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in (start, end))
    if (
        not numbers
        or not (math.isfinite(start) and math.isfinite(end))
        or start < 0
        or end <= start
        or end > seconds
        or not (0.1 <= end - start <= 10)
    ):
        raise ValueError("Footstep reference must be 0.1-10 seconds inside this source")
    return start, end


def block_count(length):
    return max(1, math.ceil(length / BLOCK))


def block_window(k, length):
    """The separator's input range for block k and where its kept 3 s start in it."""
    centre = k * BLOCK
    start = max(0, centre - CONTEXT)
    end = min(length, centre + BLOCK + CONTEXT)
    return start, end, centre - start


def stft_size(rate):
    n = max(256, int(round(rate * 0.032)))
    return n + 1 if n % 2 else n


def hop_size(rate):
    return max(1, int(round(rate * 0.01)))


def resample(signal, rate, target):
    import torch
    import torchaudio

    tensor = torch.as_tensor(signal, dtype=torch.float32)
    if rate == target:
        return tensor
    return torchaudio.functional.resample(tensor, rate, target)


def load_models(runtime, text_folder, device):
    # The author code and the libraries it brings come first on the module path: only
    # the pinned ones.
    author = os.path.join(runtime, "author")
    check_modules(author, "Author code hash mismatch: ")
    sys.path.insert(0, author)
    import torch
    import transformers

    original = transformers.RobertaModel.from_pretrained

    def untrained(name, *args, **kwargs):
        if name != "roberta-base":
            raise ValueError("Unexpected author text model")
        config = transformers.RobertaConfig.from_pretrained(text_folder, local_files_only=True)
        return transformers.RobertaModel(config)

    transformers.RobertaModel.from_pretrained = untrained
    try:
        from models.CLAP.open_clip import create_model
        from models.resunet import ResUNet30

        clap, _ = create_model("HTSAT-base", "roberta", pretrained="", enable_fusion=False, fusion_type="aff_2d")
    finally:
        transformers.RobertaModel.from_pretrained = original
    checkpoint = torch.load(os.path.join(runtime, CHECKPOINT), map_location="cpu", weights_only=True)
    state = checkpoint["state_dict"]
    query = {k[len("query_encoder.model."):]: v for k, v in state.items() if k.startswith("query_encoder.model.")}
    separator_state = {k[len("ss_model."):]: v for k, v in state.items() if k.startswith("ss_model.")}
    clap.load_state_dict(query, strict=True)
    separator = ResUNet30(input_channels=1, output_channels=1, condition_size=512)
    separator.load_state_dict(separator_state, strict=True)
    tokenizer = transformers.RobertaTokenizer.from_pretrained(text_folder, local_files_only=True)
    clap.eval()
    separator.eval()
    return clap.to(device), separator.to(device), tokenizer


def reference_condition(clap, work, start, end, device):
    import torch

    clip = work[int(start * WORK_RATE):int(end * WORK_RATE)]
    clip = resample(clip, WORK_RATE, QUERY_RATE)
    if clip.numel() == 0 or float(torch.mean(clip.double() ** 2)) < 1e-12:
        raise ValueError("Footstep reference is empty or silent")
    repeats = max(1, QUERY_SAMPLES // clip.numel())
    filled = clip.repeat(repeats)[:QUERY_SAMPLES]
    filled = torch.nn.functional.pad(filled, (0, QUERY_SAMPLES - filled.numel()))
    return clap.get_audio_embedding(filled.reshape(1, -1).to(device)).reshape(1, -1)


def text_condition(clap, tokenizer, device):
    tokens = tokenizer(GUNFIRE_PROMPT, padding="max_length", truncation=True, max_length=512, return_tensors="pt")
    return clap.get_text_embedding({k: v.to(device) for k, v in tokens.items()}).reshape(1, -1)


def separate(separator, work, condition, job, offset, total, device):
    import numpy as np
    import torch

    length = work.numel()
    blocks = block_count(length)
    out = np.zeros(length, dtype=np.float64)
    for k in range(blocks):
        publish(job, "separating", offset + k, total)
        start, end, keep = block_window(k, length)
        piece = work[start:end]
        if piece.numel() < MIN_SEPARATOR_INPUT:
            piece = torch.nn.functional.pad(piece, (0, MIN_SEPARATOR_INPUT - piece.numel()))
        estimate = separator({"mixture": piece.reshape(1, 1, -1).to(device), "condition": condition})["waveform"]
        estimate = estimate.reshape(-1).detach().cpu().double().numpy()
        if not np.all(np.isfinite(estimate)):
            raise ValueError("Nonfinite model estimate")
        centre = k * BLOCK
        kept = min(BLOCK, length - centre)
        out[centre:centre + kept] = estimate[keep:keep + kept]
    return out


def mask_stft(signal):
    import numpy as np
    from scipy import signal as sp

    if signal.size < MASK_N:
        signal = np.pad(signal, (0, MASK_N - signal.size))
    _, _, spectrum = sp.stft(signal, WORK_RATE, window="hann", nperseg=MASK_N, noverlap=MASK_N - MASK_HOP,
                             boundary="zeros", padded=True)
    return spectrum


def balanced_mask(mixture, footsteps, gunfire, start, end):
    """The footsteps mask with gunfire evidence pulled out, and the threshold used."""
    import numpy as np
    from scipy import ndimage

    mix = np.abs(mask_stft(mixture))
    foot = np.abs(mask_stft(footsteps))
    gun = np.abs(mask_stft(gunfire))
    f1 = max(1e-6 * float(mix.max(initial=0.0)), 1e-10)
    base = np.clip(foot / np.maximum(mix, f1), 0.0, 1.0)
    f2 = max(1e-5 * float(foot.max(initial=0.0)), 1e-10)
    ratio = gun / np.maximum(foot, f2)
    first = int(start / 0.01)
    last = min(int(end / 0.01), foot.shape[1] - 1)
    frames = foot[:, first:last + 1]
    active_floor = max(0.02 * float(frames.max(initial=0.0)), f2)
    active = np.zeros_like(foot, dtype=bool)
    active[:, first:last + 1] = frames > active_floor
    threshold = max(2.0, float(np.percentile(ratio[active], 95))) if active.any() else 2.0
    evidence = np.clip((ratio / threshold - 1.0) / 2.0, 0.0, 1.0) * np.clip(gun / (gun + foot + f2), 0.0, 1.0)
    evidence = ndimage.gaussian_filter(evidence, sigma=(0.7, 1.0))
    return base * (1.0 - 0.25 * evidence), threshold


def mask_on_native_grid(mask, rate, n, hop, frames):
    import numpy as np

    mask_frames = mask.shape[1]
    if rate == 48000 and frames == mask_frames:
        out = np.zeros((n // 2 + 1, frames))
        out[:MASK_BINS] = mask[:MASK_BINS]
        return out
    mask_times = np.arange(mask_frames) * 0.01
    native_times = np.arange(frames) * hop / rate
    in_time = np.apply_along_axis(lambda row: np.interp(native_times, mask_times, row), 1, mask)
    mask_freqs = np.arange(MASK_BINS) * (WORK_RATE / MASK_N)
    native_freqs = np.arange(n // 2 + 1) * rate / n
    return np.apply_along_axis(
        lambda column: np.interp(native_freqs, mask_freqs, column, left=0.0, right=0.0), 0, in_time
    )


def apply_native(samples, rate, mask):
    import numpy as np
    from scipy import signal as sp

    n = stft_size(rate)
    hop = hop_size(rate)
    out = np.zeros(samples.shape, dtype=np.float64)
    for channel in range(samples.shape[1]):
        source = samples[:, channel].astype(np.float64)
        _, _, spectrum = sp.stft(source, rate, window="hann", nperseg=n, noverlap=n - hop, boundary="zeros",
                                 padded=True)
        native = mask_on_native_grid(mask, rate, n, hop, spectrum.shape[1])
        _, rebuilt = sp.istft(spectrum * native, rate, window="hann", nperseg=n, noverlap=n - hop,
                              boundary=True)
        if rebuilt.size < source.size or not np.all(np.isfinite(rebuilt)):
            raise ValueError("Invalid native-channel reconstruction")
        out[:, channel] = rebuilt[:source.size]
    return out


def run(runtime, job):
    import numpy as np
    import soundfile
    import torch

    started = time.monotonic()
    publish(job, "verifying_model")
    text_folder = validate_runtime(runtime)
    request = read_json(os.path.join(job, "request.json"))
    samples, rate = soundfile.read(os.path.join(job, "input.wav"), dtype="float32", always_2d=True)
    check_source(samples, rate)
    references = request.get("references") or []
    start, end = footstep_reference(references, samples.shape[0] / rate)

    device = "cuda" if torch.cuda.is_available() else "cpu"
    if device == "cuda":
        torch.cuda.reset_peak_memory_stats()
    torch.set_num_threads(4)
    torch.manual_seed(0)
    np.random.seed(0)
    publish(job, "loading_model")
    clap, separator, tokenizer = load_models(runtime, text_folder, device)

    work = resample(np.mean(samples.astype(np.float64), axis=1), rate, WORK_RATE).float()
    blocks = block_count(work.numel())
    with torch.no_grad():
        reference = reference_condition(clap, work, start, end, device)
        gunfire_query = text_condition(clap, tokenizer, device)
        footsteps = separate(separator, work, reference, job, 0, 2 * blocks, device)
        gunfire = separate(separator, work, gunfire_query, job, blocks, 2 * blocks, device)
    mixture = work.double().numpy()
    mask, threshold = balanced_mask(mixture, footsteps, gunfire, start, end)
    footstep_stem = apply_native(samples, rate, mask).astype(np.float32)
    residual = (samples.astype(np.float64) - footstep_stem.astype(np.float64)).astype(np.float32)
    silence = np.zeros(samples.shape, dtype=np.float32)
    stems = (footstep_stem, silence, silence, residual)
    if not all(np.all(np.isfinite(s)) for s in stems):
        raise ValueError("Nonfinite stem")
    for name, stem in zip(("footsteps", "gunfire", "ambient", "residual"), stems):
        soundfile.write(os.path.join(job, name + ".wav"), stem, rate, subtype="FLOAT")
    rebuilt = footstep_stem.astype(np.float64) + residual.astype(np.float64)
    metrics = {
        "engine": ENGINE,
        "revision": PINS["revision"],
        "model_sha256": PINS["checkpoint_sha256"],
        "device": device,
        "elapsed_seconds": time.monotonic() - started,
        "references": references,
        "competition_ratio_threshold": threshold,
        "available_categories": ["footsteps"],
        "residual_is_gunfire_or_ambient": False,
        "quality_verified": False,
        "spatial_verified": False,
        "realtime_available": False,
        "reconstruction_max_error": float(np.max(np.abs(rebuilt - samples.astype(np.float64)))),
    }
    with open(os.path.join(job, "metrics.json"), "w", encoding="utf-8") as f:
        json.dump(metrics, f, indent=2)
    publish(job, "complete", 2 * blocks, 2 * blocks)


def main():
    os.environ["HF_HUB_OFFLINE"] = "1"
    os.environ["TRANSFORMERS_OFFLINE"] = "1"
    os.environ["TOKENIZERS_PARALLELISM"] = "false"
    sys.dont_write_bytecode = True
    parser = argparse.ArgumentParser(description="AudioSep footstep reference worker")
    parser.add_argument("--runtime", required=True)
    parser.add_argument("--job", required=True)
    options = parser.parse_args()
    runtime = os.path.abspath(options.runtime)
    job = os.path.abspath(options.job)
    try:
        run(runtime, job)
    except Exception as failure:
        publish(job, "failed", error=type(failure).__name__ + ": " + str(failure))
        raise


if __name__ == "__main__":
    main()
