"""Semantic separation worker for a local CLAPSep component.

Written by the engine into each job folder as "worker.py" and run under the
component's own interpreter with -I -u. It re-verifies the component, splits
"input.wav" into footsteps, gunfire, ambient and residual stems, and reports its
progress through "progress.json". Only the standard library is imported at start;
the numerical and model libraries are imported where they are used.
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
    "assets": {
        "model/CLAPSep.py": "cfa627d45234e8b96b63e3a137823c2b9ab0a8185bb68ace7fe0435b435779e1",
        "model/CLAPSep_decoder.py": "69ca020226a32f4e1fa240f63c6d1d809f68d166a0fded3fe5047fa670f49c65",
        "model/best_model.ckpt": "34bb80d2e2fbdf508300cb4ce2690a386592c39927603ce4eb495c9869789588",
        "model/music_audioset_epoch_15_esc_90.14.pt": "8012b0b83579cfa172625d73900f60bebb13c3ea67a6d62e44036eec0a4604d4"
    },
    "engine": "clapsep-sharedmask-v1",
    "modules": {
        "laion_clap/__init__.py": "584a750ca4e0e72bdac67e0f2e6033a0b60e450c70379f0494498613f741e639",
        "model/CLAPSep.py": "cfa627d45234e8b96b63e3a137823c2b9ab0a8185bb68ace7fe0435b435779e1",
        "model/CLAPSep_decoder.py": "69ca020226a32f4e1fa240f63c6d1d809f68d166a0fded3fe5047fa670f49c65",
        "torchlibrosa/__init__.py": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "torchlibrosa/stft.py": "7db36872f607d82e246a4cc7ca195d6b06052cf6153b7edd5c903d88a60bd427",
        "transformers/__init__.py": "53a0c39266f2a1816181a1c1468a9c86f633f9424e86b627edc0ec1cd190d81e"
    },
    "revision": "3f5abfc9daadbd1fa1b063f0e3b267a40cf20c71",
    "text_model_revision": "bed26ac6fd5cb0f062c177530e654bcc14d2e316"
}
# END PINS

ENGINE = "clapsep-sharedmask-v1"
CATEGORIES = ("footsteps", "gunfire", "ambient")
PROMPTS = {
    "footsteps": "footsteps, walking and running on the ground",
    "gunfire": "gunshots, gunfire and shooting",
    "ambient": "wind, background ambience and environmental noise",
}
TEXT_MODEL_FILES = ("config.json", "pytorch_model.bin", "vocab.json", "merges.txt")
CLAP_CHECKPOINT = "model/music_audioset_epoch_15_esc_90.14.pt"
SEPARATION_CHECKPOINT = "model/best_model.ckpt"
ALLOWED_MISSING_PREFIXES = ("clap_model.", "audio_branch.", "stft.", "istft.", "resampler.")
MODEL_RATE = 32000
QUERY_RATE = 48000
MODEL_BINS = 513
MODEL_BIN_HZ = 32000.0 / 1024.0
MODEL_FRAME_SECONDS = 0.01
CHUNK_SECONDS = 10
STEP_SECONDS = 8
FADE_SECONDS = 2
TOLERANCE = 0.00001


# MODULE CHECK (worker_modules.py is spliced in here)


def publish(job, stage, completed=0, total=0, error=None, metrics=None):
    document = {
        "stage": stage,
        "completed_chunks": completed,
        "total_chunks": total,
        "error": error,
        "metrics": metrics,
    }
    partial = os.path.join(job, "progress.partial")
    with open(partial, "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False)
    os.replace(partial, os.path.join(job, "progress.json"))


def read_json(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


def inside(folder, path):
    folder = os.path.realpath(folder)
    path = os.path.realpath(path)
    return os.path.commonpath([folder, path]) == folder


def validate_runtime(runtime):
    manifest = read_json(os.path.join(runtime, "runtime.json"))
    if manifest.get("revision") != PINS["revision"] or manifest.get("assets") != PINS["assets"]:
        raise ValueError("Unsupported runtime manifest; prepare the pinned author assets.")
    for name in sorted(PINS["assets"]):
        if digest(os.path.join(runtime, name)) != PINS["assets"][name]:
            raise ValueError("Runtime SHA-256 mismatch: " + name)


def check_text_model(runtime):
    described = read_json(os.path.join(runtime, "text-model.json"))
    directory = described.get("directory")
    if not isinstance(directory, str) or not inside(runtime, os.path.join(runtime, directory)):
        raise ValueError("Text model must be inside the selected component.")
    folder = os.path.realpath(os.path.join(runtime, directory))
    if described.get("revision") != PINS["text_model_revision"]:
        raise ValueError("Unexpected text model revision.")
    assets = described.get("assets")
    for name in TEXT_MODEL_FILES:
        expected = assets.get(name) if isinstance(assets, dict) else None
        path = os.path.join(folder, name)
        if not isinstance(expected, str) or not os.path.isfile(path) or digest(path) != expected:
            raise ValueError("Text model SHA-256 mismatch: " + name)
    return folder


def check_source(samples, rate):
    import numpy as np

    if samples.ndim != 2 or samples.shape[1] not in (1, 2) or not np.all(np.isfinite(samples)):
        raise ValueError("Only finite mono/stereo source audio is supported.")
    seconds = samples.shape[0] / rate
    if not (8000 <= rate <= 96000) or not (0 < seconds <= 120):
        raise ValueError("Model preview supports at most 120 seconds at 8-96 kHz.")


def check_references(references, seconds):
    for reference in references:
        start = reference.get("start_seconds")
        end = reference.get("end_seconds")
        numbers = all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in (start, end))
        if (
            reference.get("category") not in CATEGORIES
            or not numbers
            or not (math.isfinite(start) and math.isfinite(end))
            or start < 0
            or end <= start
            or end > seconds
            or end - start > 10
        ):
            raise ValueError("Reference interval is invalid.")


def chunk_plan(frames, rate):
    """(start, real length, fade in, fade out) of each chunk, fades in frames."""
    size = rate * CHUNK_SECONDS
    step = rate * STEP_SECONDS
    plan = []
    start = 0
    while start < frames:
        length = min(size, frames - start)
        fade = min(rate * FADE_SECONDS, length)
        plan.append((start, length, 0 if start == 0 else fade, 0 if start + length >= frames else fade))
        start += step
    return plan


def chunk_weights(length, fade_in, fade_out):
    import numpy as np

    weights = np.ones(length, dtype=np.float64)
    if fade_in:
        weights[:fade_in] *= np.arange(fade_in, dtype=np.float64) / fade_in
    if fade_out:
        weights[length - fade_out:] *= np.arange(fade_out, 0, -1, dtype=np.float64) / fade_out - 1.0 / fade_out
    return weights


def stft_size(rate):
    n = max(256, int(round(rate * 0.032)))
    return n + 1 if n % 2 else n


def hop_size(rate):
    return max(1, int(round(rate * 0.01)))


def louder_channel(block):
    import numpy as np

    energies = np.mean(np.square(block.astype(np.float64)), axis=0)
    return block[:, int(np.argmax(energies))]


def resample(signal, rate, target):
    import torch
    import torchaudio

    tensor = torch.as_tensor(signal, dtype=torch.float32)
    if rate == target:
        return tensor
    return torchaudio.functional.resample(tensor, rate, target)


def interpolate_edges(x_new, x_old, values, axis):
    import numpy as np

    return np.apply_along_axis(lambda column: np.interp(x_new, x_old, column), axis, values)


def native_masks(masks, rate, n, hop, frames):
    """Maps masks of (categories, 513 bins, model frames) onto the native STFT grid,
    clipped to [0, 1] and scaled down wherever the categories claim more than all."""
    import numpy as np

    masks = np.asarray(masks, dtype=np.float64)
    model_times = np.arange(masks.shape[2]) * MODEL_FRAME_SECONDS
    native_times = np.arange(frames) * hop / rate
    in_time = interpolate_edges(native_times, model_times, masks, 2)
    model_freqs = np.arange(MODEL_BINS) * MODEL_BIN_HZ
    native_freqs = np.arange(n // 2 + 1) * rate / n
    mapped = np.apply_along_axis(
        lambda column: np.interp(native_freqs, model_freqs, column, left=0.0, right=0.0), 1, in_time
    )
    mapped = np.clip(mapped, 0.0, 1.0)
    total = mapped.sum(axis=0, keepdims=True)
    over = total > 1.0
    mapped = np.where(over, mapped / np.where(over, total, 1.0), mapped)
    return mapped


def install_text_model(folder):
    import transformers

    def local_only(factory):
        original = factory.from_pretrained
        # A factory that shares another's loader (an alias or a subclass) is bound once.
        if getattr(original, "local_text_model", False):
            return

        def from_pretrained(name, *args, **kwargs):
            if name != "roberta-base":
                raise ValueError("Unexpected text model requested by author runtime.")
            kwargs["local_files_only"] = True
            return original(folder, *args, **kwargs)

        from_pretrained.local_text_model = True
        factory.from_pretrained = from_pretrained

    for name in ("RobertaTokenizer", "RobertaTokenizerFast", "RobertaModel", "RobertaConfig", "AutoTokenizer",
                 "AutoModel", "AutoConfig"):
        factory = getattr(transformers, name, None)
        if factory is not None:
            local_only(factory)

    class UnusedTokenizer:
        def __init__(self, *args, **kwargs):
            pass

        @classmethod
        def from_pretrained(cls, *args, **kwargs):
            return cls()

        def __call__(self, *args, **kwargs):
            raise RuntimeError("An unused tokenizer was invoked.")

    transformers.BertTokenizer = UnusedTokenizer
    transformers.BartTokenizer = UnusedTokenizer


def weights_only_loads():
    import numpy as np
    import torch

    if hasattr(torch.serialization, "add_safe_globals"):
        torch.serialization.add_safe_globals([np.core.multiarray.scalar, np.dtype])
    original = torch.load

    def load(*args, **kwargs):
        kwargs["weights_only"] = True
        return original(*args, **kwargs)

    torch.load = load


def load_model(runtime, device):
    import torch

    text_folder = check_text_model(runtime)
    # The component's own modules come first, also for the libraries the author code
    # uses: only the pinned ones.
    check_modules(runtime, "Runtime SHA-256 mismatch: ")
    sys.path.insert(0, runtime)
    install_text_model(text_folder)
    weights_only_loads()
    from model.CLAPSep import CLAPSep

    config = {
        "lan_embed_dim": 1024,
        "depths": [1, 1, 1, 1],
        "embed_dim": 128,
        "encoder_embed_dim": 128,
        "phase": False,
        "spec_factor": 8,
        "d_attn": 640,
        "n_masker_layer": 3,
        "conv": False,
    }
    model = CLAPSep(config, os.path.join(runtime, CLAP_CHECKPOINT))
    checkpoint = torch.load(os.path.join(runtime, SEPARATION_CHECKPOINT), map_location="cpu")
    state = checkpoint.get("state_dict", checkpoint) if isinstance(checkpoint, dict) else checkpoint
    result = model.load_state_dict(state, strict=False)
    missing = [
        name for name in result.missing_keys
        if not (name.startswith(ALLOWED_MISSING_PREFIXES) and "lora_" not in name)
    ]
    unexpected = list(result.unexpected_keys)
    if missing or unexpected:
        raise ValueError("Checkpoint mismatch: missing=" + str(missing[:8]) + " unexpected=" + str(unexpected[:8]))
    model.eval()
    return model.to(device)


def unit(vector):
    import torch

    return vector / torch.clamp(torch.linalg.vector_norm(vector, dim=-1, keepdim=True), min=1e-12)


def build_queries(model, samples, rate, references, device):
    import torch

    texts = [PROMPTS[c] for c in CATEGORIES]
    embeddings = model.clap_model.get_text_embedding(texts, use_tensor=True).to(device)
    vectors = {c: embeddings[i] for i, c in enumerate(CATEGORIES)}
    for reference in references:
        category = reference["category"]
        clip = samples[int(reference["start_seconds"] * rate):int(reference["end_seconds"] * rate)]
        audio = resample(louder_channel(clip), rate, QUERY_RATE).to(device)
        audio_embedding = model.clap_model.get_audio_embedding_from_data(audio.reshape(1, -1), use_tensor=True)
        vectors[category] = vectors[category] + audio_embedding.reshape(-1)
    vectors = {c: unit(v) for c, v in vectors.items()}
    return [
        (vectors["footsteps"], vectors["gunfire"]),
        (vectors["gunfire"], vectors["footsteps"]),
        (vectors["ambient"], unit(vectors["footsteps"] + vectors["gunfire"])),
    ]


def model_masks(model, mixture, queries, device):
    import numpy as np
    import torch

    mixture = torch.as_tensor(mixture, dtype=torch.float32, device=device).reshape(1, -1)
    magnitude, _ = model.wav2spec(mixture)
    masks = []
    for positive, negative in queries:
        embedding = unit(torch.cat([positive, negative]).reshape(1, -1))
        features = model.audio_branch(model.resampler(mixture))
        mask = model.decoder(features[-1], features[:-1], embedding, magnitude)
        mask = mask.reshape(mask.shape[-2], mask.shape[-1]).detach().cpu().numpy().astype(np.float64)
        if not np.all(np.isfinite(mask)):
            raise ValueError("The model returned a non-finite mask.")
        # The model's masks come as (frames, bins); the mapping takes (bins, frames).
        masks.append(mask.T if mask.shape[-1] == MODEL_BINS else mask)
    return np.stack(masks)


def separate_chunk(chunk, masks, n, hop):
    import torch

    window = torch.hann_window(n, dtype=torch.float64)
    signal = torch.as_tensor(chunk.T, dtype=torch.float64)
    spectrum = torch.stft(signal, n, hop, window=window, return_complex=True)
    frames = spectrum.shape[-1]
    mapped = masks(frames)
    outputs = []
    for mask in mapped:
        masked = spectrum * torch.as_tensor(mask, dtype=torch.float64)
        estimate = torch.istft(masked, n, hop, window=window, length=chunk.shape[0])
        outputs.append(estimate.numpy().T)
    return outputs


def write_stems(job, stems, rate):
    import soundfile

    for name, samples in zip(("footsteps", "gunfire", "ambient", "residual"), stems):
        soundfile.write(os.path.join(job, name + ".wav"), samples, rate, subtype="FLOAT")


def write_metrics(job, metrics):
    with open(os.path.join(job, "metrics.json"), "w", encoding="utf-8") as f:
        json.dump(metrics, f, indent=2, ensure_ascii=False)


def run(runtime, job):
    import numpy as np
    import soundfile
    import torch

    started = time.monotonic()
    request = read_json(os.path.join(job, "request.json"))
    publish(job, "verifying_model")
    validate_runtime(runtime)
    samples, rate = soundfile.read(os.path.join(job, "input.wav"), dtype="float32", always_2d=True)
    check_source(samples, rate)
    frames, channels = samples.shape
    references = request.get("references") or []
    check_references(references, frames / rate)

    device = "cuda" if torch.cuda.is_available() else "cpu"
    if device == "cuda":
        torch.cuda.reset_peak_memory_stats()
    torch.set_num_threads(4)
    torch.manual_seed(0)
    np.random.seed(0)
    publish(job, "loading_model")
    model = load_model(runtime, device)

    n = stft_size(rate)
    hop = hop_size(rate)
    plan = chunk_plan(frames, rate)
    size = rate * CHUNK_SECONDS
    outputs = np.zeros((3, frames, channels), dtype=np.float64)
    norm = np.zeros(frames, dtype=np.float64)
    with torch.no_grad():
        queries = build_queries(model, samples, rate, references, device)
        for index, (start, length, fade_in, fade_out) in enumerate(plan):
            publish(job, "separating", index, len(plan))
            chunk = np.zeros((size, channels), dtype=np.float64)
            chunk[:length] = samples[start:start + length]
            mixture = resample(louder_channel(chunk), rate, MODEL_RATE).numpy()
            peak = float(np.max(np.abs(mixture))) if mixture.size else 0.0
            if peak > 1:
                mixture = mixture * (0.9 / peak)
            raw = model_masks(model, mixture, queries, device)
            estimates = separate_chunk(chunk, lambda count: native_masks(raw, rate, n, hop, count), n, hop)
            weights = chunk_weights(length, fade_in, fade_out)
            for category, estimate in enumerate(estimates):
                outputs[category, start:start + length] += weights[:, None] * estimate[:length]
            norm[start:start + length] += weights
    if np.any(norm <= 0):
        raise ValueError("Chunk reconstruction has an uncovered interval.")
    publish(job, "writing_stems", len(plan), len(plan))
    stems = [(outputs[c] / norm[:, None]).astype(np.float32) for c in range(3)]
    source = samples.astype(np.float64)
    residual = (source - sum(s.astype(np.float64) for s in stems)).astype(np.float32)
    rebuilt = sum(s.astype(np.float64) for s in stems) + residual.astype(np.float64)
    error = float(np.max(np.abs(rebuilt - source))) if source.size else 0.0
    if not all(np.all(np.isfinite(s)) for s in stems + [residual]) or error > TOLERANCE:
        raise ValueError("Source reconstruction validation failed.")
    write_stems(job, stems + [residual], rate)
    metrics = {
        "engine": ENGINE,
        "revision": PINS["revision"],
        "device": device,
        "model_sha256": PINS["assets"][SEPARATION_CHECKPOINT],
        "elapsed_seconds": round(time.monotonic() - started, 3),
        "peak_gpu_bytes": int(torch.cuda.max_memory_allocated()) if device == "cuda" else 0,
        "reconstruction_max_error": error,
        "references": references,
        "prompts": [PROMPTS[c] for c in CATEGORIES],
        "quality_verified": False,
        "spatial_verified": False,
        "realtime_available": False,
    }
    write_metrics(job, metrics)
    publish(job, "complete", len(plan), len(plan), metrics=metrics)


def main():
    os.environ["HF_HUB_OFFLINE"] = "1"
    os.environ["TRANSFORMERS_OFFLINE"] = "1"
    os.environ["TOKENIZERS_PARALLELISM"] = "false"
    os.environ["WANDB_MODE"] = "disabled"
    # Nothing compiled is left in the component: its module path holds pinned files only.
    sys.dont_write_bytecode = True
    parser = argparse.ArgumentParser(description="CLAPSep semantic separation worker")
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
