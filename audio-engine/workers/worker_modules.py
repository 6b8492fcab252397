# The module check of every semantic worker program: each file the module search
# could load through a component folder must be pinned before that folder goes ahead
# of the interpreter's own module path. Spliced into each worker program in place of
# its "# MODULE CHECK" line (cmake/embed_workers.cmake for the embedded programs,
# program() in tools/semantic_pins.py for the host's), so that the deployed worker
# stays one file that imports nothing from beside it; it uses the program's hashlib,
# os and PINS.


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1024 * 1024)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


MODULE_SUFFIXES = (".py", ".pyw", ".pyc", ".pyo", ".pyd", ".so", ".pth")
FOLDER_DEPTH = 32


class LinkedFolder(ValueError):
    def __init__(self, path):
        super().__init__("linked folder: " + path)
        self.path = path


def importable_name(name):
    """A folder name the module search may descend into: an identifier, taking any
    character beyond ASCII as one that may belong to an identifier."""
    return bool(name) and name[0] not in "0123456789" and all(
        c == "_" or not c.isascii() or c.isalnum() for c in name)


def importable_files(folder):
    """Every file the module search could load through `folder` as a module path
    entry, as forward-slash paths relative to it. A folder on the way that is a link
    (its real place is elsewhere) raises LinkedFolder: what it holds can change
    without the folder changing."""
    found = []

    def walk(current, prefix, depth):
        real = os.path.realpath(current)
        for entry in sorted(os.scandir(current), key=lambda e: e.name):
            relative = prefix + entry.name
            if entry.is_dir():
                if not importable_name(entry.name):
                    continue
                if depth + 1 >= FOLDER_DEPTH or os.path.realpath(entry.path) != os.path.join(real, entry.name):
                    raise LinkedFolder(relative)
                walk(entry.path, relative + "/", depth + 1)
            elif entry.name.lower().endswith(MODULE_SUFFIXES):
                found.append(relative)

    walk(folder, "", 0)
    return found


def check_modules(folder, failure):
    """Run right before `folder` goes ahead of the interpreter's own module path: every
    file the module search could load through it must be one of the pinned modules,
    with its digest, else `failure` and the file's path."""
    pinned = PINS["modules"]
    try:
        found = importable_files(folder)
    except LinkedFolder as link:
        raise ValueError(failure + link.path)
    for path in found:
        if pinned.get(path) != digest(os.path.join(folder, path)):
            raise ValueError(failure + path)
