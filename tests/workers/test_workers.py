"""The semantic worker programs under Debian's python3: their command line, the
component checks, the chunk and block plans, the mask mapping, and how a failure
reaches the engine. Run by CTest (tests/workers/run)."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
WORKERS = os.path.join(ROOT, "audio-engine", "workers")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import semantic_pins  # noqa: E402


clapsep = semantic_pins.load("clapsep")
audiosep = semantic_pins.load("audiosep")


def read(path):
    with open(path, "r", encoding="utf-8") as f:
        return f.read()


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode("utf-8"))


def sha(content):
    return hashlib.sha256(content if isinstance(content, bytes) else content.encode("utf-8")).hexdigest()


def clapsep_component(root):
    """A component folder with the files the CLAPSep checks read; its pins."""
    assets = {}
    for name in clapsep.PINS["assets"]:
        content = "stand-in of " + name
        write(os.path.join(root, name), content)
        assets[name] = sha(content)
    text = {}
    for name in clapsep.TEXT_MODEL_FILES:
        write(os.path.join(root, "text", name), "text " + name)
        text[name] = sha("text " + name)
    write(os.path.join(root, "runtime.json"),
          json.dumps({"engine": clapsep.ENGINE, "revision": "a" * 40, "assets": assets}))
    write(os.path.join(root, "text-model.json"),
          json.dumps({"directory": "text", "revision": "b" * 40, "assets": text}))
    return {"assets": assets, "revision": "a" * 40, "text_model_revision": "b" * 40}


def audiosep_component(root):
    """An AudioSep component beside its dependency folder; its pins."""
    dependency = os.path.join(root, "dependency")
    component = os.path.join(root, "component")
    code = {"models/resunet.py": "class ResUNet30: pass\n", "models/CLAP/open_clip/__init__.py": "",
            "models/CLAP/open_clip/model_configs/HTSAT-base.json": "{}"}
    for path, content in code.items():
        write(os.path.join(component, "author", path), content)
    write(os.path.join(component, "checkpoint", "audiosep_base_4M_steps.ckpt"), "checkpoint")
    text = {}
    for name in audiosep.TEXT_MODEL_FILES:
        write(os.path.join(dependency, "roberta", name), "text " + name)
        text[name] = sha("text " + name)
    write(os.path.join(dependency, "text-model.json"), json.dumps({"directory": "roberta"}))
    write(os.path.join(component, "runtime.json"), json.dumps({
        "engine": audiosep.ENGINE, "revision": "c" * 40, "dependency_runtime": dependency,
        "code_assets": {path: sha(content) for path, content in code.items()}}))
    fingerprint = hashlib.sha256()
    for path in sorted(code):
        fingerprint.update((path + "\n" + sha(code[path]) + "\n").encode("utf-8"))
    return component, {"checkpoint_sha256": sha("checkpoint"), "code_fingerprint": fingerprint.hexdigest(),
                       "revision": "c" * 40, "text_model": text}


class Pinned:
    """The module's constants replaced by a fixture's for one test."""

    def __init__(self, module, pins):
        self.module, self.pins = module, pins

    def __enter__(self):
        self.saved = self.module.PINS
        self.module.PINS = self.pins

    def __exit__(self, *_):
        self.module.PINS = self.saved


class CommandLine(unittest.TestCase):
    def test_a_missing_option_prints_usage_and_writes_no_progress(self):
        for kind in ("clapsep", "audiosep"):
            for args in (["--runtime", "x"], ["--job", "."]):
                with tempfile.TemporaryDirectory() as root, self.subTest(kind=kind, args=args):
                    worker, job = os.path.join(root, "worker.py"), os.path.join(root, "job")
                    write(worker, semantic_pins.program(kind))
                    os.makedirs(job)
                    run = subprocess.run([sys.executable, "-I", "-u", worker] + args, cwd=job, capture_output=True,
                                         text=True)
                    self.assertEqual(run.returncode, 2)
                    self.assertIn("usage:", run.stderr)
                    self.assertEqual(os.listdir(job), [])

    def test_the_embedded_programs_are_the_spliced_workers(self):
        """The build and the host tools splice the shared module check alike, and a
        worker without its marker line once is refused by both."""
        with tempfile.TemporaryDirectory() as root:
            out = os.path.join(root, "programs.cpp")
            run = subprocess.run(["cmake", "-DWORKERS=" + WORKERS, "-DOUT=" + out, "-P",
                                  os.path.join(ROOT, "cmake", "embed_workers.cmake")], capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            embedded = read(out)
            for kind in ("clapsep", "audiosep"):
                spliced = semantic_pins.program(kind)
                self.assertIn("def check_modules(", spliced)
                self.assertNotIn(semantic_pins.MODULE_CHECK, spliced)
                self.assertIn('R"kova_worker(' + spliced + ')kova_worker"', embedded)
            for count in (0, 2):
                folder = os.path.join(root, str(count))
                shutil.copytree(WORKERS, folder)
                path = os.path.join(folder, "audiosep_worker.py")
                write(path, read(path).replace(semantic_pins.MODULE_CHECK, semantic_pins.MODULE_CHECK * count))
                with self.subTest(markers=count):
                    run = subprocess.run(["cmake", "-DWORKERS=" + folder, "-DOUT=" + out, "-P",
                                          os.path.join(ROOT, "cmake", "embed_workers.cmake")],
                                         capture_output=True, text=True)
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn("audiosep_worker.py must hold its module check marker line once", run.stderr)

    def test_the_constant_blocks_equal_the_pins_file(self):
        self.assertEqual(semantic_pins.main(["--check"]), 0)
        pins = semantic_pins.read_json(semantic_pins.PINS_FILE)
        self.assertEqual(clapsep.PINS, pins["clapsep"])
        self.assertEqual(audiosep.PINS, pins["audiosep"])


class ClapSepRuntime(unittest.TestCase):
    def check(self, alter, message):
        with tempfile.TemporaryDirectory() as root:
            pins = clapsep_component(root)
            alter(root, pins)
            with Pinned(clapsep, pins), self.assertRaises(ValueError) as raised:
                clapsep.validate_runtime(root)
                clapsep.check_text_model(root)
            self.assertEqual(str(raised.exception), message)

    def test_each_refusal_names_its_cause(self):
        manifest = "Unsupported runtime manifest; prepare the pinned author assets."

        def extra_asset(root, pins):
            data = json.loads(read(os.path.join(root, "runtime.json")))
            data["assets"]["model/extra.py"] = "0" * 64
            write(os.path.join(root, "runtime.json"), json.dumps(data))

        def other_revision(root, pins):
            pins["revision"] = "d" * 40

        def changed_checkpoint(root, pins):
            write(os.path.join(root, "model/best_model.ckpt"), "changed")

        def text_outside(root, pins):
            data = json.loads(read(os.path.join(root, "text-model.json")))
            data["directory"] = ".."
            write(os.path.join(root, "text-model.json"), json.dumps(data))

        def text_revision(root, pins):
            pins["text_model_revision"] = "e" * 40

        def text_changed(root, pins):
            write(os.path.join(root, "text", "vocab.json"), "changed")

        cases = [(extra_asset, manifest), (other_revision, manifest),
                 (changed_checkpoint, "Runtime SHA-256 mismatch: model/best_model.ckpt"),
                 (text_outside, "Text model must be inside the selected component."),
                 (text_revision, "Unexpected text model revision."),
                 (text_changed, "Text model SHA-256 mismatch: vocab.json")]
        for alter, message in cases:
            with self.subTest(alter.__name__):
                self.check(alter, message)

    def test_the_fixture_passes_unaltered(self):
        with tempfile.TemporaryDirectory() as root:
            pins = clapsep_component(root)
            with Pinned(clapsep, pins):
                clapsep.validate_runtime(root)
                self.assertEqual(clapsep.check_text_model(root), os.path.realpath(os.path.join(root, "text")))


class AudioSepRuntime(unittest.TestCase):
    def check(self, alter, message):
        with tempfile.TemporaryDirectory() as root:
            component, pins = audiosep_component(root)
            alter(component, pins)
            with Pinned(audiosep, pins), self.assertRaises(ValueError) as raised:
                audiosep.validate_runtime(component)
            self.assertEqual(str(raised.exception), message)

    def test_each_refusal_names_its_cause(self):
        def extra_module(component, pins):
            write(os.path.join(component, "author", "models", "extra.py"), "")

        def changed_code(component, pins):
            write(os.path.join(component, "author", "models", "resunet.py"), "changed")

        def fingerprint(component, pins):
            pins["code_fingerprint"] = "f" * 64

        def checkpoint(component, pins):
            write(os.path.join(component, "checkpoint", "audiosep_base_4M_steps.ckpt"), "changed")

        def text_outside(component, pins):
            dependency = json.loads(read(os.path.join(component, "runtime.json")))["dependency_runtime"]
            write(os.path.join(dependency, "text-model.json"), json.dumps({"directory": "../component"}))

        def text_changed(component, pins):
            dependency = json.loads(read(os.path.join(component, "runtime.json")))["dependency_runtime"]
            write(os.path.join(dependency, "roberta", "merges.txt"), "changed")

        def revision(component, pins):
            pins["revision"] = "0" * 40

        cases = [(extra_module, "Author code file inventory changed"),
                 (changed_code, "Author code hash mismatch: models/resunet.py"),
                 (fingerprint, "Unsupported author code fingerprint"),
                 (checkpoint, "AudioSep checkpoint hash mismatch"),
                 (text_outside, "Text assets outside trusted dependency component"),
                 (text_changed, "Local text hash mismatch: merges.txt"),
                 (revision, "Unsupported AudioSep component revision")]
        for alter, message in cases:
            with self.subTest(alter.__name__):
                self.check(alter, message)

    def test_a_file_of_another_kind_is_outside_the_inventory(self):
        with tempfile.TemporaryDirectory() as root:
            component, pins = audiosep_component(root)
            write(os.path.join(component, "author", "models", "notes.txt"), "not code")
            with Pinned(audiosep, pins):
                folder = audiosep.validate_runtime(component)
            self.assertTrue(folder.endswith("roberta"))


class Plans(unittest.TestCase):
    def test_clapsep_chunks(self):
        rate = 1000
        self.assertEqual(clapsep.chunk_plan(8 * rate, rate), [(0, 8000, 0, 0)])
        self.assertEqual(clapsep.chunk_plan(9 * rate, rate), [(0, 9000, 0, 0), (8000, 1000, 1000, 0)])
        self.assertEqual(clapsep.chunk_plan(17 * rate, rate),
                         [(0, 10000, 0, 2000), (8000, 9000, 2000, 0), (16000, 1000, 1000, 0)])

    def test_cross_fades_cover_every_frame(self):
        import numpy as np

        rate = 100
        frames = 17 * rate
        norm = np.zeros(frames)
        for start, length, fade_in, fade_out in clapsep.chunk_plan(frames, rate):
            weights = clapsep.chunk_weights(length, fade_in, fade_out)
            if fade_in:
                self.assertEqual(weights[0], 0.0)
                self.assertTrue(np.all(np.diff(weights[:fade_in]) > 0))
            if fade_out:
                self.assertEqual(weights[-1], 0.0)
            norm[start:start + length] += weights
        self.assertTrue(np.all(norm > 0))

    def test_audiosep_blocks(self):
        self.assertEqual(audiosep.block_count(7 * 32000), 3)
        self.assertEqual(audiosep.block_count(96000), 1)
        self.assertEqual(audiosep.block_window(0, 7 * 32000), (0, 128000, 0))
        self.assertEqual(audiosep.block_window(1, 7 * 32000), (64000, 224000, 32000))
        self.assertEqual(audiosep.block_window(2, 7 * 32000), (160000, 224000, 32000))

    def test_stft_sizes(self):
        self.assertEqual((clapsep.stft_size(8000), clapsep.hop_size(8000)), (256, 80))
        self.assertEqual((clapsep.stft_size(48000), clapsep.hop_size(48000)), (1536, 480))
        self.assertEqual(clapsep.stft_size(44100), 1412)


class Masks(unittest.TestCase):
    def test_masks_are_clipped_and_never_claim_more_than_the_mixture(self):
        import numpy as np

        frames = 5
        masks = np.zeros((3, clapsep.MODEL_BINS, frames))
        masks[0] = 1.5
        masks[1] = 0.5
        masks[2, :, 2] = -0.25
        rate, n, hop = 48000, clapsep.stft_size(48000), clapsep.hop_size(48000)
        mapped = clapsep.native_masks(masks, rate, n, hop, frames)
        self.assertEqual(mapped.shape, (3, n // 2 + 1, frames))
        self.assertTrue(np.all(mapped >= 0) and np.all(mapped <= 1))
        total = mapped.sum(axis=0)
        self.assertTrue(np.all(total <= 1 + 1e-12))
        inside = np.arange(n // 2 + 1) * rate / n <= 16000
        np.testing.assert_allclose(mapped[0][inside], 1 / 1.5)
        np.testing.assert_allclose(mapped[1][inside], 0.5 / 1.5)
        self.assertTrue(np.all(mapped[:, ~inside] == 0))

    def test_edge_frames_are_held(self):
        import numpy as np

        masks = np.zeros((3, clapsep.MODEL_BINS, 2))
        masks[0, :, 0], masks[0, :, 1] = 0.2, 0.6
        mapped = clapsep.native_masks(masks, 1000, 256, 10, 4)
        np.testing.assert_allclose(mapped[0, 0], [0.2, 0.6, 0.6, 0.6])


class Failures(unittest.TestCase):
    def test_a_failure_publishes_its_type_and_text_and_exits_1(self):
        import numpy as np
        import soundfile

        with tempfile.TemporaryDirectory() as root:
            runtime = os.path.join(root, "component")
            job = os.path.join(root, "job")
            os.makedirs(job)
            pins = clapsep_component(runtime)
            program = semantic_pins.rewritten(semantic_pins.program("clapsep"), pins)
            write(os.path.join(job, "worker.py"), program)
            soundfile.write(os.path.join(job, "input.wav"), np.zeros((8000, 2), dtype=np.float32), 8000,
                            subtype="FLOAT")
            write(os.path.join(job, "request.json"), json.dumps(
                {"references": [{"category": "footsteps", "end_seconds": 1.5, "start_seconds": 0.5}]}))
            run = subprocess.run([sys.executable, "-I", "-u", os.path.join(job, "worker.py"), "--runtime", runtime,
                                  "--job", job], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("Traceback", run.stderr)
            progress = json.loads(read(os.path.join(job, "progress.json")))
            self.assertEqual(progress, {"stage": "failed", "completed_chunks": 0, "total_chunks": 0,
                                        "error": "ValueError: Reference interval is invalid.", "metrics": None})
            self.assertFalse(os.path.exists(os.path.join(job, "progress.partial")))


FIXTURE = os.path.join(ROOT, "tests", "fixtures", "semantic")
STEMS = ("footsteps", "gunfire", "ambient", "residual")


def tree_bytes(folder):
    """Every file under `folder` by its relative path, with a link read as its target;
    what a worker run against the folder compiled is left out."""
    out = {}
    for root, folders, files in os.walk(folder):
        folders[:] = [f for f in folders if f != "__pycache__"]
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return out


class Fixture(unittest.TestCase):
    def test_the_generator_remakes_the_committed_fixture(self):
        """The checkpoints and manifests follow from the hand-written modules: a module
        changed without running the generator leaves digests that no longer hold."""
        with tempfile.TemporaryDirectory() as root:
            out = os.path.join(root, "semantic")
            run = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "semantic_fixture.py"), out],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            made, committed = tree_bytes(out), tree_bytes(FIXTURE)
            self.assertEqual(sorted(made), sorted(committed))
            for name in committed:
                self.assertEqual(made[name], committed[name], name + " differs from what the generator makes")


def fixture_layouts(root):
    """Copies of both fixture components under `root` (a link's target as a file): per
    worker, the folder it puts ahead of the interpreter's own module path and the text
    its refusal starts with."""
    for kind in ("clapsep", "audiosep"):
        shutil.copytree(os.path.join(FIXTURE, kind), os.path.join(root, kind))
    return [(clapsep, os.path.join(root, "clapsep"), "Runtime SHA-256 mismatch: "),
            (audiosep, os.path.join(root, "audiosep", "author"), "Author code hash mismatch: ")]


class ModulePins(unittest.TestCase):
    """Every file a worker's module search could load through the folder it puts first
    is one of the pinned modules; anything else stops the worker before that folder
    goes on the module path."""

    def test_the_pinned_layouts_pass_and_what_no_import_reaches_is_left_alone(self):
        ignored = ["notes.txt", "text-model/extra.py", ".hidden/extra.py", "2nd/extra.py", "my-lib/extra.py",
                   "transformers/README.md"]
        with tempfile.TemporaryDirectory() as root:
            for worker, folder, _ in fixture_layouts(root):
                for path in ignored:
                    write(os.path.join(folder, path), "raise SystemExit('imported')\n")
                with self.subTest(worker=worker.__name__):
                    worker.check_modules(folder, "refused: ")

    def test_each_file_the_pins_do_not_name_is_refused(self):
        planted = ["transformers.py", "torchaudio.py", "evil.pth", "fast.cpython-311-x86_64-linux-gnu.so",
                   "helper.pyd", "Shout.PY", "sitecustomize.pyc", "transformers/__pycache__/__init__.cpython-311.pyc",
                   "transformers/extra.py", "deep/er/still/importable.py"]
        for path in planted + ["transformers/__init__.py"]:
            with tempfile.TemporaryDirectory() as root:
                for worker, folder, failure in fixture_layouts(root):
                    # A new file, or a pinned one rewritten.
                    with open(os.path.join(folder, "transformers", "__init__.py"), "a") if path == "transformers/__init__.py" \
                            else open(self.made(folder, path), "w") as f:
                        f.write("\n# planted\n")
                    with self.subTest(worker=worker.__name__, path=path), self.assertRaises(ValueError) as raised:
                        worker.check_modules(folder, failure)
                    self.assertEqual(str(raised.exception), failure + path)

    def test_a_linked_folder_on_the_way_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            elsewhere = os.path.join(root, "elsewhere")
            os.makedirs(elsewhere)
            for worker, folder, failure in fixture_layouts(root):
                os.symlink(elsewhere, os.path.join(folder, "linked"))
                with self.subTest(worker=worker.__name__), self.assertRaises(ValueError) as raised:
                    worker.check_modules(folder, failure)
                self.assertEqual(str(raised.exception), failure + "linked")

    @staticmethod
    def made(folder, path):
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        return full


class EndToEnd(unittest.TestCase):
    """Both small components separate a source on host folders."""

    def run_worker(self, kind, runtime, job, source, rate, references):
        import numpy as np
        import soundfile

        soundfile.write(os.path.join(job, "input.wav"), source.astype(np.float32), rate, subtype="FLOAT")
        write(os.path.join(job, "request.json"), json.dumps({"references": references}, sort_keys=True))
        write(os.path.join(job, "worker.py"), semantic_pins.program(kind))
        return subprocess.run([sys.executable, "-I", "-u", os.path.join(job, "worker.py"), "--runtime", runtime,
                               "--job", job], capture_output=True, text=True)

    def stems(self, job):
        import soundfile

        out = []
        for stem in STEMS:
            samples, rate = soundfile.read(os.path.join(job, stem + ".wav"), dtype="float32", always_2d=True)
            self.assertEqual(soundfile.info(os.path.join(job, stem + ".wav")).subtype, "FLOAT")
            out.append(samples)
        return out

    def audiosep_component(self, root):
        component = os.path.join(root, "audiosep")
        shutil.copytree(os.path.join(FIXTURE, "audiosep"), component)
        manifest = json.loads(read(os.path.join(component, "runtime.json")))
        manifest["dependency_runtime"] = os.path.join(FIXTURE, "clapsep")
        write(os.path.join(component, "runtime.json"), json.dumps(manifest))
        return component

    def test_clapsep_separates_a_stereo_source_into_stems_that_rebuild_it(self):
        import numpy as np

        rate = 16000
        t = np.arange(9 * rate) / rate
        source = np.stack([0.3 * np.sin(2 * np.pi * 440 * t), 0.1 * np.sin(2 * np.pi * 3000 * t)], axis=1)
        references = [{"category": "gunfire", "end_seconds": 2.0, "start_seconds": 1.0}]
        with tempfile.TemporaryDirectory() as job:
            run = self.run_worker("clapsep", os.path.join(FIXTURE, "clapsep"), job, source, rate, references)
            self.assertEqual(run.returncode, 0, run.stderr)
            stems = self.stems(job)
            for stem in stems:
                self.assertEqual(stem.shape, source.shape)
            rebuilt = sum(s.astype(np.float64) for s in stems)
            self.assertLessEqual(np.max(np.abs(rebuilt - source.astype(np.float32))), 1e-5)
            self.assertGreater(np.max(np.abs(stems[0])), 1e-3, "the footsteps mask takes a share")
            progress = json.loads(read(os.path.join(job, "progress.json")))
            metrics = json.loads(read(os.path.join(job, "metrics.json")))
            self.assertEqual((progress["stage"], progress["completed_chunks"], progress["total_chunks"]),
                             ("complete", 2, 2))
            self.assertEqual(progress["metrics"], metrics)
            self.assertEqual(metrics["engine"], "clapsep-sharedmask-v1")
            self.assertEqual(metrics["model_sha256"], clapsep.PINS["assets"]["model/best_model.ckpt"])
            self.assertEqual((metrics["device"], metrics["peak_gpu_bytes"]), ("cpu", 0))
            self.assertEqual(metrics["references"], references)
            self.assertEqual(metrics["prompts"], [clapsep.PROMPTS[c] for c in clapsep.CATEGORIES])
            self.assertEqual(metrics["elapsed_seconds"], round(metrics["elapsed_seconds"], 3))
            self.assertFalse(metrics["quality_verified"] or metrics["spatial_verified"] or metrics["realtime_available"])
            self.assertIn('\n  "engine"', read(os.path.join(job, "metrics.json")))

    def test_audiosep_extracts_footsteps_and_leaves_the_rest_in_the_residual(self):
        import numpy as np

        rate = 48000
        t = np.arange(7 * rate) / rate
        source = (0.3 * np.sin(2 * np.pi * 440 * t) * (np.sin(2 * np.pi * 2 * t) > 0))[:, None]
        references = [{"category": "footsteps", "end_seconds": 2.0, "start_seconds": 1.0}]
        with tempfile.TemporaryDirectory() as root:
            component = self.audiosep_component(root)
            job = os.path.join(root, "job")
            os.makedirs(job)
            run = self.run_worker("audiosep", component, job, source, rate, references)
            self.assertEqual(run.returncode, 0, run.stderr)
            footsteps, gunfire, ambient, residual = self.stems(job)
            self.assertEqual(footsteps.shape, source.shape)
            self.assertTrue(np.all(gunfire == 0) and np.all(ambient == 0))
            self.assertEqual(gunfire.shape, source.shape)
            rebuilt = footsteps.astype(np.float64) + residual.astype(np.float64)
            self.assertLessEqual(np.max(np.abs(rebuilt - source.astype(np.float32))), 1e-5)
            self.assertGreater(np.max(np.abs(footsteps)), 1e-3)
            progress = json.loads(read(os.path.join(job, "progress.json")))
            self.assertEqual(progress, {"stage": "complete", "completed_chunks": 6, "total_chunks": 6, "error": None})
            metrics = json.loads(read(os.path.join(job, "metrics.json")))
            self.assertEqual(metrics["available_categories"], ["footsteps"])
            self.assertEqual(metrics["model_sha256"], audiosep.PINS["checkpoint_sha256"])
            self.assertGreaterEqual(metrics["competition_ratio_threshold"], 2.0)
            self.assertFalse(metrics["residual_is_gunfire_or_ambient"])
            self.assertLessEqual(metrics["reconstruction_max_error"], 1e-5)

    def test_a_module_planted_where_the_worker_imports_from_never_runs(self):
        """Each worker fails with the planted file's path before its module search
        could reach the file, which would leave a mark when imported."""
        import numpy as np

        rate = 16000
        source = (0.2 * np.sin(2 * np.pi * 440 * np.arange(2 * rate) / rate))[:, None]
        references = [{"category": "footsteps", "end_seconds": 1.5, "start_seconds": 0.5}]
        with tempfile.TemporaryDirectory() as root:
            layouts = fixture_layouts(root)
            manifest_path = os.path.join(root, "audiosep", "runtime.json")
            manifest = json.loads(read(manifest_path))
            manifest["dependency_runtime"] = os.path.join(root, "clapsep")
            write(manifest_path, json.dumps(manifest))
            runs = [("clapsep", layouts[0][1], os.path.join(root, "clapsep"), "model/__init__.py",
                     "ValueError: Runtime SHA-256 mismatch: model/__init__.py"),
                    ("audiosep", layouts[1][1], os.path.join(root, "audiosep"), "torchaudio.py",
                     "ValueError: Author code hash mismatch: torchaudio.py")]
            for name, folder, runtime, planted, message in runs:
                mark = os.path.join(root, name + ".imported")
                write(os.path.join(folder, planted), "open(%r, 'w').close()\n" % mark)
                job = tempfile.mkdtemp(dir=root)
                with self.subTest(name=name):
                    run = self.run_worker(name, runtime, job, source, rate, references)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertEqual(json.loads(read(os.path.join(job, "progress.json")))["error"], message)
                    self.assertFalse(os.path.exists(mark), "the planted module ran")
                    self.assertEqual([d for _, d, _ in os.walk(runtime) if "__pycache__" in d], [],
                                     "nothing compiled is left in the component")

    def test_audiosep_refuses_a_run_without_a_usable_footstep_reference(self):
        import numpy as np

        rate = 16000
        source = np.concatenate([np.zeros(2 * rate), 0.2 * np.ones(2 * rate)])[:, None]
        cases = [([], "ValueError: AudioSep requires one user-confirmed footstep reference"),
                 ([{"category": "gunfire", "end_seconds": 1.0, "start_seconds": 0.5}],
                  "ValueError: AudioSep requires one user-confirmed footstep reference"),
                 ([{"category": "footsteps", "end_seconds": 0.55, "start_seconds": 0.5}],
                  "ValueError: Footstep reference must be 0.1-10 seconds inside this source"),
                 ([{"category": "footsteps", "end_seconds": 1.5, "start_seconds": 0.5}],
                  "ValueError: Footstep reference is empty or silent")]
        with tempfile.TemporaryDirectory() as root:
            component = self.audiosep_component(root)
            for references, message in cases:
                with self.subTest(message=message, references=references):
                    job = tempfile.mkdtemp(dir=root)
                    run = self.run_worker("audiosep", component, job, source, rate, references)
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(json.loads(read(os.path.join(job, "progress.json")))["error"], message)
                    self.assertFalse(os.path.exists(os.path.join(job, "footsteps.wav")))


if __name__ == "__main__":
    unittest.main()
