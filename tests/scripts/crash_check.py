#!/usr/bin/env python3
"""Crash tests of finvoice-split over a workspace with the default folders.

  crash_check.py kill TOOL KILLS [copy|pair]
                                    SIGKILL at spread-out moments of runs over large
                                    material, each followed by a run to the end; with copy,
                                    SourceArchiveFolder on a file system of its own (a tmpfs
                                    mounted in the workspace: the copy route); with pair, two
                                    runs of different parameter files and source folders side
                                    by side into the same output folders, both killed
  crash_check.py calls FAULTS_TOOL  SIGKILL just before each call of the operations that
                                    deliver (renames, flushes, identities, deletions,
                                    creations, writes), each followed by a run to the end
  crash_check.py material DIR [ARCHIVE]
                                    writes the material into DIR's source folder (and a
                                    parameter file that puts SourceArchiveFolder at ARCHIVE)
  crash_check.py power DIR [TOOL [ARCHIVE]]
                                    checks a workspace copied as the disk held it; with
                                    TOOL, runs it there to the end and checks again

After a kill no final ".xml" holds anything but one whole message, and a material file that
is gone from the source folder has its archive copy and all its messages. After the run to
the end every message is there exactly once and nothing of the tool's own is left.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE = "Saapuneet aineistot"
ARCHIVE = os.path.join(SOURCE, "Arkisto")
OUTPUTS = ["Laskut", "Virhepalautteet", "Vastaanottoilmoitukset"]
DECLARATION = b'<?xml version="1.0" encoding="ISO-8859-15"?>'


def invoice(file_index, index):
    rows = b"".join(b"<InvoiceRow><ArticleName>Tuote %d</ArticleName></InvoiceRow>\r\n" % row
                    for row in range(index % 7 + 1))
    return (DECLARATION + b'\r\n<Finvoice Version="3.0">\r\n<SellerPartyDetails><SellerOrganisationName>'
            b"Myyja %d</SellerOrganisationName></SellerPartyDetails>\r\n<InvoiceDetails><InvoiceDate>"
            b"2026%04d</InvoiceDate><InvoiceNumber>%d-%d</InvoiceNumber></InvoiceDetails>\r\n%s</Finvoice>"
            % (index % 5, file_index, file_index, index, rows))


def feedback(file_index, index):
    return (DECLARATION + b'\r\n<Finvoiceack Version="2.0"><AckText>%d-%d</AckText></Finvoiceack>'
            % (file_index, index))


def material(files, messages, first=0):
    """The material files: name -> (bytes, the bytes of each message file)."""
    result = {}
    for file_index in range(first, first + files):
        parts = []
        written = []
        for index in range(messages):
            message = feedback(file_index, index) if index % 10 == 9 else invoice(file_index, index)
            parts.append(message + b"\r\n")
            written.append(message.replace(b'"ISO-8859-15"', b'"ISO-8859-1"') + b"\r\n")
        result["aineisto%d.xml" % file_index] = (b"".join(parts), written)
    return result


class Layout:
    """One run's folders in a workspace: its parameter file, its source and archive folders,
    and its material files (name -> (bytes, the bytes of each message file))."""

    def __init__(self, files, parameters="Param.txt", source=SOURCE, archive=ARCHIVE, settings=b""):
        self.files = files
        self.parameters = parameters
        self.source = source
        self.archive = archive
        self.settings = settings


def put_material(workspace, layouts):
    for layout in layouts:
        os.makedirs(os.path.join(workspace, layout.source), exist_ok=True)
        for name, (data, _) in layout.files.items():
            with open(os.path.join(workspace, layout.source, name), "wb") as out:
                out.write(data)
        with open(os.path.join(workspace, layout.parameters), "wb") as out:
            out.write(b"ShowInfo = NO\r\n" + layout.settings)


def read(path):
    with open(path, "rb") as source:
        return source.read()


def message_files(workspace):
    found = []
    for folder in OUTPUTS:
        path = os.path.join(workspace, folder)
        if os.path.isdir(path):
            found += [os.path.join(path, name) for name in os.listdir(path) if name.endswith(".xml")]
    return found


def check_after_crash(workspace, layouts):
    """The promises that hold at any moment; returns the first broken one, or None."""
    owner = {}
    for layout in layouts:
        for name, (_, written) in layout.files.items():
            for message in written:
                owner[message] = name
    delivered = {}
    for path in message_files(workspace):
        data = read(path)
        if data not in owner:
            return "a final name holds no whole message: %s (%d bytes)" % (path, len(data))
        delivered[data] = delivered.get(data, 0) + 1
    for layout in layouts:
        archive = os.path.join(workspace, layout.archive)
        copies = [read(os.path.join(archive, name)) for name in os.listdir(archive)
                  if not name.startswith("~fvs-")] if os.path.isdir(archive) else []
        for name, (data, written) in layout.files.items():
            source = os.path.join(workspace, layout.source, name)
            if os.path.exists(source):
                if read(source) != data:
                    return "a source changed: " + name
                continue
            if data not in copies:
                return "a source is gone without its archive copy: " + name
            missing = [message for message in written if message not in delivered]
            if missing:
                return "a source is gone, %d of its messages missing: %s" % (len(missing), name)
    return None


def check_after_finish(workspace, layouts):
    broken = check_after_crash(workspace, layouts)
    if broken:
        return broken
    counts = {}
    for path in message_files(workspace):
        data = read(path)
        counts[data] = counts.get(data, 0) + 1
    for layout in layouts:
        for name, (_, written) in layout.files.items():
            if os.path.exists(os.path.join(workspace, layout.source, name)):
                return "a source is still there after a run to the end: " + name
            for message in written:
                if counts.get(message, 0) == 0:
                    return "a message is lost: " + name
                if counts[message] > 1:
                    return "a message delivered %d times: %s" % (counts[message], name)
    for folder in OUTPUTS + [layout.archive for layout in layouts]:
        path = os.path.join(workspace, folder)
        leftovers = [name for name in os.listdir(path) if name.startswith("~fvs-")] if os.path.isdir(path) else []
        if leftovers:
            return "temporary files left after a run to the end: %s" % leftovers[:3]
    return None


def run_tool(tool, workspace, parameters="Param.txt"):
    return subprocess.run([tool, parameters], cwd=workspace, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          start_new_session=True).returncode


def start_tool(tool, workspace, parameters):
    return subprocess.Popen([tool, parameters], cwd=workspace, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            start_new_session=True)


def run_side_by_side(tool, workspace, layouts):
    """Every layout's run at once; the first code other than 0, or 0."""
    processes = [start_tool(tool, workspace, layout.parameters) for layout in layouts]
    codes = [process.wait() for process in processes]
    return next((code for code in codes if code != 0), 0)


def sweep_layouts(mode):
    """The runs of a sweep: one over the default folders; with pair, a second one of its own
    parameter file and source folder into the same output folders; with copy, one whose
    archive lies on a file system of its own (fs, a mount point in the workspace)."""
    files = material(files=3, messages=2000)
    if mode == "copy":
        return [Layout(files, archive=os.path.join("fs", "Arkisto"), settings=b"SourceArchiveFolder = fs\\Arkisto\r\n")]
    if mode == "pair":
        others = material(files=3, messages=1200, first=10)
        return [Layout(files),
                Layout(others, parameters="Param2.txt", source="Toinen", archive=os.path.join("Toinen", "Arkisto"),
                       settings=b"SourceFolder = Toinen\r\nSourceArchiveFolder = Toinen\\Arkisto\r\n")]
    return [Layout(files)]


def make_workspace(base, name, mode):
    workspace = os.path.join(base, name)
    os.makedirs(workspace)
    if mode == "copy":
        os.makedirs(os.path.join(workspace, "fs"))
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", os.path.join(workspace, "fs")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if not mounted:
            return None
    return workspace


def remove_workspace(workspace, mode):
    if mode == "copy":
        subprocess.run(["umount", os.path.join(workspace, "fs")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shutil.rmtree(workspace, ignore_errors=True)


def kill_sweep(tool, kills, mode=""):
    layouts = sweep_layouts(mode)
    base = tempfile.mkdtemp(prefix="fvs-kill-")
    workspace = None
    try:
        # How long a whole run takes here: the kills are spread over it.
        workspace = make_workspace(base, "timing", mode)
        if workspace is None:
            print("skipped: no tmpfs can be mounted here for an archive on a file system of its own")
            return 77
        put_material(workspace, layouts)
        started = time.monotonic()
        if run_side_by_side(tool, workspace, layouts) != 0:
            print("a run without a kill failed")
            return 1
        duration = time.monotonic() - started
        broken = check_after_finish(workspace, layouts)
        if broken:
            print("run without a kill: " + broken)
            return 1
        remove_workspace(workspace, mode)
        generator = random.Random(1)
        for kill in range(kills):
            workspace = make_workspace(base, "kill%d" % kill, mode)
            put_material(workspace, layouts)
            delay = duration * (kill + generator.random()) / kills
            processes = [start_tool(tool, workspace, layout.parameters) for layout in layouts]
            time.sleep(delay)
            for process in processes:
                process.send_signal(signal.SIGKILL)
            for process in processes:
                process.wait()
            broken = check_after_crash(workspace, layouts)
            if broken is None:
                code = run_side_by_side(tool, workspace, layouts)
                broken = check_after_finish(workspace, layouts) if code == 0 else "the run after the kill gave %d" % code
            if broken:
                print("kill %d after %.3f s: %s" % (kill, delay, broken))
                return 1
            remove_workspace(workspace, mode)
        workspace = None
        print("%d kills over %s of %.2f s: nothing lost, no partial message, nothing twice"
              % (kills, {"copy": "a run on the copy route", "pair": "two runs side by side"}.get(mode, "a run"),
                 duration))
        return 0
    finally:
        if workspace is not None:
            remove_workspace(workspace, mode)
        shutil.rmtree(base, ignore_errors=True)


# The operations a kill is put before, one call at a time.
KILLED_CALLS = ["rename", "sync_file", "sync_volume", "sync_folder", "identity", "delete", "create", "write"]


def call_counts(tool, files):
    """How often a run to the end calls each operation, as the failing layer counts them."""
    workspace = tempfile.mkdtemp(prefix="fvs-count-")
    try:
        put_material(workspace, [Layout(files)])
        done = subprocess.run([tool], cwd=workspace, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, env=dict(os.environ, FVS_FAULT_COUNTS="1", FVS_CLOCK_FROZEN="1"),
                              start_new_session=True)
        if done.returncode != 0:
            return None
        counts = {}
        for line in done.stderr.decode("ascii", "replace").splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[1].isdigit():
                counts[parts[0]] = int(parts[1])
        return counts
    finally:
        shutil.rmtree(workspace, ignore_errors=True)


def kill_at_each_call(tool):
    files = material(files=3, messages=12)
    counts = call_counts(tool, files)
    if counts is None:
        print("a run without a kill failed")
        return 1
    base = tempfile.mkdtemp(prefix="fvs-calls-")
    kills = 0
    try:
        for op in KILLED_CALLS:
            for nth in range(1, counts.get(op, 0) + 1):
                workspace = os.path.join(base, "%s%d" % (op, nth))
                put_material(workspace, [Layout(files)])
                env = dict(os.environ, FVS_FAULTS="%s#%d=hook" % (op, nth), FVS_HOOK="kill -9 $PPID", FVS_CLOCK_FROZEN="1")
                code = subprocess.run([tool], cwd=workspace, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      env=env, start_new_session=True).returncode
                kills += 1 if code == -signal.SIGKILL or code == 128 + signal.SIGKILL else 0
                broken = check_after_crash(workspace, [Layout(files)])
                if broken is None:
                    again = run_tool(tool, workspace)
                    broken = check_after_finish(workspace, [Layout(files)]) if again == 0 else "the run after the kill gave %d" % again
                if broken:
                    print("killed before %s #%d: %s" % (op, nth, broken))
                    return 1
                shutil.rmtree(workspace)
        if kills == 0:
            print("no kill happened: the hook did not run")
            return 1
        print("%d kills, one before each call of %s: nothing lost, no partial message, nothing twice"
              % (kills, ", ".join(KILLED_CALLS)))
        return 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


def power_layout(archive):
    """The power cut's material, its archive at archive (relative, "/" between its levels)."""
    files = material(files=3, messages=300)
    if archive is None:
        return Layout(files)
    return Layout(files, archive=archive.replace("/", os.sep),
                  settings=b"SourceArchiveFolder = " + archive.replace("/", "\\").encode() + b"\r\n")


def main(argv):
    if len(argv) == 3 and argv[1] == "calls":
        return kill_at_each_call(os.path.abspath(argv[2]))
    if len(argv) in (4, 5) and argv[1] == "kill" and (len(argv) == 4 or argv[4] in ("copy", "pair")):
        return kill_sweep(os.path.abspath(argv[2]), int(argv[3]), argv[4] if len(argv) == 5 else "")
    if len(argv) in (3, 4) and argv[1] == "material":
        put_material(argv[2], [power_layout(argv[3] if len(argv) == 4 else None)])
        return 0
    if len(argv) in (3, 4, 5) and argv[1] == "power":
        layouts = [power_layout(argv[4] if len(argv) == 5 else None)]
        broken = check_after_crash(argv[2], layouts)
        if broken is None and len(argv) >= 4:
            code = run_tool(os.path.abspath(argv[3]), argv[2])
            broken = check_after_finish(argv[2], layouts) if code == 0 else "the run after the power cut gave %d" % code
        print(broken or "every material file gone from the source folder is archived and delivered whole"
              + (", and after the next run every message stands once" if len(argv) >= 4 else ""))
        return 1 if broken else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
