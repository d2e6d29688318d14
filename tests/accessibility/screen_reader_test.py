#!/usr/bin/python3
"""The real quillmar as a screen reader sees it, through AT-SPI on a private session bus and a
private X display: the roles and names of the windows and controls, the labels tied to the
fields, the marks of the Config menu's choices, the track lines with their columns' names, the
order Tab takes (the message list last), Space on a track line, and new lines of the message
list announced as they come, each batch once.

With --orca, the screen reader itself (Orca, under openbox so that the window has the focus)
reads out an error line of the message list and the drive box as the target drive with its
value: its debug log holds what it spoke.

Usage: screen_reader_test.py [--orca] QUILLMAR MKDISC. Exits 0 when every check holds, 1 on a
failure, 77 (a skip) when what it needs is not installed.
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
BOUND = 60.0  # seconds for any one state; generous for a loaded machine
TITLE = "Quillmar v7.0704"


def skip(why):
    print("SKIPPED: " + why)
    return SKIP


def missing(orca):
    for tool in ("dbus-run-session", "Xvfb", "xdotool") + (("orca", "openbox", "xprop") if orca else ()):
        if not shutil.which(tool):
            return f"no {tool} (scripts/setup installs it)"
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher") and not shutil.which("at-spi-bus-launcher"):
        return "no at-spi-bus-launcher (the at-spi2-core package)"
    if importlib.util.find_spec("pyatspi") is None:
        return "no pyatspi (the python3-pyatspi package)"
    return None


class Failure(Exception):
    pass


def start_xvfb(scratch):
    read, write = os.pipe()
    log = open(os.path.join(scratch, "xvfb.log"), "wb")
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write,), stdout=log, stderr=log)
    os.close(write)
    number = b""
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        c = os.read(read, 1)
        if not c or c == b"\n":
            break
        number += c
    os.close(read)
    if not number:
        server.kill()
        raise Failure("Xvfb did not start: " + open(os.path.join(scratch, "xvfb.log")).read())
    return server, ":" + number.decode()


class Reader:
    """The screen reader's side: the desktop's tree and the events it hears."""

    def __init__(self):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import GLib
        import pyatspi
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        self.listener = pyatspi.Registry.registerEventListener(
            self.heard, "object:state-changed:showing", "object:children-changed:add",
            "object:state-changed:focused")

    def heard(self, event):
        try:
            source = event.source
            # A list's focus goes to its current line: the list is what took it.
            if event.type.startswith("object:state-changed:focused") and source.getRole() == \
                    self.pyatspi.ROLE_LIST_ITEM:
                source = source.parent
            self.events.append((event.type, source.getRoleName(), source.name, event.detail1,
                                event.any_data))
        except Exception as e:  # an object gone by the time it is asked
            self.events.append((event.type, "", "", 0, repr(e)))

    def pump(self):
        """Hands every event that has come to the listeners."""
        while self.context.pending():
            self.context.iteration(False)

    def wait_for(self, what, ready):
        """Turns the event loop until ready() gives something; fails naming `what`."""
        deadline = time.monotonic() + BOUND
        while True:
            self.pump()
            try:
                found = ready()
            except Exception:  # the tree changes under the search
                found = None
            if found:
                return found
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}")
            self.context.iteration(False)
            time.sleep(0.02)

    def application(self, pid):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == pid:
                return app
        return None

    def find(self, root, role, name=None):
        def matches(o):
            return o is not None and o.getRole() == role and (name is None or o.name == name)
        return self.pyatspi.findDescendant(root, matches)

    def labels_of(self, obj):
        """The names of the objects `obj` is labelled by."""
        names = []
        for relation in obj.getRelationSet():
            if relation.getRelationType() == self.pyatspi.RELATION_LABELLED_BY:
                names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        return names

    def labelled(self, root, name):
        """The objects that a label named `name` under `root` says it labels."""
        label = self.find(root, self.pyatspi.ROLE_LABEL, name)
        out = []
        for relation in (label.getRelationSet() if label is not None else []):
            if relation.getRelationType() == self.pyatspi.RELATION_LABEL_FOR:
                out += [relation.getTarget(i) for i in range(relation.getNTargets())]
        return out


def keys(display, *names):
    subprocess.run(["xdotool", "key", "--delay", "50"] + list(names), check=True, timeout=BOUND,
                   env=dict(os.environ, DISPLAY=display))


def focus_window(reader, frame, display, manager):
    """Gives the window the keyboard focus: through the window manager where there is one (it may
    not have given it yet on a loaded machine), else directly. Waits until the window is active."""
    ids = subprocess.run(["xdotool", "search", "--name", TITLE], capture_output=True, text=True,
                         timeout=BOUND, env=dict(os.environ, DISPLAY=display)).stdout.split()
    command = "windowactivate" if manager else "windowfocus"
    for window in ids:
        subprocess.run(["xdotool", command, "--sync", window], timeout=BOUND,
                       env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    reader.wait_for("the window active", lambda: frame.getState().contains(reader.pyatspi.STATE_ACTIVE))


def program_env(scratch, c):
    env = dict(os.environ)
    for name in ("QUILLMAR_SCREENSHOT", "QUILLMAR_CLOSE_AFTER_MS", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update({
        "QUILLMAR_DRIVES": f"C={c};E=image:{os.path.join(scratch, 'disc.cue')}",
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
        "ALSA_CONFIG_PATH": os.path.join(scratch, "no-audio.conf"),
    })
    return env


def make_disc(scratch, mkdisc):
    c = os.path.join(scratch, "c")
    os.makedirs(c)
    subprocess.run([mkdisc, "-o", scratch, "-n", "disc", "audio 150", "audio 225"], check=True,
                   timeout=BOUND, stdout=subprocess.DEVNULL)
    with open(os.path.join(scratch, "no-audio.conf"), "w") as f:
        f.write("\n")
    return c


def run_orca(quillmar, mkdisc):
    scratch = tempfile.mkdtemp(prefix="quillmar-orca-")
    children = []
    try:
        server, display = start_xvfb(scratch)
        children.append(server)
        os.environ["DISPLAY"] = display
        home = dict(os.environ, HOME=scratch, XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                    XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_CACHE_HOME=os.path.join(scratch, "cache"))
        children.append(subprocess.Popen(["openbox", "--sm-disable"], env=home, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL))
        deadline = time.monotonic() + BOUND
        while b"window id" not in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                 capture_output=True, timeout=BOUND).stdout:
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for openbox to manage the display")
            time.sleep(0.05)
        c = make_disc(scratch, mkdisc)
        reader = Reader()  # starts the accessibility bus before the screen reader looks for it
        log = os.path.join(scratch, "orca.debug")
        children.append(subprocess.Popen(["orca", "--replace", "--debug-file=" + log], env=home,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        out = open(os.path.join(scratch, "quillmar.out"), "wb")
        program = subprocess.Popen([quillmar], cwd=c, env=program_env(scratch, c), stdout=out, stderr=out)
        children.append(program)
        pyatspi = reader.pyatspi
        app = reader.wait_for("quillmar on the accessibility bus", lambda: reader.application(program.pid))
        frame = reader.wait_for("the main window in the tree", lambda: next(
            (w for w in app if w is not None and w.name == TITLE), None))
        extract = reader.wait_for("the Extract button enabled", lambda: next(
            (b for b in [reader.find(frame, pyatspi.ROLE_PUSH_BUTTON, "Extract")]
             if b is not None and b.getState().contains(pyatspi.STATE_ENABLED)), None))
        # Extract with no track selected: an error line. Orca writes its log in blocks, and may
        # still be starting: the error is asked for again until the log shows it spoken.
        spoken = "SPEECH OUTPUT: 'notification First, select a track!'"
        deadline = time.monotonic() + BOUND
        while not (os.path.exists(log) and spoken in open(log, errors="replace").read()):
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for Orca to speak the error 'First, select a track!'")
            extract.queryAction().doAction(0)
            reader.pump()
            time.sleep(0.5)
        # The drive box, C: picked with the keyboard, is the target drive with its value (its own
        # name is only the value). Heard again each time the focus comes back to it.
        drive = reader.find(frame, pyatspi.ROLE_COMBO_BOX)
        focus_window(reader, frame, display, manager=True)
        reader.wait_for("the drive box focused", lambda: drive.getState().contains(pyatspi.STATE_FOCUSED))
        keys(display, "alt+Down")
        reader.wait_for("the drive list open", lambda: drive[0].getState().contains(pyatspi.STATE_SHOWING))
        keys(display, "Return")
        spoken = "SPEECH OUTPUT: 'Target drive C: combo box.'"
        deadline = time.monotonic() + BOUND
        while not (os.path.exists(log) and spoken in open(log, errors="replace").read()):
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for Orca to speak " + spoken)
            keys(display, "Tab", "shift+Tab")
            reader.pump()
            time.sleep(0.5)
        return 0
    except Failure as e:
        print("FAILED: " + str(e))
        log = os.path.join(scratch, "orca.debug")
        if os.path.exists(log):
            spoken = [l for l in open(log, errors="replace") if "SPEECH OUTPUT" in l]
            print("Orca spoke:\n" + "".join(spoken))
        return 1
    finally:
        for child in reversed(children):
            child.kill()
            child.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def check(condition, message, failures):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)


def run(quillmar, mkdisc):
    scratch = tempfile.mkdtemp(prefix="quillmar-a11y-")
    program = server = None
    failures = []
    try:
        server, display = start_xvfb(scratch)
        os.environ["DISPLAY"] = display
        c = make_disc(scratch, mkdisc)
        reader = Reader()
        env = program_env(scratch, c)
        out = open(os.path.join(scratch, "quillmar.out"), "wb")
        program = subprocess.Popen([quillmar], cwd=c, env=env, stdout=out, stderr=out)
        pyatspi = reader.pyatspi

        app = reader.wait_for("quillmar on the accessibility bus", lambda: reader.application(program.pid))
        frame = reader.wait_for("the main window in the tree", lambda: next(
            (w for w in app if w is not None and w.name == TITLE), None))
        check(frame.getRole() == pyatspi.ROLE_FRAME,
              f"the main window's role is {frame.getRoleName()}, not frame", failures)

        load = reader.wait_for("the Load button enabled", lambda: next(
            (b for b in [reader.find(frame, pyatspi.ROLE_PUSH_BUTTON, "Load Table of Content")]
             if b is not None and b.getState().contains(pyatspi.STATE_ENABLED)), None))
        drive = reader.find(frame, pyatspi.ROLE_COMBO_BOX)
        check(drive is not None, "no drive box", failures)
        status = reader.find(frame, pyatspi.ROLE_LABEL, "Status")
        check(status is not None, "no label named 'Status' (the status line)", failures)
        messages = reader.find(frame, pyatspi.ROLE_LIST, "Messages")
        check(messages is not None, "no list named 'Messages'", failures)
        tracks = reader.find(frame, pyatspi.ROLE_LIST, "Track data")
        check(tracks is not None, "no list named 'Track data'", failures)

        # Each field is tied to a label: the text beside it, or one of its own that says what the
        # layout shows (the drive box's with its value: its own name is only its value).
        target = reader.find(frame, pyatspi.ROLE_TEXT)
        check(target is not None and reader.labels_of(target) == ["Target dir:"],
              f"the target field is labelled by {reader.labels_of(target) if target else None}", failures)
        # The box names its drive by its value (the target chosen at start, if any).
        box_name = (drive.name if drive is not None else "") or ""
        box_label = f"Target drive {box_name}" if box_name else "Target drive"
        if drive is not None:
            check(reader.labels_of(drive) == [box_label],
                  f"the drive box is labelled by {reader.labels_of(drive)}, not [{box_label!r}]", failures)
        for name, field in (("Track data", tracks), ("Messages", messages)):
            check(field is not None and any(o == field for o in reader.labelled(frame, name)),
                  f"no label '{name}' for its list", failures)

        # The track lines with their columns' names.
        if tracks is not None:
            rows = [tracks[i] for i in range(tracks.childCount)]
            check([r.description for r in rows[:1]] ==
                  ["Tr 01, BegSec 0, hh:mm:ss 00:02.00, seconds 2.00, sectors 150, SizeBytes 352800, "
                   "AC 0, TT 0, CB 0, AT 0, TA 1"],
                  f"the first track line is described as {[r.description for r in rows[:1]]}", failures)


        # The Config menu's choices, each with its mark as the program set it.
        config = reader.find(frame, pyatspi.ROLE_MENU_ITEM, "Config")
        check(config is not None, "no Config menu", failures)
        if config is not None:
            rows = [("Number of sec/transfer", "1", False), ("Number of sec/transfer", "27", True),
                    ("Cache", "On", True), ("Cache", "Off", False),
                    ("Log file", "On", True), ("Log file", "Off", False),
                    ("WAV", "16 bit", True), ("WAV", "8 bit", False)]
            for submenu, item, checked in rows:
                parent = reader.find(config, pyatspi.ROLE_MENU_ITEM, submenu)
                entry = reader.find(parent, pyatspi.ROLE_MENU_ITEM, item) if parent else None
                if entry is None:
                    check(False, f"no item {submenu} > {item}", failures)
                    continue
                check(entry.getState().contains(pyatspi.STATE_CHECKED) == checked,
                      f"{submenu} > {item} is {'not ' if checked else ''}checked", failures)

        # A new line in the message list: the list tells of its new row, and the line is read
        # out as a notification that shows.
        reader.events.clear()
        load.queryAction().doAction(0)

        def announced(line):
            return lambda: any(t.startswith("object:state-changed:showing") and role == "notification"
                               and d1 == 1 and line in (name or "").split("\n")
                               for t, role, name, d1, _ in reader.events)
        try:
            reader.wait_for("the line 'Audio-extraction OK!' announced", announced("Audio-extraction OK!"))
        except Failure as e:
            check(False, f"{e}; heard: {reader.events}", failures)
        check(any(t.startswith("object:children-changed:add") and name == "Messages"
                  for t, _, name, _, _ in reader.events),
              f"the message list told of no new row; heard: {reader.events}", failures)

        # An error line is read out too: Extract with no track selected.
        extract = reader.find(frame, pyatspi.ROLE_PUSH_BUTTON, "Extract")
        check(extract is not None, "no Extract button", failures)
        if extract is not None:
            reader.events.clear()
            extract.queryAction().doAction(0)
            try:
                reader.wait_for("the error 'First, select a track!' announced",
                                announced("First, select a track!"))
            except Failure as e:
                check(False, f"{e}; heard: {reader.events}", failures)

        # Tab goes through the controls in the dialog's order, the message list last; Space on the
        # first track line selects that line, not the next.
        focus_window(reader, frame, display, manager=False)
        reader.wait_for("the drive box focused", lambda: drive.getState().contains(pyatspi.STATE_FOCUSED))
        order = []
        for _ in range(7):
            reader.events.clear()
            keys(display, "Tab")
            previous = order[-1] if order else (box_name or "Target drive")
            focused = reader.wait_for("the focus moved", lambda: next(
                (name or role for t, role, name, d1, _ in reader.events
                 if t.startswith("object:state-changed:focused") and d1 == 1 and (name or role) != previous),
                None))
            order.append(focused)
            if focused == "Track data":
                keys(display, "space")
                try:
                    reader.wait_for("track 1 selected with Space", lambda: tracks[0].getState().contains(
                        pyatspi.STATE_SELECTED) and not tracks[1].getState().contains(pyatspi.STATE_SELECTED))
                except Failure as e:
                    check(False, str(e), failures)
        check(order == ["Target dir:", "Extract", "Play", "Load Table of Content", "Track data", "Messages",
                        box_name or "Target drive"], f"Tab went {order}", failures)

        # C: picked with the keyboard: the drive box's label tells the target drive and its value.
        keys(display, "alt+Down")
        reader.wait_for("the drive list open", lambda: drive[0].getState().contains(pyatspi.STATE_SHOWING))
        keys(display, "Return")
        try:
            reader.wait_for("the drive box labelled with C:", lambda: reader.labels_of(drive) == ["Target drive C:"])
        except Failure as e:
            check(False, f"{e}; labelled by {reader.labels_of(drive)}", failures)

        # Track 1 extracted: every line it adds is told in exactly one notification, even when
        # the reader comes to the events only after the job (a reader asks for a notification's
        # text when it gets to its event).
        if extract is not None:
            messages.clear_cache()
            before = messages.childCount
            reader.events.clear()
            extract.queryAction().doAction(0)
            deadline = time.monotonic() + BOUND

            def added():
                # Asked of the program itself: no events are handed over meanwhile, so the
                # cache they keep up to date is not.
                messages.clear_cache()
                return [messages.getChildAtIndex(i).name for i in range(before, messages.childCount)]
            while "File saved sucessfully!" not in added():
                if time.monotonic() > deadline:
                    raise Failure("timed out waiting for track 1 saved")
                time.sleep(0.1)
            lines = added()
            reader.pump()
            told = [name.split("\n") for t, role, name, d1, _ in reader.events
                    if t.startswith("object:state-changed:showing") and role == "notification" and d1 == 1]
            for line in sorted(set(lines)):
                times = sum(batch.count(line) for batch in told)
                check(times == lines.count(line), f"the line {line!r} was told {times} times, added "
                      f"{lines.count(line)}; told: {told}", failures)
    except Failure as e:
        failures.append(str(e))
        print("FAILED: " + str(e))
    finally:
        if program is not None:
            program.kill()
            program.wait()
            if failures:
                print("program output:\n" + open(os.path.join(scratch, "quillmar.out"), errors="replace").read())
        if server is not None:
            server.kill()
            server.wait()
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


def main():
    args = sys.argv[1:]
    orca = bool(args) and args[0] == "--orca"
    if orca:
        args = args[1:]
    if len(args) != 2:
        print(__doc__)
        return 2
    why = missing(orca)
    if why:
        return skip(why)
    if os.environ.get("QUILLMAR_PRIVATE_BUS") != "1":
        # A session bus of our own, gone with us: the accessibility bus is started on it, its
        # socket in a runtime directory of our own (a package build's home may be unwritable).
        runtime = tempfile.mkdtemp(prefix="quillmar-a11y-run-")
        env = dict(os.environ, QUILLMAR_PRIVATE_BUS="1", XDG_RUNTIME_DIR=runtime, HOME=runtime)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        try:
            return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)]
                                  + sys.argv[1:], env=env).returncode
        finally:
            shutil.rmtree(runtime, ignore_errors=True)
    paths = [os.path.abspath(a) for a in args]
    return run_orca(*paths) if orca else run(*paths)


if __name__ == "__main__":
    sys.exit(main())
